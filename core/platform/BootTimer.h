#pragma once
// A timer descriptor on CLOCK_BOOTTIME, so a wait that spans a suspend ends when it is due by the
// wall of elapsed time and not some minutes after resume. `SystemClock` blocks on one in read();
// the app's main queue watches a non-blocking one from its event loop.
namespace tallimo {

class BootTimer {
public:
    enum class Reads { blocking, nonBlocking };
    explicit BootTimer(Reads reads = Reads::blocking);
    ~BootTimer();
    BootTimer(const BootTimer&) = delete;
    BootTimer& operator=(const BootTimer&) = delete;

    /// Seconds on the clock that keeps counting while the machine is suspended.
    static double now();

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    /// Arms it for `bootSeconds` on now()'s scale; an infinite deadline leaves it disarmed.
    void armAt(double bootSeconds);
    /// Stops it from expiring until armed again.
    void disarm();
    /// Makes it expire at once.
    void fireNow();
    /// Takes the expiry: waits for it when blocking, returns at once when not.
    void waitForExpiry();

private:
    int fd_;
};

}  // namespace tallimo
