#pragma once
// The receipt's sounds through Qt Multimedia: the printer's line feed during each burst of the feed
// (ReceiptPrintingSound) and the tearing that follows the pull (ReceiptTearSound, its envelope
// stepped about 60 times a second while audible). Without an audio output, or when a sample cannot
// be loaded, each logs one line ("ReceiptAudio") and stays silent; the printing runs the same.
// Built into the plug-in the receipt loads when it first prints (ReceiptSoundsModule).
#include <QObject>
#include <QSoundEffect>
#include <QTimer>

#include "core/app/presentation/ReceiptTearEnvelope.h"
#include "core/platform/Clock.h"
#include "ui/receipt/ReceiptSounds.h"

namespace tallimo {

/// Resource addresses of the samples.
inline constexpr const char* kReceiptPrintSound = "qrc:/receipt/receipt-print.wav";
inline constexpr const char* kReceiptTearSound = "qrc:/receipt/receipt-tear.wav";

class ReceiptPrintingSound : public QObject {
    Q_OBJECT
public:
    explicit ReceiptPrintingSound(QObject* parent = nullptr);
    bool hasPlayer() const { return player_ != nullptr; }
    /// Sounds at volume 0.65 (from where it stopped).
    void play();
    /// Silent.
    void stop();

private:
    QSoundEffect* player_ = nullptr;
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
