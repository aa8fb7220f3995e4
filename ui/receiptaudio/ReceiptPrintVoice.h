#pragma once
// The printer's line-feed sample as a voice that the audio output pulls from: it loops, a burst
// brings it to volume 0.65 over 0.02 s (resuming a paused output where it stopped), and a fade takes
// it to 0 over 0.025 s and pauses it 0.03 s later unless another burst comes first. Ramps and the
// pause run in sample time, so they land on the samples the listener hears, whatever the output's
// buffering. Pausing keeps the sample position: each burst carries the sample on.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tallimo {

/// Where the voice's samples go: started or resumed when a burst begins on a paused voice, and
/// suspended once a fade has run its course (asked from inside render(); an output that cannot
/// suspend there defers it).
class ReceiptAudioOutput {
public:
    virtual ~ReceiptAudioOutput() = default;
    virtual void resume() = 0;
    virtual void suspend() = 0;
};

class ReceiptPrintVoice {
public:
    static constexpr double kVolume = 0.65;
    static constexpr double kFadeIn = 0.02;
    static constexpr double kFadeOut = 0.025;
    static constexpr double kPauseAfter = 0.03;

    /// `samples` interleaved, `channels` per frame; `output` outlives the voice.
    ReceiptPrintVoice(std::vector<std::int16_t> samples, int channels, int sampleRate, ReceiptAudioOutput& output);

    /// A burst begins: any pending pause is dropped, a paused voice resumes, and the volume ramps
    /// to 0.65.
    void play();
    /// The volume ramps to 0 and the voice pauses 0.03 s after; a second fade restarts that wait.
    void fadeOut();

    /// Fills `frames` frames of `out` (interleaved); a paused voice gives silence and keeps its place.
    void render(std::int16_t* out, std::size_t frames);

    bool isPaused() const { return paused_; }
    double volume() const { return gain_; }
    /// The next frame of the sample to sound.
    std::size_t position() const { return position_; }
    int channels() const { return channels_; }
    int sampleRate() const { return sampleRate_; }

private:
    void rampTo(double target, double seconds);

    std::vector<std::int16_t> samples_;
    int channels_;
    int sampleRate_;
    std::size_t frameCount_;
    ReceiptAudioOutput& output_;
    bool paused_ = true;
    std::size_t position_ = 0;
    double gain_ = 0;
    double target_ = 0;
    double step_ = 0;         // gain change per frame while ramping
    long long pauseIn_ = -1;  // frames until the pending pause, or -1
};

}  // namespace tallimo
