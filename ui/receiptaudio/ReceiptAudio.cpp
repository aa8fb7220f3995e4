#include "ui/receiptaudio/ReceiptAudio.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>

#include "core/platform/Logger.h"

namespace tallimo {

namespace {

// A looping player of `source` at volume 0, or null (with its one log line) when it cannot sound.
QSoundEffect* makePlayer(const char* source, const char* message, QObject* parent) {
    const Logger log("ReceiptAudio");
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
    QObject::connect(player, &QSoundEffect::statusChanged, player, [player, message] {
        if (player->status() == QSoundEffect::Error) {
            Logger("ReceiptAudio").error(message, Public(std::string("the sample cannot be played")));
        }
    });
    return player;
}

}  // namespace

ReceiptPrintingSound::ReceiptPrintingSound(QObject* parent)
    : QObject(parent), player_(makePlayer(kReceiptPrintSound, "Unable to prepare printing sound: {}", this)) {}

void ReceiptPrintingSound::play() {
    if (!player_) return;
    player_->setVolume(0.65f);
    if (!player_->isPlaying()) player_->play();
}

void ReceiptPrintingSound::stop() {
    if (!player_) return;
    player_->setVolume(0);
    player_->stop();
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

void ReceiptAudio::printBurst(double) { printing_.play(); }

void ReceiptAudio::printStop() { printing_.stop(); }

}  // namespace tallimo
