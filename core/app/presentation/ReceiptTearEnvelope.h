#pragma once
// How the tearing sound follows the pull: a smoothed speed eases toward the reported tearing speed,
// and from it come the volume (quicker up than down) and the playback rate. A paused pull falls
// silent by itself; the paper coming off holds a short finishing burst. Times are seconds of a
// monotonic clock; the player asks step() about 60 times a second while `running`.
namespace tallimo {

struct ReceiptTearEnvelope {
    static constexpr double kMaxSpeed = 4;
    static constexpr double kSilenceAfter = 0.1;
    static constexpr double kFinishSeconds = 0.12;
    static constexpr double kStepSeconds = 0.016;

    double targetSpeed = 0;
    double smoothedSpeed = 0;
    double volume = 0;
    double rate = 0.8;
    double lastAdvance = 0;
    double finishingUntil = 0;
    double previous = 0;
    bool running = false;

    /// A speed report; true when the envelope should start now.
    bool update(double speed, double now);
    /// The paper came off; true when the envelope should start now.
    bool finish(double now);
    /// The pull ended: the target drops to 0 unless a finish is in force.
    void release();
    /// One step at `now`: new volume and rate. False when the sound has died away (the envelope ends).
    bool step(double now);

private:
    bool start(double now);
};

}  // namespace tallimo
