// What a suite that writes behind owes while the disk refuses: the order it lands in, what it keeps
// of the stores owed meanwhile, the user's changes it carries and what it says in the log. Real
// SQLite files; the disk's refusal is SQLite's own (a file system stand-in that fails every write,
// or a page cap).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Preferences.h"
#include "core/platform/UserChanges.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HangGuard.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WriteAheadLog.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using testing::FailingDisk;
using testing::FakeClock;
using testing::PageCap;
using testing::TestEnvironment;
using Rows = std::map<std::string, std::string>;

std::string bytesOfFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The rows of the SQLite file `file` (each value as its bytes), read through SQLite's own file
// system: the stand-in that fails writes may be armed meanwhile.
Rows rowsOf(const fs::path& file) {
    Rows rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, "unix") == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT key, CAST(value AS BLOB) FROM preferences", -1, &statement, nullptr) ==
            SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 1));
            rows[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
                std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Every state the file went through since its write-ahead log was last folded, in order: the rows
// after each commit in the log, read from a copy of the file whose log is cut after that commit (a
// reader of the file at that moment saw exactly those).
std::vector<Rows> committedStates(const fs::path& file, const fs::path& scratch) {
    const std::string log = bytesOfFile(file.string() + "-wal");
    std::vector<Rows> states;
    if (log.size() < 32) return states;
    const auto word = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(log[at])) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(log[at + 1])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(log[at + 2])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(log[at + 3]));
    };
    const std::size_t frame = 24 + word(8);
    const fs::path copy = scratch / "state.sqlite";
    for (std::size_t end = 32 + frame; end <= log.size(); end += frame) {
        const std::size_t header = end - frame;
        // A frame of this log (its salts), and the last of a commit (the size of the file after it).
        if (log.compare(header + 8, 8, log, 16, 8) != 0) break;
        if (word(header + 4) == 0) continue;
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        fs::remove(copy.string() + "-shm");
        std::ofstream(copy.string() + "-wal", std::ios::binary | std::ios::trunc) << log.substr(0, end);
        states.push_back(rowsOf(copy));
    }
    return states;
}

class PreferencesOwedTest : public ::testing::Test {
public:
    fs::path file(const std::string& name) const { return env.root() / name; }
    // A suite writing behind on this test's writer and clock.
    std::shared_ptr<PreferencesSuite> openBehind(const std::string& name) {
        auto suite = PreferencesSuite::open(file(name).string());
        if (!suite) throw std::runtime_error("cannot open " + name);
        suite->writeBehind(writer, clock);
        return suite;
    }
    // Runs `work` on the writer's own thread and waits for it.
    void onWriter(const std::function<void()>& work) {
        std::promise<void> done;
        writer.post([&] {
            work();
            done.set_value();
        });
        ASSERT_TRUE(testing::readyWithinHangGuard(done.get_future())) << "hang guard: the writer never ran it";
    }

    TestEnvironment env;
    // Outlive the suites opened through them.
    std::optional<FailingDisk> disk{std::in_place};
    std::optional<PageCap> cap;
    FakeClock clock;
    BackgroundWriter writer;
};

// The owed order: whatever was stored while the disk refused lands with the latest value of each key
// last, a store's values never without each other, and a write made on the writer's own thread takes
// its turn behind the stores owed before it (a transaction there waits behind them and is refused
// with them). Each row starts with a first store the page cap refuses (too large); what follows is
// small, so the file would take it on its own.
TEST_F(PreferencesOwedTest, OwedStoresLandInTheOrderMadeWithTheirTransactionsWhole) {
    const std::string large(600 * 1024, 'L');
    struct Case {
        const char* name;
        std::function<void(PreferencesOwedTest&, PreferencesSuite&)> storeWhileRefused;
        Rows landed;
        // Holds for every state the file went through.
        std::function<bool(const Rows&)> whole;
    };
    const auto valueOf = [](const Rows& rows, const std::string& key) {
        const auto found = rows.find(key);
        return found == rows.end() ? std::string("(none)") : found->second;
    };
    const Case cases[] = {
        {"a key stored twice",
         [&](PreferencesOwedTest&, PreferencesSuite& suite) {
             suite.setData("k", large);
             suite.setString("k", "later");
         },
         {{"k", "later"}},
         [&](const Rows& rows) { return valueOf(rows, "k") == "later"; }},
        {"a transaction, then a later value of one of its keys",
         [&](PreferencesOwedTest&, PreferencesSuite& suite) {
             suite.transactionLater(
                 {{"a", PreferenceValue{PreferenceValue::Data{large}}}, {"b", PreferenceValue{std::string("with a")}}},
                 [](PreferencesSuite& inside, const PublishedPreferences& values) {
                     for (const auto& [key, value] : values) inside.set(key, *value);
                 });
             suite.setString("a", "later");
         },
         {{"a", "later"}, {"b", "with a"}},
         [&](const Rows& rows) { return valueOf(rows, "a") == "later" && valueOf(rows, "b") == "with a"; }},
        {"a write and a transaction made on the writer's own thread",
         [&](PreferencesOwedTest& test, PreferencesSuite& suite) {
             suite.setData("k", large);
             test.onWriter([&] {
                 EXPECT_FALSE(suite.transaction([](PreferencesSuite& inside) { inside.setString("t", "overtook"); }))
                     << "a transaction on the writer is refused behind what is owed";
                 suite.setString("k", "from the writer");
             });
         },
         {{"k", "from the writer"}},
         [&](const Rows& rows) { return valueOf(rows, "k") == "from the writer" && !rows.contains("t"); }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "order-" + std::to_string(++round) + ".sqlite";
        disk.reset();
        cap.emplace(16);
        auto suite = openBehind(name);
        suite->setString("before", "stored");
        suite->flush();
        ASSERT_TRUE(testing::foldWriteAheadLog(file(name).string()));

        c.storeWhileRefused(*this, *suite);
        suite->flush();
        cap->lift();
        suite->retryOwed();
        suite->flush();

        EXPECT_EQ(suite->owed(), std::nullopt);
        auto expected = c.landed;
        expected.emplace("before", "stored");
        EXPECT_EQ(rowsOf(file(name)), expected);
        const auto states = committedStates(file(name), env.root());
        ASSERT_FALSE(states.empty()) << "nothing landed";
        for (const auto& state : states) {
            std::string shown;
            for (const auto& [key, value] : state) shown += " " + key + "=" + value.substr(0, 20);
            EXPECT_TRUE(c.whole(state)) << "a state with an older value or half a store landed:" << shown;
        }
        suite.reset();
        cap.reset();
    }
}

// However often a key is stored while the disk refuses, the suite holds one copy of it: the owed
// changes are the keys, their bytes the latest values', and what an earlier store held goes (a
// published value, a lent source). The latest values land once there is room.
TEST_F(PreferencesOwedTest, AKeyStoredAgainAndAgainWhileRefusedIsHeldOnce) {
    auto suite = openBehind("held.sqlite");
    disk->failWrites(SQLITE_FULL, ENOSPC);
    const auto document = [](int round) { return std::string(100 * 1024, static_cast<char>('a' + round % 26)); };
    suite->setData("document", document(0));
    std::weak_ptr<const Bytes> firstDocument = suite->sharedData("document");
    ASSERT_FALSE(firstDocument.expired());
    const auto lend = [](std::string text) {
        auto held = std::make_shared<const std::string>(std::move(text));
        return std::make_shared<const PreferencesSuite::DataSource>(PreferencesSuite::DataSource{
            held->size(), [held](const PreferencesSuite::DataSink& sink) { sink(*held); }});
    };
    std::weak_ptr<const PreferencesSuite::DataSource> firstSource;
    onWriter([&] {
        auto source = lend("first lent");
        firstSource = source;
        EXPECT_TRUE(suite->setDataLent("lent", std::move(source)));
    });
    for (int round = 1; round <= 200; ++round) {
        suite->setData("document", document(round));
        suite->setInteger("count", round);
        if (round % 50 == 0) suite->retryOwed();
    }
    onWriter([&] { EXPECT_TRUE(suite->setDataLent("lent", lend("latest lent"))); });
    suite->flush();

    const auto owed = suite->owed();
    ASSERT_TRUE(owed);
    EXPECT_EQ(owed->changes, 3u);
    EXPECT_EQ(owed->bytes, document(200).size() + sizeof(std::int64_t) + std::string("latest lent").size());
    EXPECT_TRUE(firstDocument.expired()) << "the first store's copy is still held";
    EXPECT_TRUE(firstSource.expired()) << "the first lent source is still held";
    EXPECT_EQ(suite->data("document"), document(200));
    EXPECT_EQ(suite->integer("count"), 200);
    EXPECT_EQ(suite->data("lent"), "latest lent");

    disk->heal();
    suite->retryOwed();
    suite->flush();
    EXPECT_EQ(suite->owed(), std::nullopt);
    const auto rows = rowsOf(file("held.sqlite"));
    EXPECT_EQ(rows.at("document"), document(200));
    EXPECT_EQ(rows.at("lent"), "latest lent");
    EXPECT_EQ(suite->integer("count"), 200);
}

// A store carries the user's change it was made in until it lands: refused, the change stays
// unsaved; collapsed into a later store of the same key, that store carries both; landed, both are
// saved; dropped as invalid, its change goes with it. The body runs with the change, so what it
// queues in turn belongs to it too.
TEST_F(PreferencesOwedTest, AStoreCarriesTheUsersChangesUntilItLands) {
    auto suite = openBehind("changes.sqlite");
    const auto before = UserChanges::unsaved();
    disk->failWrites(SQLITE_FULL, ENOSPC);
    UserChanges::Carried seenInBody;
    {
        const UserChanges::Scope rename;
        suite->transactionLater({{"name", PreferenceValue{std::string("First")}}},
                                [&](PreferencesSuite& inside, const PublishedPreferences& values) {
                                    seenInBody = UserChanges::current();
                                    inside.set("name", *values.at("name"));
                                });
    }
    suite->flush();
    EXPECT_EQ(UserChanges::unsaved(), before + 1) << "a refused store keeps its change unsaved";
    EXPECT_EQ(seenInBody.size(), 1u) << "the body runs with its change";
    seenInBody.clear();
    {
        const UserChanges::Scope renameAgain;
        suite->setString("name", "Second");
    }
    suite->flush();
    ASSERT_TRUE(suite->owed());
    EXPECT_EQ(suite->owed()->changes, 1u) << "the two stores of one key collapsed";
    EXPECT_EQ(UserChanges::unsaved(), before + 2) << "the collapsed store carries both changes";
    {
        const UserChanges::Scope invalid;
        suite->transactionLater({{"other", PreferenceValue{std::string("x")}}},
                                [](PreferencesSuite&) { throw std::runtime_error("invalid"); });
    }
    suite->flush();
    EXPECT_EQ(UserChanges::unsaved(), before + 2) << "an invalid store's change is dropped with it";

    disk->heal();
    suite->retryOwed();
    suite->flush();
    EXPECT_EQ(suite->owed(), std::nullopt);
    EXPECT_EQ(UserChanges::unsaved(), before);
    EXPECT_EQ(rowsOf(file("changes.sqlite")).at("name"), "Second");
}

// A disk that refuses for minutes under a stream of stores says why once a minute, with how often it
// refused meanwhile, and once that it stored what was owed; the minute is the suite's clock's.
TEST_F(PreferencesOwedTest, TheLogSaysACauseOfRefusalsOnceAMinute) {
    auto suite = openBehind("log.sqlite");
    const auto lines = [](const std::string& text) {
        const auto all = TestEnvironment::logLines();
        return std::count_if(all.begin(), all.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    TestEnvironment::clearLogLines();
    disk->failWrites(SQLITE_FULL, ENOSPC);
    const auto storeAndRetry = [&](int times) {
        for (int i = 0; i < times; ++i) {
            suite->setInteger("n", i);
            suite->retryOwed();
            EXPECT_FALSE(suite->transaction([](PreferencesSuite& inside) { inside.setString("t", "x"); }));
        }
        suite->flush();
    };
    storeAndRetry(40);
    EXPECT_EQ(lines("could not be stored"), 1);
    clock.advance(59);
    storeAndRetry(40);
    EXPECT_EQ(lines("could not be stored"), 1) << "said again within the minute";
    clock.advance(2);
    storeAndRetry(1);
    EXPECT_EQ(lines("could not be stored"), 2);
    EXPECT_EQ(lines("more times since it was last said"), 1);

    disk->heal();
    suite->retryOwed();
    suite->flush();
    EXPECT_EQ(suite->owed(), std::nullopt);
    EXPECT_EQ(lines("are stored"), 1);
    EXPECT_EQ(lines("could not be stored"), 2);
    EXPECT_EQ(TestEnvironment::logLines().size(), 3u) << "no line of a statement's own";
}

}  // namespace
}  // namespace tallimo
