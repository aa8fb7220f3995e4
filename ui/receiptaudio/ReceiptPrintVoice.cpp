/*
 * Renders a looping sample with a linear volume ramp and a countdown to a pause. play() and
 * fadeOut() set these up, and render() advances both frame by frame.
 */
#include "ui/receiptaudio/ReceiptPrintVoice.h"

#include <algorithm>
#include <cmath>

namespace tallimo {

ReceiptPrintVoice::ReceiptPrintVoice(std::vector<std::int16_t> samples, int channels, int sampleRate,
                                     ReceiptAudioOutput& output)
    : samples_(std::move(samples)),
      channels_(std::max(channels, 1)),
      sampleRate_(std::max(sampleRate, 1)),
      frameCount_(samples_.size() / static_cast<std::size_t>(channels_)),
      output_(output) {}

// Starts from the present gain, so a burst that interrupts a fade makes no jump. From 0 to 0.65 at
// 44100 Hz takes 882 frames of about 0.00074 each. The minimum of one frame avoids dividing by
// zero.
void ReceiptPrintVoice::rampTo(double target, double seconds) {
    target_ = target;
    const double frames = std::max(1.0, seconds * sampleRate_);
    step_ = (target_ - gain_) / frames;
}

void ReceiptPrintVoice::play() {
    pauseIn_ = -1;
    rampTo(kVolume, kFadeIn);
    if (paused_) {
        // Cleared first, so that an output pulling from within resume() already gets sound.
        paused_ = false;
        output_.resume();
    }
}

void ReceiptPrintVoice::fadeOut() {
    if (paused_) {
        // Nothing sounds: the volume simply is 0 and the voice stays where it is.
        gain_ = target_ = step_ = 0;
        pauseIn_ = -1;
        return;
    }
    rampTo(0, kFadeOut);
    pauseIn_ = std::llround(kPauseAfter * sampleRate_);
}

void ReceiptPrintVoice::render(std::int16_t* out, std::size_t frames) {
    const auto channels = static_cast<std::size_t>(channels_);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        std::int16_t* into = out + frame * channels;
        if (paused_ || frameCount_ == 0) {
            std::fill(into, into + channels, std::int16_t{0});
            continue;
        }
        // At 44100 Hz the countdown is 1323 frames and the fade about 1103, so some 220 silent
        // frames pass, still moving the position, before the pause.
        if (pauseIn_ == 0) {
            paused_ = true;
            pauseIn_ = -1;
            gain_ = target_ = step_ = 0;
            std::fill(into, into + channels, std::int16_t{0});
            output_.suspend();
            continue;
        }
        if (pauseIn_ > 0) --pauseIn_;
        const std::int16_t* from = samples_.data() + position_ * channels;
        for (std::size_t c = 0; c < channels; ++c) {
            into[c] = static_cast<std::int16_t>(std::lround(from[c] * gain_));
        }
        position_ = (position_ + 1) % frameCount_;
        if (step_ != 0) {
            gain_ += step_;
            if ((step_ > 0 && gain_ >= target_) || (step_ < 0 && gain_ <= target_)) {
                gain_ = target_;
                step_ = 0;
            }
        }
    }
}

}  // namespace tallimo
