/*
 * Prepares the receipt's two samples and drives each in its own way. The printing sound parses its
 * WAV file into memory and gives the samples to a ReceiptPrintVoice, which an audio sink reads
 * through a QIODevice; the voice in turn asks for that sink to be resumed or suspended. The tear
 * sound is a looping QSoundEffect whose volume follows an envelope that a timer steps. When
 * preparation fails, the voice or player stays null, and the later calls test for that.
 */
#include "ui/receiptaudio/ReceiptAudio.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>

#include <cstring>

#include "core/platform/Logger.h"

namespace tallimo {

namespace {

// A looping player of `source` at volume 0, or null (with its one log line) when it cannot sound.
QSoundEffect* makePlayer(const char* source, const char* message, QObject* parent) {
    const Logger log("ReceiptAudio");
    // QFile finds resources by a ":/" path while the player needs the full "qrc:" address, so the
    // first three letters are cut for this check only.
    const QString path = QString::fromLatin1(source).mid(3);  // ":/receipt/…"
    if (!QFile::exists(path)) {
        log.error(message, Public(std::string("the sample is missing")));
        return nullptr;
    }
    if (QMediaDevices::audioOutputs().isEmpty()) {
        log.error(message, Public(std::string("no audio output device")));
        return nullptr;
    }
    auto* player = new QSoundEffect(parent);
    player->setSource(QUrl(QString::fromLatin1(source)));
    player->setLoopCount(QSoundEffect::Infinite);
    player->setVolume(0);
    // A sample that cannot be decoded is reported by a status change, possibly after the return,
    // so the caller may hold a player that never sounds. The lambda keeps the bare message
    // pointer, which must outlive the player; a string literal does.
    QObject::connect(player, &QSoundEffect::statusChanged, player, [player, message] {
        if (player->status() == QSoundEffect::Error) {
            Logger("ReceiptAudio").error(message, Public(std::string("the sample cannot be played")));
        }
    });
    return player;
}

// What the audio sink pulls: the voice's frames, as many as it asks for.
class VoiceStream final : public QIODevice {
public:
    explicit VoiceStream(ReceiptPrintVoice& voice) : voice_(voice) {}
    bool isSequential() const override { return true; }
    // Claims one second of audio on each call, because the looping voice never runs out. At 44100
    // Hz in stereo that is 4 * 44100 = 176400 bytes, plus whatever QIODevice itself has buffered.
    qint64 bytesAvailable() const override { return frameBytes() * voice_.sampleRate() + QIODevice::bytesAvailable(); }

protected:
    // Hands out whole frames only: a request for 10 bytes of stereo gives 2 frames, 8 bytes. The
    // render() call may end a fade and so reach suspend() while the sink is still pulling.
    qint64 readData(char* data, qint64 length) override {
        const qint64 frames = length / frameBytes();
        buffer_.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(voice_.channels()));
        voice_.render(buffer_.data(), static_cast<std::size_t>(frames));
        std::memcpy(data, buffer_.data(), static_cast<std::size_t>(frames * frameBytes()));
        return frames * frameBytes();
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 frameBytes() const { return 2 * voice_.channels(); }
    ReceiptPrintVoice& voice_;
    std::vector<std::int16_t> buffer_;
};

// Reads through unsigned bytes so that values from 128 up are not sign-extended. The top byte is
// widened before its shift, since shifting it by 24 as an int could run into the sign bit.
std::uint32_t little32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<std::uint32_t>(u[3]) << 24);
}
std::uint16_t little16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}

}  // namespace

// Walks the chunks after the 12-byte header and returns at the first "data" chunk. "fmt " has to
// come before it: until then bits is 0 and the data is refused.
std::optional<PcmSample> PcmSample::readWav(const QByteArray& file) {
    if (file.size() < 12 || std::memcmp(file.constData(), "RIFF", 4) != 0 ||
        std::memcmp(file.constData() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    PcmSample sample;
    int bits = 0;
    qsizetype at = 12;
    while (at + 8 <= file.size()) {
        const char* chunk = file.constData() + at;
        const qsizetype size = little32(chunk + 4);
        const qsizetype body = at + 8;
        // The loop condition keeps body within the file, so the difference is never negative, and
        // the copy below cannot run past the end.
        if (size > file.size() - body) return std::nullopt;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            if (little16(chunk + 8) != 1) return std::nullopt;  // PCM only
            sample.channels = little16(chunk + 10);
            sample.sampleRate = static_cast<int>(little32(chunk + 12));
            bits = little16(chunk + 22);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (bits != 16 || sample.channels < 1 || sample.sampleRate < 1) return std::nullopt;
            // An odd last byte is dropped: 7 bytes give 3 samples.
            sample.samples.resize(static_cast<std::size_t>(size / 2));
            for (std::size_t i = 0; i < sample.samples.size(); ++i) {
                sample.samples[i] = static_cast<std::int16_t>(little16(file.constData() + body + 2 * i));
            }
            return sample;
        }
        // RIFF pads chunks to an even length. A chunk at 12 with 5 bytes of body is followed by
        // one at 12 + 8 + 5 + 1 = 26.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

ReceiptPrintingSound::ReceiptPrintingSound(QObject* parent) : QObject(parent) {
    const Logger log("ReceiptAudio");
    const char* message = "Unable to prepare printing sound: {}";
    QFile file(QString::fromLatin1(kReceiptPrintSound).mid(3));
    if (!file.open(QIODevice::ReadOnly)) {
        log.error(message, Public(std::string("the sample is missing")));
        return;
    }
    auto sample = PcmSample::readWav(file.readAll());
    if (!sample) {
        log.error(message, Public(std::string("the sample is not 16-bit PCM")));
        return;
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        log.error(message, Public(std::string("no audio output device")));
        return;
    }
    QAudioFormat format;
    format.setSampleRate(sample->sampleRate);
    format.setChannelCount(sample->channels);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        log.error(message, Public(std::string("the output cannot play the sample's format")));
        return;
    }
    // Voice, stream and sink are made together once all checks have passed, so a non-null voice_
    // vouches for the other two. The cast is written here because the base is private and
    // make_unique could not convert to it.
    voice_ = std::make_unique<ReceiptPrintVoice>(std::move(sample->samples), sample->channels, sample->sampleRate,
                                                 static_cast<ReceiptAudioOutput&>(*this));
    stream_ = std::make_unique<VoiceStream>(*voice_);
    stream_->open(QIODevice::ReadOnly);
    sink_ = new QAudioSink(device, format, this);
}

// The sink is a child object, deleted by ~QObject after stream_ and voice_ are gone. Stopping it
// here ends its pulls while both still exist.
ReceiptPrintingSound::~ReceiptPrintingSound() {
    // Released with its owner: no fade.
    if (sink_) sink_->stop();
}

void ReceiptPrintingSound::play() {
    if (voice_) voice_->play();
}

void ReceiptPrintingSound::stop() {
    if (voice_) voice_->fadeOut();
}

void ReceiptPrintingSound::resume() {
    if (sink_->state() == QAudio::StoppedState) {
        sink_->start(stream_.get());
    } else {
        sink_->resume();
    }
}

void ReceiptPrintingSound::suspend() {
    // Asked from inside the sink's pull; suspended on the next turn, by then silence is queued.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A new burst may have come between the request and this turn; the voice is then no
            // longer paused, and suspending the sink would silence it.
            if (voice_ && voice_->isPaused() && sink_->state() != QAudio::StoppedState) sink_->suspend();
        },
        Qt::QueuedConnection);
}

ReceiptTearSound::ReceiptTearSound(const Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock), player_(makePlayer(kReceiptTearSound, "Unable to prepare tear sound: {}", this)) {
    envelope_.lastAdvance = now();
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, [this] { step(); });
}

double ReceiptTearSound::now() const { return clock_.now().secondsSinceReferenceDate; }

void ReceiptTearSound::begin() {
    // Without a player nothing sounds and no envelope runs.
    if (!player_) {
        envelope_.running = false;
        return;
    }
    // The volume is zeroed before playback starts, so the loop is silent until step() applies the
    // envelope's volume.
    player_->setVolume(0);
    player_->play();
    timer_.start();
}

void ReceiptTearSound::update(double speed) {
    if (envelope_.update(speed, now())) begin();
}

void ReceiptTearSound::finish() {
    if (envelope_.finish(now())) begin();
}

// Leaves the timer running: step() goes on applying the volume and stops the player once the
// envelope reports its end.
void ReceiptTearSound::release() { envelope_.release(); }

void ReceiptTearSound::step() {
    const bool going = envelope_.step(now());
    if (player_) player_->setVolume(static_cast<float>(envelope_.volume));
    if (!going) {
        timer_.stop();
        if (player_) player_->stop();
    }
}

ReceiptAudio::ReceiptAudio(const Clock& clock, QObject* parent)
    : QObject(parent), printing_(this), tearing_(clock, this) {}

// The burst's length is not used; the sample loops until printStop() fades it.
void ReceiptAudio::printBurst(double) { printing_.play(); }

void ReceiptAudio::printStop() { printing_.stop(); }

}  // namespace tallimo
