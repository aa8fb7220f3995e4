#pragma once
// The rhythm of the printer: after 0.08 s the paper comes out in bursts of a random 0.075 to 0.15 of
// its length over a random 0.32 to 0.48 s each, with a silence of 0.25 to 0.45 s after the 2nd, 5th,
// 8th … burst unless that burst finished the paper. Drawn once per print; the feed at any moment is
// read from it, so the animation follows whatever clock drives it.
#include <functional>
#include <vector>

namespace tallimo {

struct ReceiptFeedBurst {
    double start = 0;     // seconds after printing began
    double from = 0;      // feed before the burst
    double to = 0;        // feed after it (the last is exactly 1)
    double duration = 0;  // seconds
    double silenceAfter = 0;
    bool operator==(const ReceiptFeedBurst&) const = default;
};

class ReceiptPrintSchedule {
public:
    static constexpr double kFirstDelay = 0.08;
    /// `uniform(lo, hi)` draws a number in [lo, hi].
    static std::vector<ReceiptFeedBurst> make(const std::function<double(double, double)>& uniform);
    /// The feed `t` seconds after printing began: linear within each burst, 1 after the last.
    static double feedAt(const std::vector<ReceiptFeedBurst>& bursts, double t);
    /// When the last burst ends.
    static double end(const std::vector<ReceiptFeedBurst>& bursts);
};

}  // namespace tallimo
