#pragma once
// The receipt's sounds through Qt Multimedia: the printer's line feed during each burst of the feed
// (ReceiptPrintingSound, a ReceiptPrintVoice pulled by an audio sink, so that it fades in and out and
// pauses where it is) and the tearing that follows the pull (ReceiptTearSound, its envelope
// stepped about 60 times a second while audible). Without an audio output, or when a sample cannot
// be loaded, each logs one line ("ReceiptAudio") and stays silent; the printing runs the same.
// Built into the plug-in the receipt loads when it first prints (ReceiptSoundsModule).
#include <QAudioSink>
#include <QIODevice>
#include <QObject>
#include <QSoundEffect>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/app/presentation/ReceiptTearEnvelope.h"
#include "core/platform/Clock.h"
#include "ui/receipt/ReceiptSounds.h"
#include "ui/receiptaudio/ReceiptPrintVoice.h"

namespace tallimo {

/// Resource addresses of the samples.
inline constexpr const char* kReceiptPrintSound = "qrc:/receipt/receipt-print.wav";
inline constexpr const char* kReceiptTearSound = "qrc:/receipt/receipt-tear.wav";

/// A 16-bit PCM WAV file's samples (interleaved), or nothing when it is not one.
struct PcmSample {
    std::vector<std::int16_t> samples;
    int channels = 0;
    int sampleRate = 0;
    static std::optional<PcmSample> readWav(const QByteArray& file);
};

class ReceiptPrintingSound : public QObject, private ReceiptAudioOutput {
    Q_OBJECT
public:
    explicit ReceiptPrintingSound(QObject* parent = nullptr);
    ~ReceiptPrintingSound() override;
    bool hasPlayer() const { return voice_ != nullptr; }
    /// A burst: fades in to volume 0.65, from where the sample paused.
    void play();
    /// Fades out and pauses.
    void stop();

private:
    void resume() override;
    void suspend() override;

    std::unique_ptr<ReceiptPrintVoice> voice_;
    std::unique_ptr<QIODevice> stream_;
    QAudioSink* sink_ = nullptr;
};

class ReceiptTearSound : public QObject {
    Q_OBJECT
public:
    explicit ReceiptTearSound(const Clock& clock, QObject* parent = nullptr);
    bool hasPlayer() const { return player_ != nullptr; }
    const ReceiptTearEnvelope& envelope() const { return envelope_; }
    void update(double speed);
    void finish();
    void release();
    /// One envelope step (the timer's; public for tests).
    void step();

private:
    double now() const;
    void begin();
    const Clock& clock_;
    QSoundEffect* player_ = nullptr;
    ReceiptTearEnvelope envelope_;
    QTimer timer_;
};

class ReceiptAudio : public QObject, public ReceiptSounds {
    Q_OBJECT
public:
    explicit ReceiptAudio(const Clock& clock, QObject* parent = nullptr);

    ReceiptPrintingSound& printing() { return printing_; }
    ReceiptTearSound& tearing() { return tearing_; }

    void printBurst(double seconds) override;
    void printStop() override;
    void tearUpdate(double speed) override { tearing_.update(speed); }
    void tearRelease() override { tearing_.release(); }
    void tearFinish() override { tearing_.finish(); }

private:
    ReceiptPrintingSound printing_;
    ReceiptTearSound tearing_;
};

}  // namespace tallimo
