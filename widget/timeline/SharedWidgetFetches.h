#pragma once
// One fetch per connection per round, however many widgets show the connection. Each placed
// widget asks for its timeline on a thread of its own, and each judges the stored reading before it
// fetches; one whose judgement came before another widget's fetch ended, but whose own fetch would
// start after it (its keyring lookup took longer), would ask the service a second time.
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "widget/timeline/UsageSnapshot.h"

namespace tallimo {

/// One fetch's result: the fresh reading and, when a secondary request failed, a warning.
struct WidgetUsageFetchResult {
    UsageSnapshot snapshot;
    std::optional<std::string> warningDetails;
};

class SharedWidgetFetches {
public:
    /// How many fetches of `key` had ended when the caller took it.
    using Ticket = std::uint64_t;

    /// Taken before the caller reads the stored reading it will judge: a fetch of `key` that ends
    /// after this moment knows more than that reading.
    Ticket ticket(const std::string& key) const;

    /// The answer of the fetch of `key` under way, else of one that ended after `ticket` was taken,
    /// else of `run`, called now and shared with everyone asking while it runs. A fetch its own
    /// caller gave up on (stopped) answers nobody else: they fetch anew.
    WidgetUsageFetchResult fetch(const std::string& key, Ticket ticket, std::stop_token stop,
                                 const std::function<WidgetUsageFetchResult()>& run) const;

private:
    struct Fetch {
        std::promise<WidgetUsageFetchResult> promise;
        std::shared_future<WidgetUsageFetchResult> answer;
        bool cancelled = false;  // written before the answer is set, read after it is
    };
    struct Connection {
        std::shared_ptr<Fetch> running;
        std::shared_ptr<Fetch> last;  // the latest that ended
        Ticket ended = 0;
    };

    mutable std::mutex mutex_;
    mutable std::map<std::string, Connection> connections_;
};

}  // namespace tallimo
