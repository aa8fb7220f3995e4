/*
 * Exercises who gets called when connections begin, end or move, and when signals die, including
 * in the middle of an emit. The lifetime cases form a table: each builds its own signal, has
 * callbacks write into a shared log and names the exact entries expected, so both a missing call
 * and an extra one fail. Observers run in the order they connected, and several cases depend on
 * that. The last test changes the observer list on one thread while another keeps emitting.
 */
#include "core/platform/Signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tallimo {
namespace {

// An observer that records what it receives and disconnects when it goes away.
struct Observer {
    // The callback captures this and reads name when it is called, so connecting before name is
    // initialised works as long as nothing emits during construction. It also ties the callback to
    // this address: an Observer must stay where it was built, which is why the cases hold it in
    // place, in a unique_ptr or in an optional.
    Observer(Signal<int>& signal, std::vector<std::string>& log, std::string name)
        : connection(
              signal.connectScoped([this, &log](int value) { log.push_back(this->name + std::to_string(value)); })),
          name(std::move(name)) {}
    ScopedConnection connection;
    std::string name;
};

TEST(SignalTest, ScopedConnectionLifetimes) {
    struct Case {
        const char* what;
        std::function<void(std::vector<std::string>&)> run;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"an observer is called while it lives, never after",
         [](auto& log) {
             Signal<int> signal;
             auto a = std::make_unique<Observer>(signal, log, "a");
             Observer b(signal, log, "b");
             signal.emit(1);
             a.reset();
             signal.emit(2);
             // Destroying a removed its entry from the list, so b alone is counted.
             EXPECT_EQ(signal.size(), 1u);
         },
         {"a1", "b1", "b2"}},
        {"a connection outlives its signal",
         [](auto& log) {
             auto signal = std::make_unique<Signal<int>>();
             Observer a(*signal, log, "a");
             signal->emit(1);
             signal.reset();
             EXPECT_FALSE(a.connection.connected());
             // Disconnecting after the signal is gone must do nothing, so the connection may not
             // reach into the destroyed signal.
             a.connection.disconnect();
         },
         {"a1"}},
        {"an observer destroyed by another during emit is not called",
         [](auto& log) {
             Signal<int> signal;
             // Declared before the first callback so that it can be captured; it is filled in only
             // afterwards, which puts b behind first in the calling order.
             std::unique_ptr<Observer> b;
             auto first = signal.connectScoped([&](int) {
                 log.push_back("first");
                 b.reset();
             });
             b = std::make_unique<Observer>(signal, log, "b");
             // When first destroys b, this emit has yet to reach it; a call made anyway would log
             // "b1". On the second emit b is already null and the reset does nothing.
             signal.emit(1);
             signal.emit(2);
         },
         {"first", "first"}},
        {"an observer may end its own connection while called",
         [](auto& log) {
             Signal<int> signal;
             ScopedConnection self;
             self = signal.connectScoped([&](int value) {
                 // The push after this line still uses the captured log, so the running callback
                 // has to survive its own disconnection until it returns.
                 self.disconnect();
                 log.push_back("self" + std::to_string(value));
             });
             Observer after(signal, log, "after");
             signal.emit(1);
             signal.emit(2);
         },
         {"self1", "after1", "after2"}},
        {"observers connected during emit start with the next one",
         [](auto& log) {
             Signal<int> signal;
             std::optional<Observer> late;
             auto first = signal.connectScoped([&](int) {
                 // Connects once, during emit(1). The new observer must miss value 1, or "late1"
                 // would appear in the log.
                 if (!late) late.emplace(signal, log, "late");
             });
             signal.emit(1);
             signal.emit(2);
         },
         {"late2"}},
        {"a moved connection keeps the observer; assigning over one ends it",
         [](auto& log) {
             Signal<int> signal;
             auto one = signal.connectScoped([&](int value) { log.push_back("one" + std::to_string(value)); });
             ScopedConnection moved = std::move(one);
             EXPECT_FALSE(one.connected());
             signal.emit(1);
             // The right side connects before the old connection ends, so two observers exist
             // briefly; afterwards size() is 1 and value 2 reaches the new one alone.
             moved = signal.connectScoped([&](int value) { log.push_back("two" + std::to_string(value)); });
             signal.emit(2);
             EXPECT_EQ(signal.size(), 1u);
         },
         {"one1", "two2"}},
        {"the signal may go away while it emits",
         [](auto& log) {
             auto signal = std::make_unique<Signal<int>>();
             auto a = signal->connectScoped([&](int) {
                 log.push_back("a");
                 // Destroys the signal while its emit is still on the stack. The emit must go on
                 // without touching the destroyed object, and b still receives value 1.
                 signal.reset();
             });
             Observer b(*signal, log, "b");
             signal->emit(1);
             EXPECT_FALSE(b.connection.connected());
         },
         {"a", "b1"}},
        {"an id-based connection still disconnects by hand",
         [](auto& log) {
             Signal<int> signal;
             const auto id = signal.connect([&](int value) { log.push_back("id" + std::to_string(value)); });
             signal.emit(1);
             signal.disconnect(id);
             // A second disconnect with a spent id has to be harmless.
             signal.disconnect(id);
             signal.emit(2);
         },
         {"id1"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> log;
        c.run(log);
        EXPECT_EQ(log, c.expected) << c.what;
    }
}

// Preferences announce writes from the background writer while views connect and disconnect on the
// GUI thread: neither side may see the observer list half-changed.
TEST(SignalTest, ConnectingOnOneThreadWhileAnotherEmits) {
    Signal<int> signal;
    std::atomic<int> calls = 0;
    // Stays connected throughout: it counts the emits and is the one observer left at the end.
    const auto keep = signal.connectScoped([&](int) { ++calls; });
    std::atomic<bool> done = false;
    std::thread emitter([&] {
        while (!done) signal.emit(1);
    });
    // The list only starts changing once the emitter runs: on a busy machine the loop below could
    // otherwise end before the other thread was ever scheduled.
    while (calls.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) {
        auto connection = signal.connectScoped([](int) {});
        // Even rounds disconnect by hand and then run the destructor on an ended connection; odd
        // rounds leave the work to the destructor. Each way happens 1000 times.
        if (i % 2 == 0) connection.disconnect();
    }
    // Must come before the join, since the emitter loops until it sees this flag.
    done = true;
    emitter.join();
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(signal.size(), 1u);
}

}  // namespace
}  // namespace tallimo
