/*
 * Lays out the paper feed as a list of bursts and reads it back by time. make() carries the time
 * and the feed from one burst to the next, so the list is ordered and each burst starts at the
 * feed the last one reached.
 */
#include "core/app/presentation/ReceiptPrintSchedule.h"

#include <algorithm>

namespace tallimo {

std::vector<ReceiptFeedBurst> ReceiptPrintSchedule::make(const std::function<double(double, double)>& uniform) {
    std::vector<ReceiptFeedBurst> bursts;
    double t = kFirstDelay;
    double p = 0;
    // Each advance within its range is at least 0.075, so the loop ends after 7 to 14 bursts.
    for (int c = 0;; ++c) {
        const double advance = uniform(0.075, 0.15);
        const double duration = uniform(0.32, 0.48);
        const double r = p + advance;
        ReceiptFeedBurst burst{t, p, std::min(r, 1.0), duration, 0};
        t += duration;
        if (c % 3 == 1 && r < 1) {
            burst.silenceAfter = uniform(0.25, 0.45);
            t += burst.silenceAfter;
        }
        bursts.push_back(burst);
        if (r >= 1) break;
        p = r;
    }
    return bursts;
}

double ReceiptPrintSchedule::feedAt(const std::vector<ReceiptFeedBurst>& bursts, double t) {
    double feed = 0;
    for (const auto& burst : bursts) {
        if (t < burst.start) break;
        // The clamp holds the feed at the burst's end through the silence that follows. A burst
        // without duration counts as complete.
        const double f = burst.duration > 0 ? std::clamp((t - burst.start) / burst.duration, 0.0, 1.0) : 1.0;
        feed = burst.from + (burst.to - burst.from) * f;
    }
    return feed;
}

double ReceiptPrintSchedule::end(const std::vector<ReceiptFeedBurst>& bursts) {
    return bursts.empty() ? 0 : bursts.back().start + bursts.back().duration;
}

}  // namespace tallimo
