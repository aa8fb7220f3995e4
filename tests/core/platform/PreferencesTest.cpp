#include "core/platform/Preferences.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Container.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/HangGuard.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WriteAheadLog.h"
#include "tests/support/WriteLockHolder.h"

namespace tallimo {
namespace {

using testing::FailingDisk;
using testing::kHangGuard;
using testing::PageCap;
using testing::TestEnvironment;
using testing::WriteLockHolder;

PreferenceValue data(std::string bytes) { return PreferenceValue{PreferenceValue::Data{std::move(bytes)}}; }

// A test below that needs other processes starts fresh copies of this program on itself, and in a
// copy it plays the part it was started for instead. A plain fork would copy this program's threads'
// locks (the allocator's, SQLite's) in whatever state they were, and the child could wait on one for
// ever. The copy finds the part, and the preferences file of its parent, in these variables; it
// reads its parent's word on descriptor 3 and answers on 4.
constexpr const char* kPartVariable = "TALLIMO_PREFERENCES_PART";
constexpr const char* kFileVariable = "TALLIMO_PREFERENCES_FILE";
constexpr int kFromParent = 3;
constexpr int kToParent = 4;

// The part this process plays for the test that started it, if it is such a copy.
std::optional<std::string> childPart() {
    const char* part = std::getenv(kPartVariable);
    return part ? std::optional<std::string>(part) : std::nullopt;
}

// Starts a copy of this program that plays `part` in the running test over the file at `path`;
// `passed` become its descriptors 3 and 4. Its pid, or -1.
pid_t startChild(const std::string& part, const std::string& path, const std::vector<int>& passed = {}) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return testing::startThisProgram(std::string(test->test_suite_name()) + "." + test->name(), {},
                                     {std::string(kPartVariable) + "=" + part, std::string(kFileVariable) + "=" + path},
                                     passed);
}

// The exit status of a copy, or -1 when it ended by a signal or had not ended within the hang guard.
int waitForExit(pid_t pid) {
    const auto status = testing::waitForProcess(pid, testing::kProgramHangGuard);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// A pipe whose ends this process closes once they are handed to a copy or no longer needed; neither
// end reaches a copy unless handed to it.
struct Pipe {
    Pipe() {
        if (::pipe2(ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1;
    }
    ~Pipe() {
        for (int end : ends) {
            if (end >= 0) ::close(end);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool made() const { return ends[0] >= 0; }
    int readEnd() const { return ends[0]; }
    int writeEnd() const { return ends[1]; }
    // Closes this process's copy of an end handed to a child: the other side then sees the child's
    // end close when the child ends.
    void handed(int end) {
        for (int& mine : ends) {
            if (mine == end) {
                ::close(mine);
                mine = -1;
            }
        }
    }
    int ends[2] = {-1, -1};
};

// Comes true once `suite` announces a change of `key` after which `holds` is true: how a reader
// learns of what another program (or another object on the file) stored.
class AwaitedChange {
public:
    AwaitedChange(PreferencesSuite& suite, std::string key, std::function<bool()> holds)
        : connection_(suite.changed.connectScoped(
              [this, key = std::move(key), holds = std::move(holds)](const std::string& changed) {
                  if (changed == key && holds()) std::call_once(once_, [this] { arrived_.set_value(); });
              })) {}
    bool arrived() { return future_.wait_for(kHangGuard) == std::future_status::ready; }

private:
    std::promise<void> arrived_;
    std::future<void> future_ = arrived_.get_future();
    std::once_flag once_;
    ScopedConnection connection_;
};

class PreferencesTest : public ::testing::Test {
protected:
    std::string file(const std::string& name = "suite.sqlite") const { return (env.root() / name).string(); }

    std::shared_ptr<PreferencesSuite> openSuite(const std::string& name = "suite.sqlite") const {
        auto suite = PreferencesSuite::open(file(name));
        if (!suite) throw std::runtime_error("cannot open " + name);
        return suite;
    }

    TestEnvironment env;
};

struct RoundTripCase {
    const char* name;
    PreferenceValue value;
};

TEST_F(PreferencesTest, EveryTypeRoundTripsThroughTheFile) {
    const PreferenceDictionary nested{
        {"data", data(std::string("\0\xff\x01", 3))},
        {"list",
         PreferenceValue{PreferenceArray{PreferenceValue{std::int64_t{1}}, PreferenceValue{1.0}, PreferenceValue{true},
                                         PreferenceValue{std::string("1")}, PreferenceValue{PreferenceArray{}}}}},
        {"", PreferenceValue{PreferenceDictionary{{"deeper", PreferenceValue{std::int64_t{-7}}}}}},
        {std::string("k\0ey", 4), PreferenceValue{std::string("v\0al", 4)}},
    };
    const std::vector<RoundTripCase> cases = {
        {"data with NUL bytes", data(std::string("a\0b\0\xfe\xff", 6))},
        {"empty data", data("")},
        {"string", PreferenceValue{std::string("Grüße 🙂")}},
        {"string with NUL", PreferenceValue{std::string("a\0b", 3)}},
        {"string that is not UTF-8", PreferenceValue{std::string("\xc3\x28")}},
        {"empty string", PreferenceValue{std::string()}},
        {"true", PreferenceValue{true}},
        {"false", PreferenceValue{false}},
        {"zero", PreferenceValue{std::int64_t{0}}},
        {"largest integer", PreferenceValue{std::numeric_limits<std::int64_t>::max()}},
        {"smallest integer", PreferenceValue{std::numeric_limits<std::int64_t>::min()}},
        {"real", PreferenceValue{0.1}},
        {"integral real", PreferenceValue{3.0}},
        {"negative zero", PreferenceValue{-0.0}},
        {"infinity", PreferenceValue{-std::numeric_limits<double>::infinity()}},
        {"empty array", PreferenceValue{PreferenceArray{}}},
        {"empty dictionary", PreferenceValue{PreferenceDictionary{}}},
        {"array of every type",
         PreferenceValue{PreferenceArray{data(std::string("\0", 1)), PreferenceValue{std::string("s")},
                                         PreferenceValue{false}, PreferenceValue{std::int64_t{-1}},
                                         PreferenceValue{std::numeric_limits<std::int64_t>::max()},
                                         PreferenceValue{2.5}, PreferenceValue{nested}}}},
        {"nested dictionary", PreferenceValue{nested}},
    };
    auto writer = openSuite();
    for (const auto& c : cases) ASSERT_TRUE(writer->set(c.name, c.value)) << c.name;

    auto reader = openSuite();  // a second connection reads what the file holds
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stored = reader->value(c.name);
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(*stored == c.value);
        // -0.0 == 0.0, so compare the sign as well.
        if (const auto* number = std::get_if<double>(&c.value.value)) {
            EXPECT_EQ(std::signbit(*number), std::signbit(std::get<double>(stored->value)));
        }
    }
}

TEST_F(PreferencesTest, TypedAccessorsReadTheirOwnTypeAndTreatOthersAsAbsent) {
    auto suite = openSuite();
    suite->setData("data", "bytes");
    suite->setString("string", "text");
    suite->setBoolean("bool", true);
    suite->setInteger("integer", 42);
    suite->setReal("real", 2.5);
    suite->set("array", PreferenceValue{PreferenceArray{PreferenceValue{true}}});
    suite->set("dictionary", PreferenceValue{PreferenceDictionary{{"a", PreferenceValue{true}}}});

    struct Expectation {
        const char* key;
        bool data, string, boolean, integer, real, array, dictionary;
    };
    // An integer also reads as a real; nothing else crosses types (a bool is no integer).
    const Expectation table[] = {
        {"data", true, false, false, false, false, false, false},
        {"string", false, true, false, false, false, false, false},
        {"bool", false, false, true, false, false, false, false},
        {"integer", false, false, false, true, true, false, false},
        {"real", false, false, false, false, true, false, false},
        {"array", false, false, false, false, false, true, false},
        {"dictionary", false, false, false, false, false, false, true},
        {"missing", false, false, false, false, false, false, false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(suite->data(row.key).has_value(), row.data);
        EXPECT_EQ(suite->string(row.key).has_value(), row.string);
        EXPECT_EQ(suite->boolean(row.key).has_value(), row.boolean);
        EXPECT_EQ(suite->integer(row.key).has_value(), row.integer);
        EXPECT_EQ(suite->real(row.key).has_value(), row.real);
        EXPECT_EQ(suite->array(row.key).has_value(), row.array);
        EXPECT_EQ(suite->dictionary(row.key).has_value(), row.dictionary);
    }
    EXPECT_EQ(suite->data("data"), "bytes");
    EXPECT_EQ(suite->string("string"), "text");
    EXPECT_EQ(suite->boolean("bool"), true);
    EXPECT_EQ(suite->integer("integer"), 42);
    EXPECT_EQ(suite->real("integer"), 42.0);
    EXPECT_EQ(suite->real("real"), 2.5);
}

TEST_F(PreferencesTest, NotANumberSurvivesBothAtTopLevelAndNested) {
    auto suite = openSuite();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(suite->setReal("nan", nan));
    ASSERT_TRUE(suite->set("list", PreferenceValue{PreferenceArray{PreferenceValue{nan}}}));
    const auto top = openSuite()->real("nan");
    ASSERT_TRUE(top.has_value());
    EXPECT_TRUE(std::isnan(*top));
    const auto list = suite->array("list");
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_TRUE(std::isnan(std::get<double>((*list)[0].value)));
}

TEST_F(PreferencesTest, OverwriteReplacesTypeAndRemoveForgetsTheKey) {
    auto suite = openSuite();
    suite->setInteger("k", 1);
    suite->setString("k", "now text");
    EXPECT_FALSE(suite->integer("k").has_value());
    EXPECT_EQ(suite->string("k"), "now text");

    suite->setBoolean("other", false);
    EXPECT_EQ(suite->keys(), (std::vector<std::string>{"k", "other"}));
    EXPECT_TRUE(suite->remove("k"));
    EXPECT_FALSE(suite->value("k").has_value());
    EXPECT_TRUE(suite->remove("never there"));
    EXPECT_EQ(suite->keys(), std::vector<std::string>{"other"});
}

TEST_F(PreferencesTest, KeysAreBoundNotSpliced) {
    auto suite = openSuite();
    const std::string hostile = "x'); DROP TABLE preferences; --";
    ASSERT_TRUE(suite->setString(hostile, "v"));
    ASSERT_TRUE(suite->setString("plain", "p"));
    EXPECT_EQ(suite->string(hostile), "v");
    EXPECT_EQ(suite->string("plain"), "p");
    const std::string withNul("a\0b", 3);
    suite->setInteger(withNul, 1);
    suite->setInteger("a", 2);
    EXPECT_EQ(suite->integer(withNul), 1);
    EXPECT_EQ(suite->integer("a"), 2);
}

TEST_F(PreferencesTest, DamagedContainerValueReadsAsAbsent) {
    auto suite = openSuite();
    suite->set("list", PreferenceValue{PreferenceArray{PreferenceValue{true}}});
    // Another writer (or a damaged disk) left bytes that are no valid encoding, or the wrong shape.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO preferences (key, type, value) VALUES ('broken', 'array', x'9f01'),"
                           "('wrong shape', 'dictionary', x'8101'), ('bad tag', 'mystery', 1),"
                           "('integer as text', 'integer', 'five')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    for (const char* key : {"broken", "wrong shape", "bad tag", "integer as text"}) {
        EXPECT_FALSE(suite->value(key).has_value()) << key;
    }
    EXPECT_TRUE(suite->array("list").has_value());
}

TEST_F(PreferencesTest, ChangedFiresAfterEachWriteWithItsKey) {
    auto suite = openSuite();
    std::vector<std::string> seen;
    suite->changed.connect([&](const std::string& key) {
        // An observer may read the suite at once without deadlocking.
        seen.push_back(key + "=" + std::to_string(suite->integer(key).value_or(-1)));
    });
    suite->setInteger("a", 1);
    suite->remove("a");
    EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "a=-1"}));
}

TEST_F(PreferencesTest, TransactionLandsTogetherAndSignalsAfterCommit) {
    auto suite = openSuite();
    auto other = openSuite();
    std::vector<std::string> seen;
    suite->changed.connect([&](const std::string& key) { seen.push_back(key); });
    // Another object on the file learns of the commit as another program would: announced.
    AwaitedChange otherSawBoth(*other, "b", [&] { return other->integer("a") == 1; });

    const bool committed = suite->transaction([&](PreferencesSuite& inside) {
        inside.setInteger("a", 1);
        inside.setInteger("b", 2);
        EXPECT_EQ(inside.integer("a"), 1);  // the writer sees its own writes
        EXPECT_FALSE(other->integer("a").has_value());
        EXPECT_TRUE(seen.empty());
    });
    EXPECT_TRUE(committed);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(otherSawBoth.arrived());
    EXPECT_EQ(other->integer("a"), 1);
    EXPECT_EQ(other->integer("b"), 2);
}

TEST_F(PreferencesTest, ExceptionInTransactionRollsEverythingBack) {
    auto suite = openSuite();
    suite->setInteger("a", 0);
    int signals = 0;
    suite->changed.connect([&](const std::string&) { ++signals; });

    EXPECT_THROW(suite->transaction([](PreferencesSuite& inside) {
        inside.setInteger("a", 1);
        inside.transaction([](PreferencesSuite& nested) {
            nested.setInteger("b", 2);
            throw std::runtime_error("stop");
        });
    }),
                 std::runtime_error);
    EXPECT_EQ(signals, 0);
    EXPECT_EQ(openSuite()->integer("a"), 0);
    EXPECT_FALSE(suite->integer("b").has_value());

    // The suite is usable again: neither the lock nor the transaction state lingers.
    EXPECT_TRUE(suite->transaction([](PreferencesSuite& inside) { inside.setInteger("a", 3); }));
    EXPECT_EQ(openSuite()->integer("a"), 3);
    EXPECT_EQ(signals, 1);
}

TEST_F(PreferencesTest, TransactionKeepsOtherThreadsWritesOut) {
    auto suite = openSuite();
    suite->setInteger("counter", 0);
    constexpr int kRounds = 200;
    auto increment = [&] {
        for (int i = 0; i < kRounds; ++i) {
            ASSERT_TRUE(suite->transaction([](PreferencesSuite& inside) {
                inside.setInteger("counter", inside.integer("counter").value_or(0) + 1);
            }));
        }
    };
    std::thread first(increment);
    std::thread second(increment);
    first.join();
    second.join();
    EXPECT_EQ(suite->integer("counter"), 2 * kRounds);
}

TEST_F(PreferencesTest, WritingBehindPublishesAtOnceAndStoresInOrderOnceTheLockIsFree) {
    BackgroundWriter writer;  // outlives the suite
    auto suite = openSuite();
    suite->setString("kept", "stored earlier");
    suite->setString("dropped", "stored earlier");
    suite->writeBehind(writer);
    std::vector<std::string> announced;
    suite->changed.connect([&](const std::string& key) {
        if (key == "a" || key == "b" || key == "dropped") announced.push_back(key);
    });

    WriteLockHolder other(file());
    ASSERT_TRUE(other.locked());
    std::promise<void> started;
    writer.post([&] { started.set_value(); });
    EXPECT_TRUE(suite->setString("a", "1"));
    // The writer now waits for the lock with the suite's write connection in hand.
    ASSERT_TRUE(testing::readyWithinHangGuard(started.get_future())) << "hang guard: the writer never started";
    EXPECT_TRUE(suite->setString("a", "2"));
    EXPECT_TRUE(suite->setInteger("b", 3));
    EXPECT_TRUE(suite->remove("dropped"));
    suite->transactionLater({{"c", PreferenceValue{std::string("x")}}}, [](PreferencesSuite& inside) {
        inside.setString("c", "x");
        inside.setString("d", "y");
    });

    // Meanwhile the caller reads its own writes and the stored values without waiting.
    EXPECT_EQ(suite->string("kept"), "stored earlier");
    EXPECT_EQ(suite->string("a"), "2");
    EXPECT_EQ(suite->integer("b"), 3);
    EXPECT_FALSE(suite->value("dropped"));
    EXPECT_EQ(suite->string("c"), "x");
    EXPECT_FALSE(suite->value("d")) << "only what the transaction published shows before it runs";
    EXPECT_EQ(suite->keys(), (std::vector<std::string>{"a", "b", "c", "kept"}));
    EXPECT_EQ(announced, (std::vector<std::string>{"a", "a", "b", "dropped"}));
    EXPECT_FALSE(other.storedText("a")) << "nothing has reached the file yet";
    EXPECT_EQ(other.storedText("dropped"), "stored earlier");

    other.release();
    suite->flush();
    const auto disk = openSuite();
    EXPECT_EQ(disk->string("a"), "2");
    EXPECT_EQ(disk->integer("b"), 3);
    EXPECT_FALSE(disk->value("dropped"));
    EXPECT_EQ(disk->string("c"), "x");
    EXPECT_EQ(disk->string("d"), "y");
    EXPECT_EQ(suite->string("d"), "y");
    // Had a read waited behind the writer, the lock would have outlasted a write's patience.
    const auto lines = TestEnvironment::logLines();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("could not be stored") != std::string::npos;
    }));
}

TEST_F(PreferencesTest, WritingBehindKeepsTransactionsInOrderAndGivesBackWhatFailedToStore) {
    BackgroundWriter writer;
    auto suite = openSuite();
    suite->writeBehind(writer);
    // A transaction from another thread runs after the write queued before it, and is stored when
    // it returns.
    suite->setInteger("n", 1);
    EXPECT_TRUE(suite->transaction(
        [](PreferencesSuite& inside) { inside.setInteger("n", inside.integer("n").value_or(0) + 1); }));
    EXPECT_EQ(openSuite()->integer("n"), 2);
    EXPECT_THROW(suite->transaction([](PreferencesSuite&) { throw std::runtime_error("refused"); }),
                 std::runtime_error);

    // A store that fails drops the published value and announces the stored one again.
    std::atomic<int> announcements = 0;
    suite->changed.connect([&](const std::string& key) {
        if (key == "n") ++announcements;
    });
    suite->transactionLater({{"n", PreferenceValue{std::int64_t{7}}}}, [](PreferencesSuite& inside) {
        inside.setInteger("n", 7);
        throw std::runtime_error("refused");
    });
    suite->flush();
    EXPECT_EQ(suite->integer("n"), 2);
    EXPECT_EQ(openSuite()->integer("n"), 2);
    EXPECT_EQ(announcements, 2);

    // A later write of the same key is not dropped by an earlier one that landed.
    suite->setInteger("n", 8);
    suite->setInteger("n", 9);
    suite->flush();
    EXPECT_EQ(suite->integer("n"), 9);
    EXPECT_EQ(openSuite()->integer("n"), 9);
}

TEST_F(PreferencesTest, AWriteNeverWaitsBehindALookup) {
    BackgroundWriter writer;
    auto suite = openSuite();
    suite->writeBehind(writer);
    ASSERT_TRUE(suite->setString("name", "before"));
    suite->flush();
    // A lookup in a transaction holds the suite's connection until the test lets it go.
    std::promise<void> looking, release;
    auto lookup = std::async(std::launch::async, [&] {
        return suite->transaction([&](PreferencesSuite& inside) {
            if (inside.string("name") != "before") throw std::runtime_error("wrong value looked up");
            looking.set_value();
            release.get_future().wait();
        });
    });
    EXPECT_TRUE(testing::readyWithinHangGuard(looking.get_future())) << "hang guard: the lookup never began";
    auto write = std::async(std::launch::async, [&] {
        return suite->setString("name", "after") && suite->string("name") == "after" &&
               suite->keys() == std::vector<std::string>{"name"};
    });
    const bool returned = write.wait_for(kHangGuard) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(returned) << "the write waited behind the lookup";
    EXPECT_TRUE(write.get());
    EXPECT_TRUE(lookup.get());
    suite->flush();
    EXPECT_EQ(openSuite()->string("name"), "after");
}

TEST_F(PreferencesTest, LargeDataIsStoredWholeReplacedWholeAndRolledBackWhole) {
    // Large data goes into its row in place, past the size where a row is built in memory.
    const auto big = [](char fill) { return std::string(3 * 1024 * 1024, fill) + std::string("\0end", 4); };
    auto suite = openSuite();
    struct Case {
        const char* step;
        PreferenceValue value;
    };
    for (const Case& c : {Case{"new key", data(big('a'))}, Case{"replacing large data", data(big('b'))},
                          Case{"replaced by a short value", PreferenceValue{std::string("short")}},
                          Case{"replacing a short value", data(big('c'))}}) {
        ASSERT_TRUE(suite->set("k", c.value)) << c.step;
        EXPECT_TRUE(openSuite()->value("k") == c.value) << c.step;
    }

    EXPECT_THROW(suite->transaction([&](PreferencesSuite& inside) {
        inside.setData("k", big('d'));
        inside.setData("other", big('e'));
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_EQ(openSuite()->data("k"), big('c'));
    EXPECT_FALSE(openSuite()->value("other"));
}

// A store of many large rows fills the page cache with pages nobody reads again: the cache is
// handed back once the transaction ends, and what was stored still reads back whole.
TEST_F(PreferencesTest, ALargeTransactionKeepsNoneOfItsPagesCached) {
    auto suite = openSuite();
    ASSERT_TRUE(suite->setString("small", "value"));
    ASSERT_EQ(suite->string("small"), "value");
    const auto before = sqlite3_memory_used();
    const auto row = [](int i) { return std::string(60 * 1024, static_cast<char>('a' + i % 26)); };
    suite->transaction([&](PreferencesSuite& inside) {
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(inside.setData("row." + std::to_string(i), row(i)));
    });
    EXPECT_LT(sqlite3_memory_used() - before, 1024 * 1024);
    EXPECT_EQ(suite->data("row.7"), row(7));
    EXPECT_EQ(openSuite()->data("row.199"), row(199));
}

TEST_F(PreferencesTest, StreamedDataIsStoredAsSetDataStoresItAndAllOrNothing) {
    // A value handed over piece by piece lands as the same data value, byte for byte; pieces that
    // do not add up to the announced length, or a fill that throws, leave the old value in place.
    const auto text = [](std::size_t size, char fill) {
        std::string out("\xc3\xa9\0start", 8);
        out.resize(size, fill);
        return out;
    };
    const auto pieces = [](std::string bytes) {
        return [bytes = std::move(bytes)](const PreferencesSuite::DataSink& sink) {
            // Pieces of uneven sizes, some larger than a chunk of the blob, and an empty one.
            std::size_t at = 0;
            for (std::size_t step = 1; at < bytes.size(); step = step * 7 + 3) {
                const auto size = std::min(step % (200 * 1024), bytes.size() - at);
                sink(std::string_view(bytes).substr(at, size));
                at += size;
            }
            sink({});
        };
    };
    BackgroundWriter writer;
    for (const bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "written behind" : "written directly");
        const std::string name = behind ? "behind.sqlite" : "direct.sqlite";
        auto suite = openSuite(name);
        if (behind) suite->writeBehind(writer);
        // Run where the sync stores its document: on the writer's own thread.
        const auto stream = [&](std::size_t length, PreferencesSuite::DataFill fill) {
            std::promise<bool> done;
            writer.post([&] {
                try {
                    done.set_value(suite->setDataStreamed("k", length, fill));
                } catch (...) {
                    done.set_exception(std::current_exception());
                }
            });
            return done.get_future().get();
        };
        for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{3 * 1024 * 1024 + 17}}) {
            const auto bytes = text(size, static_cast<char>('a' + size % 26));
            ASSERT_TRUE(stream(bytes.size(), pieces(bytes))) << size;
            suite->flush();
            EXPECT_EQ(openSuite(name)->data("k"), bytes) << size;
            EXPECT_TRUE(openSuite(name)->value("k") == (PreferenceValue{PreferenceValue::Data{bytes}})) << size;
        }
        const auto kept = text(3 * 1024 * 1024 + 17, static_cast<char>('a' + (3 * 1024 * 1024 + 17) % 26));
        const auto big = text(1024 * 1024, 'z');
        EXPECT_FALSE(stream(big.size() + 1, pieces(big))) << "short";
        EXPECT_FALSE(stream(big.size() - 1, pieces(big))) << "long";
        EXPECT_THROW(stream(big.size(),
                            [&](const PreferencesSuite::DataSink& sink) {
                                sink(std::string_view(big).substr(0, big.size() / 2));
                                throw std::runtime_error("stop");
                            }),
                     std::runtime_error);
        suite->flush();
        EXPECT_EQ(openSuite(name)->data("k"), kept);
        EXPECT_EQ(suite->data("k"), kept);
    }
}

TEST_F(PreferencesTest, ALentValueIsStoredAsItsBytesAndKeptOnlyAsWhatEncodesIt) {
    // The program keeps the value decoded (here: the text a source holds); the suite keeps the
    // source, not a second copy of the bytes, and encodes it again for each reader.
    std::atomic<int> fills = 0;
    const auto lend = [&fills](std::shared_ptr<const std::string> held) {
        return std::make_shared<const PreferencesSuite::DataSource>(
            PreferencesSuite::DataSource{held->size(), [held, &fills](const PreferencesSuite::DataSink& sink) {
                                             ++fills;
                                             sink(*held);
                                         }});
    };
    auto suite = openSuite();
    auto other = openSuite();
    // Bound whole, and written into its row in place.
    for (const std::size_t size : {std::size_t{61 * 1024}, std::size_t{600 * 1024}}) {
        SCOPED_TRACE(size);
        const std::string bytes = std::string("\0lent", 5) + std::string(size - 5, static_cast<char>('a' + size % 26));
        auto held = std::make_shared<const std::string>(bytes);
        const std::weak_ptr<const std::string> source = held;
        ASSERT_TRUE(suite->setDataLent("lent", lend(std::move(held))));
        EXPECT_FALSE(source.expired()) << "the suite keeps the source";
        fills = 0;
        EXPECT_EQ(suite->data("lent"), bytes);
        EXPECT_EQ(*suite->sharedData("lent"), bytes);
        EXPECT_TRUE(suite->value("lent") == (PreferenceValue{PreferenceValue::Data{bytes}}));
        EXPECT_EQ(fills, 3) << "each read encodes it again: no bytes are kept";
        EXPECT_EQ(suite->keys(), (std::vector<std::string>{"lent"}));
        EXPECT_EQ(openSuite()->data("lent"), bytes) << "the file holds the bytes";

        // A transaction that fails keeps the value lent before it.
        auto rolledBack = std::make_shared<const std::string>("rolled back");
        const std::weak_ptr<const std::string> dropped = rolledBack;
        EXPECT_THROW(suite->transaction([&](PreferencesSuite& inside) {
            ASSERT_TRUE(inside.setDataLent("lent", lend(std::move(rolledBack))));
            throw std::runtime_error("stop");
        }),
                     std::runtime_error);
        EXPECT_TRUE(dropped.expired());
        EXPECT_EQ(suite->data("lent"), bytes);
        EXPECT_EQ(openSuite()->data("lent"), bytes);
    }

    // Another connection's store of another key leaves the lent value as it is; its store of the
    // lent key replaces it, announced, and the source goes.
    auto held = std::make_shared<const std::string>(std::string(300 * 1024, 'm'));
    const std::weak_ptr<const std::string> source = held;
    ASSERT_TRUE(suite->setDataLent("lent", lend(std::move(held))));
    {
        AwaitedChange elsewhere(*suite, "plain", [&] { return suite->string("plain") == "theirs"; });
        ASSERT_TRUE(other->setString("plain", "theirs"));
        ASSERT_TRUE(elsewhere.arrived());
        EXPECT_FALSE(source.expired());
        EXPECT_EQ(suite->data("lent"), std::string(300 * 1024, 'm'));
    }
    AwaitedChange replaced(*suite, "lent", [&] { return suite->data("lent") == "theirs"; });
    ASSERT_TRUE(other->setData("lent", "theirs"));
    ASSERT_TRUE(replaced.arrived());
    EXPECT_TRUE(source.expired());
}

TEST_F(PreferencesTest, SharedDataIsTheValueOfItsMomentWhileWritesComeAndGo) {
    BackgroundWriter writer;  // outlives the suite
    auto suite = openSuite();
    suite->setData("k", "stored");
    suite->setString("text", "not data");
    suite->writeBehind(writer);
    std::promise<void> gate;
    writer.post([opened = gate.get_future().share()] { opened.wait(); });

    const auto stored = suite->sharedData("k");
    suite->setData("k", "first");
    const auto first = suite->sharedData("k");
    suite->setData("k", "second");
    const auto second = suite->sharedData("k");
    suite->remove("k");
    EXPECT_EQ(suite->sharedData("k"), nullptr) << "removed, though still on disk";
    EXPECT_EQ(suite->sharedData("text"), nullptr) << "not data";
    EXPECT_EQ(suite->sharedData("missing"), nullptr);
    gate.set_value();
    suite->flush();
    suite->setData("k", "third");
    suite->flush();

    ASSERT_TRUE(stored && first && second);
    EXPECT_EQ(*stored, "stored");
    EXPECT_EQ(*first, "first") << "kept as it was when a later write replaced it";
    EXPECT_EQ(*second, "second");
    const auto third = suite->sharedData("k");
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, "third") << "read from the file once stored";
}

// A store that fails at any point (the release of a large value, a commit, a write into a file
// system turned read-only, a value larger than the room left) stores nothing of it, leaves no
// transaction open, is announced, and the next write lands once the fault is gone: directly and
// through the writer that stores behind, where the refused value stays published and owed and
// lands before the next one.
TEST_F(PreferencesTest, AFailedStoreStoresNothingAndTheNextWriteLandsOnceTheFaultIsGone) {
    using Kind = PreferencesStoreFailure::Kind;
    const std::string large(600 * 1024, 'L');
    struct Case {
        const char* name;
        int status;       // what every write of the file answers meanwhile (SQLITE_OK: none fails)
        int systemError;  // with this system error
        bool capped;      // the database may not grow past a few pages meanwhile
        bool inTransaction;
        Kind kind;
    };
    const Case cases[] = {
        {"a full disk at the release of a large value", SQLITE_FULL, ENOSPC, false, false, Kind::diskFull},
        {"a full disk at the commit of a transaction", SQLITE_FULL, ENOSPC, false, true, Kind::diskFull},
        {"a file system turned read-only", SQLITE_IOERR_WRITE, EROFS, false, false, Kind::readOnly},
        {"a large value past the page cap", SQLITE_OK, 0, true, false, Kind::diskFull},
        {"a large value past the page cap, inside a transaction", SQLITE_OK, 0, true, true, Kind::diskFull},
    };
    int round = 0;
    for (const auto& c : cases) {
        for (const bool behind : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (behind ? ", stored behind" : ", stored directly"));
            const std::string name = "store-" + std::to_string(++round) + ".sqlite";
            std::optional<FailingDisk> disk;
            std::optional<PageCap> cap;
            if (c.capped) {
                cap.emplace(16);
            } else {
                disk.emplace();
            }
            BackgroundWriter writer;
            auto suite = openSuite(name);
            ASSERT_TRUE(suite->setString("name", "Old name"));
            ASSERT_TRUE(suite->setData("document", "old document"));
            if (behind) suite->writeBehind(writer);
            std::vector<PreferencesStoreFailure> announced;
            std::mutex announcedMutex;
            auto listening = suite->storeFailed.connectScoped([&](const PreferencesStoreFailure& failure) {
                std::lock_guard lock(announcedMutex);
                announced.push_back(failure);
            });

            if (disk) disk->failWrites(c.status, c.systemError);
            const auto store = [&](const std::string& newName) {
                if (!c.inTransaction) return suite->setData("document", large + newName);
                // The rename and its document, with a write after the failing one: all or nothing.
                return suite->transaction([&](PreferencesSuite& inside) {
                    inside.setString("name", newName);
                    inside.setData("document", large + newName);
                    inside.setString("after", newName);
                });
            };
            const bool stored = store("New name");
            suite->flush();
            // Behind, a single write is published and stays so, owed; the transaction waits for its
            // outcome and owes nothing.
            const bool owing = behind && !c.inTransaction;
            EXPECT_EQ(stored, owing);
            EXPECT_TRUE(suite->data("document") == (owing ? large + "New name" : std::string("old document")));
            EXPECT_EQ(suite->owed().has_value(), owing);
            if (owing) {
                EXPECT_EQ(suite->owed()->changes, 1u);
                EXPECT_EQ(suite->owed()->failure.kind, c.kind);
            }
            {
                std::lock_guard lock(announcedMutex);
                ASSERT_EQ(announced.size(), 1u);
                EXPECT_EQ(announced[0].kind, c.kind) << announced[0].detail;
            }
            EXPECT_EQ(suite->lastStoreFailure(), announced[0]);
            // Nothing of it reached the file, not even the writes made after the failing one.
            {
                auto seen = openSuite(name);
                EXPECT_EQ(seen->string("name"), "Old name");
                EXPECT_FALSE(seen->value("after"));
            }
            // No transaction is left open: another process takes the write lock at once.
            EXPECT_TRUE(WriteLockHolder(file(name)).locked());

            if (disk) disk->heal();
            if (cap) cap->lift();
            ASSERT_TRUE(store("Newer name"));
            suite->flush();
            EXPECT_EQ(suite->lastStoreFailure(), std::nullopt);
            EXPECT_EQ(suite->owed(), std::nullopt);
            auto fresh = openSuite(name);
            EXPECT_TRUE(fresh->data("document") == large + "Newer name") << "the last document stored is not read back";
            EXPECT_EQ(fresh->string("name"), c.inTransaction ? "Newer name" : "Old name");
            EXPECT_EQ(fresh->string("after"),
                      c.inTransaction ? std::optional<std::string>("Newer name") : std::nullopt);
            fresh.reset();
            listening.disconnect();
            suite.reset();
        }
    }
}

// What the disk refuses is never taken back from readers: a refused store and everything queued
// behind it stay published and owed, in the order they were made, are not re-announced, hold back
// the work that must follow them (or run its other course), and land together, in order, once the
// disk takes writes again. A transaction whose caller waits answers for itself and owes nothing.
TEST_F(PreferencesTest, ARefusedStoreStaysPublishedAndOwedInOrderUntilItLands) {
    struct Case {
        const char* name;
        int status;
        int systemError;
        // The stand-in's write error reaches SQLite's own record of the system's error only on
        // some paths, so the read-only row is judged by its refusal alone.
        std::optional<PreferencesStoreFailure::Kind> kind;
    };
    const Case cases[] = {
        {"a full disk", SQLITE_FULL, ENOSPC, PreferencesStoreFailure::Kind::diskFull},
        {"a file system turned read-only", SQLITE_IOERR_WRITE, EROFS, std::nullopt},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "owed-" + std::to_string(++round) + ".sqlite";
        FailingDisk disk;
        BackgroundWriter writer;
        auto suite = openSuite(name);
        ASSERT_TRUE(suite->setString("a", "1"));
        ASSERT_TRUE(suite->setString("b", "kept"));
        suite->writeBehind(writer);
        std::atomic<int> owedAnnouncements = 0;
        std::vector<std::string> announced;
        std::mutex announcedMutex;
        auto owedListening = suite->owedChanged.connectScoped([&] { ++owedAnnouncements; });
        auto listening = suite->changed.connectScoped([&](const std::string& key) {
            std::lock_guard lock(announcedMutex);
            announced.push_back(key);
        });

        disk.failWrites(c.status, c.systemError);
        EXPECT_TRUE(suite->setString("a", "2"));
        EXPECT_TRUE(suite->remove("b"));
        suite->transactionLater({{"c", PreferenceValue{std::string("3")}}},
                                [](PreferencesSuite& inside) { inside.setString("c", "3"); });
        std::atomic<bool> followed = false, insteadRan = false;
        suite->afterStored([&] { followed = true; });
        suite->afterStored([] {}, [&] { insteadRan = true; });
        // A caller that waits for its transaction hears the refusal and owes nothing.
        EXPECT_FALSE(suite->transaction([](PreferencesSuite& inside) { inside.setString("d", "4"); }));
        suite->flush();

        EXPECT_EQ(suite->string("a"), "2");
        EXPECT_FALSE(suite->value("b"));
        EXPECT_EQ(suite->string("c"), "3");
        EXPECT_FALSE(suite->value("d"));
        ASSERT_TRUE(suite->owed().has_value());
        EXPECT_EQ(suite->owed()->changes, 3u);
        if (c.kind) EXPECT_EQ(suite->owed()->failure.kind, *c.kind);
        EXPECT_GE(owedAnnouncements.load(), 1);
        EXPECT_FALSE(followed) << "work that follows a refused store waits with it";
        EXPECT_TRUE(insteadRan);
        {
            std::lock_guard lock(announcedMutex);
            EXPECT_EQ(announced, (std::vector<std::string>{"a", "b", "c"})) << "a refusal takes nothing back";
        }
        {
            auto seen = openSuite(name);
            EXPECT_EQ(seen->string("a"), "1");
            EXPECT_EQ(seen->string("b"), "kept");
            EXPECT_FALSE(seen->value("c"));
        }
        // Tried again while the disk still refuses: still owed, nothing lost.
        suite->retryOwed();
        suite->flush();
        EXPECT_EQ(suite->owed()->changes, 3u);

        disk.heal();
        const int before = owedAnnouncements;
        suite->retryOwed();
        suite->flush();
        EXPECT_EQ(suite->owed(), std::nullopt);
        EXPECT_GT(owedAnnouncements.load(), before);
        EXPECT_TRUE(followed);
        auto fresh = openSuite(name);
        EXPECT_EQ(fresh->string("a"), "2");
        EXPECT_FALSE(fresh->value("b"));
        EXPECT_EQ(fresh->string("c"), "3");
        EXPECT_FALSE(fresh->value("d"));
        EXPECT_EQ(suite->string("a"), "2");
        listening.disconnect();
        owedListening.disconnect();
        fresh.reset();
        suite.reset();
    }
}

// Another program holding the file's write lock: the store waits for it as a wait a quit may stop;
// the quit stops it, the store is owed (kind "locked"), the writes behind it are tried and owed in
// order behind it, and everything lands once the lock is let go.
TEST_F(PreferencesTest, AStoreWaitingForAnotherProgramsLockIsStoppedByTheQuitAndOwed) {
    BackgroundWriter writer;
    auto suite = openSuite();
    ASSERT_TRUE(suite->setString("name", "Old name"));
    suite->writeBehind(writer);
    std::optional<WriteLockHolder> other(std::in_place, file());
    ASSERT_TRUE(other->locked());
    EXPECT_TRUE(suite->setString("name", "New name"));
    EXPECT_TRUE(suite->setString("after", "1"));
    std::atomic<bool> behind = false;
    writer.post([&] { behind = true; });
    const auto begun = std::chrono::steady_clock::now();
    const auto drained = writer.drainAtQuit(begun, begun + kHangGuard, std::chrono::milliseconds(20));
    EXPECT_TRUE(drained.finished);
    EXPECT_EQ(drained.waitsStopped, 1);
    EXPECT_TRUE(behind) << "what does not write the file goes on behind the stopped wait";
    ASSERT_TRUE(suite->owed().has_value());
    EXPECT_EQ(suite->owed()->failure.kind, PreferencesStoreFailure::Kind::locked);
    EXPECT_EQ(suite->owed()->changes, 2u);
    EXPECT_EQ(suite->string("name"), "New name");
    EXPECT_EQ(other->storedText("name"), "Old name");
    other.reset();
    suite->retryOwed();
    suite->flush();
    EXPECT_EQ(suite->owed(), std::nullopt);
    EXPECT_EQ(openSuite()->string("name"), "New name");
    EXPECT_EQ(openSuite()->string("after"), "1");
}

TEST_F(PreferencesTest, UnopenableFilesGiveNothing) {
    std::filesystem::create_directories(env.root() / "folder.sqlite");
    for (const auto& path : {file("missing/folder/suite.sqlite"), file("folder.sqlite")}) {
        EXPECT_EQ(PreferencesSuite::open(path), nullptr) << path;
    }
}

std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

std::string noise(std::size_t size) {
    std::mt19937 random(19);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// The ways a preferences file has been found damaged: random bytes over the header, the file cut in
// half, 8 KiB of noise in the middle.
struct Damage {
    const char* name;
    std::function<void(const std::string& file)> apply;
};

const std::vector<Damage>& damages() {
    static const std::vector<Damage> all = {
        {"header",
         [](const std::string& file) {
             std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
             stream.write(noise(100).data(), 100);
         }},
        {"cut in half",
         [](const std::string& file) { std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2); }},
        {"noise mid-file",
         [](const std::string& file) {
             const auto size = std::filesystem::file_size(file);
             std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
             stream.seekp(static_cast<std::streamoff>(size / 2 - 4096));
             stream.write(noise(8192).data(), 8192);
         }},
        {"not a database at all",
         [](const std::string& file) { std::ofstream(file, std::ios::trunc) << std::string(4096, 'x'); }},
    };
    return all;
}

std::vector<std::filesystem::path> keptAside(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".damaged-") != std::string::npos) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST_F(PreferencesTest, ADamagedFileIsKeptAsideAndAFreshSuiteKeepsTheNextSaves) {
    for (const auto& damage : damages()) {
        SCOPED_TRACE(damage.name);
        const auto folder = env.root() / damage.name;
        std::filesystem::create_directories(folder);
        const auto path = (folder / "suite.sqlite").string();
        {
            auto suite = PreferencesSuite::open(path);
            ASSERT_TRUE(suite);
            // Enough rows for a file of many pages.
            for (int i = 0; i < 200; ++i)
                ASSERT_TRUE(suite->setString("key" + std::to_string(i), std::string(300, 'v')));
        }
        ASSERT_TRUE(testing::foldWriteAheadLog(path));
        ASSERT_GT(std::filesystem::file_size(path), 32768u);
        damage.apply(path);
        const auto damaged = contentsOf(path);
        TestEnvironment::clearLogLines();

        {
            auto suite = PreferencesSuite::open(path);
            ASSERT_TRUE(suite);
            EXPECT_TRUE(suite->keys().empty());
            EXPECT_TRUE(suite->setString("after", "kept"));
        }
        auto aside = keptAside(folder);
        std::erase_if(
            aside, [](const auto& path) { return path.string().ends_with("-wal") || path.string().ends_with("-shm"); });
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(contentsOf(aside.front()), damaged);
        EXPECT_TRUE(aside.front().filename().string().starts_with("suite.sqlite.damaged-"));
        const auto lines = TestEnvironment::logLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.find("kept it as") != std::string::npos; }),
                  1);

        const auto keptAsideBefore = keptAside(folder).size();
        // The next start finds the fresh file sound and the save made after the damage.
        auto reopened = PreferencesSuite::open(path);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(reopened->string("after"), "kept");
        EXPECT_EQ(keptAside(folder).size(), keptAsideBefore);
    }
}

TEST_F(PreferencesTest, TheWriteAheadLogGoesAsideWithItsDatabase) {
    const auto path = file();
    std::ofstream(path) << std::string(4096, 'x');
    std::ofstream(path + "-wal") << "log";
    std::ofstream(path + "-shm") << "index";
    ASSERT_TRUE(PreferencesSuite::open(path));
    const auto aside = keptAside(env.root());
    ASSERT_EQ(aside.size(), 3u);
    EXPECT_EQ(contentsOf(aside[0]), std::string(4096, 'x'));
    // SQLite rebuilds the shared-memory index; the log is what holds data.
    EXPECT_EQ(aside[1].string(), aside[0].string() + "-shm");
    EXPECT_EQ(aside[2].string(), aside[0].string() + "-wal");
    EXPECT_EQ(contentsOf(aside[2]), "log");
}

TEST_F(PreferencesTest, StandardAndSharedSuitesLiveInTheirFoldersAndAreHandedOutOnce) {
    auto standard = PreferencesSuite::standard();
    auto shared = PreferencesSuite::shared();
    ASSERT_NE(standard, nullptr);
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(standard, shared);
    EXPECT_EQ(PreferencesSuite::standard(), standard);
    EXPECT_EQ(PreferencesSuite::shared(), shared);

    int seen = 0;
    shared->changed.connect([&](const std::string&) { ++seen; });
    PreferencesSuite::shared()->setString("k", "v");
    EXPECT_EQ(seen, 1);
    standard->setString("s", "standard");

    const auto sharedFile = env.root() / "data/tallimo/group.org.pelmark.tallimo/group.org.pelmark.tallimo.sqlite";
    const auto standardFile = env.root() / "config/tallimo/standard.sqlite";
    EXPECT_EQ(PreferencesSuite::open(sharedFile.string())->string("k"), "v");
    EXPECT_EQ(PreferencesSuite::open(standardFile.string())->string("s"), "standard");
    EXPECT_EQ(std::filesystem::status(sharedFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(PreferencesTest, SimulatedUnopenableSuitesGiveNothingUntilCleared) {
    PreferencesSuite::simulateUnopenableForTesting(true, false);
    EXPECT_EQ(PreferencesSuite::standard(), nullptr);
    EXPECT_NE(PreferencesSuite::shared(), nullptr);
    PreferencesSuite::simulateUnopenableForTesting(false, true);
    EXPECT_NE(PreferencesSuite::standard(), nullptr);
    EXPECT_EQ(PreferencesSuite::shared(), nullptr);
    PreferencesSuite::simulateUnopenableForTesting(false, false);
    EXPECT_NE(PreferencesSuite::shared(), nullptr);

    Container::simulateMissingContainerForTesting(true);
    EXPECT_EQ(PreferencesSuite::shared(), nullptr);
}

// Another connection's commit costs a watcher what it changed: a key written, a large value, a
// removal are each announced alone and read alone, not the whole suite again; a key the program
// ignores is neither read nor announced; and a connection that only reads announces nothing.
TEST_F(PreferencesTest, AWatcherReadsAgainOnlyWhatAnotherConnectionChanged) {
    {
        auto seed = openSuite();
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(seed->setString("key-" + std::to_string(i), "value"));
    }
    auto watched = PreferencesSuite::open(file(), [](std::string_view key) { return key.starts_with("ignored."); });
    ASSERT_TRUE(watched);
    std::mutex mutex;
    std::condition_variable announcedSome;
    std::vector<std::string> announced;
    auto listening = watched->changed.connectScoped([&](const std::string& key) {
        std::lock_guard lock(mutex);
        announced.push_back(key);
        announcedSome.notify_all();
    });
    auto other = openSuite();
    const struct {
        const char* name;
        std::function<void()> commit;
        std::vector<std::string> expected;
        std::uint64_t rowsRead;
    } cases[] = {
        {"a key written", [&] { other->setString("key-42", "new"); }, {"key-42"}, 1},
        {"a large value", [&] { other->setData("large", std::string(1024 * 1024, 'L')); }, {"large"}, 1},
        {"a removal", [&] { other->remove("key-7"); }, {"key-7"}, 0},
        {"a key ignored, then one read",
         [&] {
             other->setData("ignored.document", std::string(512 * 1024, 'D'));
             other->setString("key-1", "new");
         },
         {"key-1"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            announced.clear();
        }
        const auto before = PreferencesSuite::rowsReloadedForTesting();
        c.commit();
        std::unique_lock lock(mutex);
        ASSERT_TRUE(announcedSome.wait_for(lock, kHangGuard, [&] {
            return std::find(announced.begin(), announced.end(), c.expected.back()) != announced.end();
        }));
        EXPECT_EQ(announced, c.expected);
        EXPECT_EQ(PreferencesSuite::rowsReloadedForTesting() - before, c.rowsRead);
    }
    EXPECT_EQ(watched->string("key-42"), "new");
    EXPECT_FALSE(watched->value("key-7"));
    EXPECT_EQ(watched->data("large")->size(), 1024u * 1024u);
    EXPECT_FALSE(watched->value("ignored.document")) << "an ignored key is not kept";

    // Reads of the other connection change nothing: the next commit is the only one announced.
    {
        std::lock_guard lock(mutex);
        announced.clear();
    }
    auto reader = openSuite();
    EXPECT_EQ(reader->string("key-42"), "new");
    reader.reset();
    other->setString("key-2", "new");
    std::unique_lock lock(mutex);
    ASSERT_TRUE(announcedSome.wait_for(lock, kHangGuard, [&] { return !announced.empty(); }));
    EXPECT_EQ(announced, (std::vector<std::string>{"key-2"}));
}

// A key read on demand (a large value a program reads now and then, off the GUI thread) is never
// kept in memory: a read takes it from the file, what another connection stores there is announced
// without being read, and what stands for it (valueIdentity) stays while it is unchanged and is
// another once it changed, whoever changed it.
TEST_F(PreferencesTest, AKeyReadOnDemandIsReadFromTheFileWhenAskedAndNeverKept) {
    const std::string large(1024 * 1024, 'L');
    auto other = openSuite();
    ASSERT_TRUE(other->setData("library", large));
    ASSERT_TRUE(other->setData("kept", "bytes"));
    auto suite = PreferencesSuite::open(file(), {}, [](std::string_view key) { return key == "library"; });
    ASSERT_TRUE(suite);
    std::mutex mutex;
    std::condition_variable announcedSome;
    std::vector<std::string> announced;
    auto listening = suite->changed.connectScoped([&](const std::string& key) {
        std::lock_guard lock(mutex);
        announced.push_back(key);
        announcedSome.notify_all();
    });

    // What a reader is handed is its own: the suite holds none of it once the reader lets go,
    // whereas a value kept in memory stays held.
    const auto readAndLetGo = [&] {
        const std::weak_ptr<const Bytes> bytes = suite->sharedData("library");
        EXPECT_TRUE(bytes.expired()) << "the suite kept the bytes of a value read on demand";
    };
    const std::weak_ptr<const Bytes> keptBytes = suite->sharedData("kept");
    EXPECT_FALSE(keptBytes.expired()) << "a value not read on demand is kept";
    EXPECT_EQ(suite->data("library"), large);
    EXPECT_TRUE(suite->value("library") == data(large));
    EXPECT_EQ(suite->keys(), (std::vector<std::string>{"kept", "library"}));
    readAndLetGo();
    const auto identity = suite->valueIdentity("library");
    ASSERT_TRUE(identity);
    EXPECT_EQ(suite->valueIdentity("library"), identity) << "unchanged, it stands for the same value";

    const struct {
        const char* name;
        std::function<void()> change;
        std::optional<Bytes> after;
        bool announced;  // another connection's change, which the watcher announces
    } cases[] = {
        {"another connection stores it", [&] { ASSERT_TRUE(other->setData("library", large + "more")); },
         large + "more", true},
        {"another connection stores the same bytes again",
         [&] { ASSERT_TRUE(other->setData("library", large + "more")); }, large + "more", true},
        {"another connection removes it", [&] { ASSERT_TRUE(other->remove("library")); }, std::nullopt, true},
        {"another connection stores it anew", [&] { ASSERT_TRUE(other->setData("library", large)); }, large, true},
        // Last: the other object's watcher reads this store.
        {"this object stores it", [&] { ASSERT_TRUE(suite->setData("library", "ours")); }, "ours", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            announced.clear();
        }
        const auto before = suite->valueIdentity("library");
        const auto rowsBefore = PreferencesSuite::rowsReloadedForTesting();
        c.change();
        if (c.announced) {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(announcedSome.wait_for(lock, kHangGuard, [&] { return !announced.empty(); }));
            EXPECT_EQ(announced, (std::vector<std::string>{"library"}));
            EXPECT_EQ(PreferencesSuite::rowsReloadedForTesting(), rowsBefore) << "the watcher read the value";
        }
        const auto after = suite->valueIdentity("library");
        EXPECT_EQ(after == nullptr, !c.after);
        EXPECT_NE(after, before) << "a changed value still stands for the one before";
        EXPECT_EQ(suite->data("library"), c.after);
        const auto keys = suite->keys();
        EXPECT_EQ(std::find(keys.begin(), keys.end(), "library") != keys.end(), c.after.has_value());
        if (c.after) readAndLetGo();
    }
    EXPECT_EQ(openSuite()->data("library"), "ours") << "the file holds what was read";

    // A read never waits for a store of the suite's own, which holds its connection (here, until
    // the test lets it go; a store may wait seconds for another program's lock).
    std::promise<void> entered, release;
    auto storing = std::async(std::launch::async, [&] {
        return suite->transaction([&](PreferencesSuite& inside) {
            inside.setString("kept", "while reading");
            entered.set_value();
            release.get_future().wait();
        });
    });
    ASSERT_EQ(entered.get_future().wait_for(kHangGuard), std::future_status::ready);
    auto reading = std::async(std::launch::async, [&] { return suite->data("library"); });
    const bool readMeanwhile = reading.wait_for(kHangGuard) == std::future_status::ready;
    release.set_value();
    EXPECT_TRUE(readMeanwhile) << "the read waited for the store";
    EXPECT_EQ(reading.get(), "ours");
    EXPECT_TRUE(storing.get());
}

TEST_F(PreferencesTest, AnotherProcessSeesWritesAnnouncedAndViceVersa) {
    if (childPart() == "other") {
        ASSERT_TRUE(testing::readByte(kFromParent));
        auto suite = PreferencesSuite::open(std::getenv(kFileVariable));
        ASSERT_TRUE(suite);
        ASSERT_EQ(suite->string("from parent"), "hello");
        AwaitedChange again(*suite, "from parent", [&] { return suite->string("from parent") == "again"; });
        ASSERT_TRUE(suite->setString("from child", "hi"));
        ASSERT_EQ(write(kToParent, "x", 1), 1);
        // The parent's second write reaches the open suite's memory, announced.
        ASSERT_TRUE(testing::readByte(kFromParent));
        EXPECT_TRUE(again.arrived());
        return;
    }
    Pipe toChild, toParent;
    ASSERT_TRUE(toChild.made() && toParent.made());
    const pid_t child = startChild("other", file(), {toChild.readEnd(), toParent.writeEnd()});
    ASSERT_GT(child, 0);
    toChild.handed(toChild.readEnd());
    toParent.handed(toParent.writeEnd());

    auto suite = openSuite();
    // Reads are served from memory: the child's store reaches this object through its watcher.
    AwaitedChange childStored(*suite, "from child", [&] { return suite->string("from child") == "hi"; });
    ASSERT_TRUE(suite->setString("from parent", "hello"));
    ASSERT_EQ(write(toChild.writeEnd(), "x", 1), 1);
    // A child that failed before it answered has closed its end: the read ends.
    ASSERT_TRUE(testing::readByte(toParent.readEnd())) << "the other process did not store";
    ASSERT_TRUE(childStored.arrived()) << "the other process's store was never seen";
    EXPECT_EQ(suite->keys(), (std::vector<std::string>{"from child", "from parent"}));
    ASSERT_TRUE(suite->setString("from parent", "again"));
    ASSERT_EQ(write(toChild.writeEnd(), "x", 1), 1);
    EXPECT_EQ(waitForExit(child), 0);
}

// The GUI thread never runs a statement: everything it asks of a suite is served from memory or
// handed to the writer, and a statement that still ran there ends a test program.
TEST_F(PreferencesTest, TheGuiThreadRunsNoStatementAndATestProgramDiesWhenOneDoes) {
    // In a process of its own, so the mark and its end of the process stay there.
    if (childPart() == "gui") {
        // Opened before the mark, as the application opens its suites on a thread of its own first.
        BackgroundWriter writer;
        auto suite = PreferencesSuite::open(std::getenv(kFileVariable));
        ASSERT_TRUE(suite);
        markGuiThread(true);
        suite->writeBehind(writer);
        EXPECT_EQ(suite->string("stored"), "before");
        EXPECT_TRUE(suite->sharedData("large"));
        ASSERT_TRUE(suite->setString("stored", "after"));
        ASSERT_TRUE(suite->remove("large"));
        suite->transactionLater({{"later", PreferenceValue{true}}},
                                [](PreferencesSuite& inside) { inside.setBoolean("later", true); });
        EXPECT_EQ(suite->keys(), (std::vector<std::string>{"later", "stored"}));
        suite->flush();
        EXPECT_EQ(suite->string("stored"), "after");
        EXPECT_EQ(suite->boolean("later"), true);
        EXPECT_FALSE(suite->value("large"));
        return;
    }
    if (childPart() == "opener") {
        // Opening reads the whole file: on the GUI thread it must end the program.
        markGuiThread(true);
        auto suite = PreferencesSuite::open(std::getenv(kFileVariable));
        return;
    }
    if (childPart() == "reader") {
        // A value read on demand is read from the file: on the GUI thread that must end the program.
        auto suite =
            PreferencesSuite::open(std::getenv(kFileVariable), {}, [](std::string_view key) { return key == "large"; });
        ASSERT_TRUE(suite);
        markGuiThread(true);
        suite->sharedData("large");
        return;
    }
    if (childPart() == "offender") {
        BackgroundWriter writer;
        auto suite = PreferencesSuite::open(std::getenv(kFileVariable));
        ASSERT_TRUE(suite);
        suite->writeBehind(writer);
        // The writer's thread stores directly: marked as the GUI thread, its store must end it.
        writer.post([&] {
            markGuiThread(true);
            suite->setString("stored", "from the GUI thread");
        });
        writer.drain();
        return;
    }

    const std::string path = file();
    {
        auto seed = openSuite();
        ASSERT_TRUE(seed->setString("stored", "before"));
        ASSERT_TRUE(seed->setData("large", std::string(600 * 1024, 'L')));
    }
    const pid_t gui = startChild("gui", path);
    ASSERT_GT(gui, 0);
    EXPECT_EQ(waitForExit(gui), 0) << "a statement ran on the GUI thread, or a read or write went wrong";
    EXPECT_EQ(openSuite()->string("stored"), "after");

    ASSERT_TRUE(openSuite()->setData("large", std::string(600 * 1024, 'L')));
    for (const char* part : {"offender", "opener", "reader"}) {
        SCOPED_TRACE(part);
        const pid_t offender = startChild(part, path);
        ASSERT_GT(offender, 0);
        const auto status = testing::waitForProcess(offender, testing::kProgramHangGuard);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT)
            << "a statement on the GUI thread went unnoticed";
    }
}

TEST_F(PreferencesTest, ConcurrentProcessesLoseNoWrites) {
    constexpr int kRounds = 150;
    if (const auto name = childPart()) {
        // Both processes create and open the file at the same time, once the parent lets them go.
        ASSERT_TRUE(testing::readByte(kFromParent));
        auto suite = PreferencesSuite::open(std::getenv(kFileVariable));
        ASSERT_TRUE(suite);
        for (int i = 0; i < kRounds; ++i) {
            const bool committed = suite->transaction([](PreferencesSuite& inside) {
                inside.setInteger("counter", inside.integer("counter").value_or(0) + 1);
            });
            ASSERT_TRUE(committed);
            ASSERT_TRUE(suite->setInteger(*name + "." + std::to_string(i), i));
        }
        return;
    }
    const std::string path = file();
    Pipe gate;
    ASSERT_TRUE(gate.made());
    const pid_t first = startChild("first", path, {gate.readEnd()});
    const pid_t second = startChild("second", path, {gate.readEnd()});
    gate.handed(gate.readEnd());
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_EQ(write(gate.writeEnd(), "go", 2), 2);
    EXPECT_EQ(waitForExit(first), 0);
    EXPECT_EQ(waitForExit(second), 0);

    auto suite = openSuite();
    EXPECT_EQ(suite->integer("counter"), 2 * kRounds);
    EXPECT_EQ(suite->keys().size(), 1u + 2 * kRounds);
}

}  // namespace
}  // namespace tallimo
