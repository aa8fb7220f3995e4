#include "ui/app/SingleInstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include "tests/support/QtTestApplication.h"

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tallimo {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A widget application, because other tests of this program build windows in the same process.
        testing::ensureQtApplication("test_ui_app");
    }

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        serverName = folder.filePath("tallimo-test");
    }

    // The client blocks, so it runs on its own thread while this one serves the event loop.
    std::optional<QByteArray> sendFromAnotherThread(const QByteArray& line) {
        auto answer =
            std::async(std::launch::async, [this, line] { return SingleInstance::send(serverName, line, 3000); });
        const QDeadlineTimer deadline(5000);
        while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
        return answer.get();
    }

    // A Unix socket bound at the server name, as an instance leaves or holds it; -1 when that fails.
    int socketAtServerName() const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = serverName.toStdString();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || path.size() >= sizeof address.sun_path) return -1;
        std::copy(path.begin(), path.end(), address.sun_path);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Records what the running instance announces.
    void observe(SingleInstance& instance) {
        QObject::connect(&instance, &SingleInstance::activationRequested, [this] { ++activations; });
        QObject::connect(&instance, &SingleInstance::deepLinkReceived,
                         [this](const DeepLink& link) { links.push_back(link); });
    }

    QTemporaryDir folder;
    QString serverName;
    int activations = 0;
    std::vector<DeepLink> links;
};

TEST_F(SingleInstanceTest, ForwardsActivationAndDeepLinksToTheRunningInstance) {
    SingleInstance running(serverName);
    observe(running);
    ASSERT_TRUE(running.listen());

    EXPECT_EQ(sendFromAnotherThread("activate"), QByteArray("ok"));
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(links.empty());

    EXPECT_EQ(sendFromAnotherThread("tallimo://provider/codex"), QByteArray("ok"));
    EXPECT_EQ(sendFromAnotherThread("tallimo://connection/e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), QByteArray("ok"));
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0], DeepLink{UsageProvider::codex});
    EXPECT_EQ(links[1], DeepLink{*Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")});
    EXPECT_EQ(activations, 1);
}

TEST_F(SingleInstanceTest, RejectsEveryOtherMessage) {
    SingleInstance running(serverName);
    observe(running);
    ASSERT_TRUE(running.listen());

    for (const QByteArray& line : {QByteArray("quit"), QByteArray("ACTIVATE"), QByteArray("activate\r"), QByteArray(),
                                   QByteArray("activate now"), QByteArray("tallimo://settings/codex"),
                                   QByteArray("tallimo://provider/codex?x=1"), QByteArray("file:///etc/passwd"),
                                   QByteArray("tallimo://provider/codex\0", 25)}) {
        EXPECT_EQ(sendFromAnotherThread(line), QByteArray("no")) << line.toStdString();
    }
    // A line longer than the limit is never taken, whether the instance refuses it or cuts it off.
    EXPECT_NE(sendFromAnotherThread(QByteArray(4096, 'a')), QByteArray("ok"));
    EXPECT_NE(sendFromAnotherThread("tallimo://provider/codex" + QByteArray(2048, ' ')), QByteArray("ok"));
    EXPECT_EQ(activations, 0);
    EXPECT_TRUE(links.empty());

    // The instance still serves well-formed requests afterwards.
    EXPECT_EQ(sendFromAnotherThread("activate"), QByteArray("ok"));
    EXPECT_EQ(activations, 1);
}

TEST_F(SingleInstanceTest, BecomesPrimaryOverASocketLeftByADeadInstance) {
    // A bound socket whose process is gone: the file stays, nobody accepts.
    const int fd = socketAtServerName();
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(serverName));

    SingleInstance first(serverName);
    observe(first);
    EXPECT_EQ(first.start("activate", 1000), SingleInstance::Role::primary);
    EXPECT_EQ(activations, 0);  // its own start does not signal itself

    EXPECT_EQ(sendFromAnotherThread("activate"), QByteArray("ok"));
    EXPECT_EQ(activations, 1);

    // A later start from another thread is forwarded, not made primary.
    SingleInstance::Role secondRole = SingleInstance::Role::alone;
    auto second = std::async(std::launch::async, [this, &secondRole] {
        SingleInstance later(serverName);
        secondRole = later.start("tallimo://provider/claude", 3000);
    });
    const QDeadlineTimer deadline(5000);
    while (second.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    second.get();
    QCoreApplication::processEvents();
    EXPECT_EQ(secondRole, SingleInstance::Role::forwarded);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0], DeepLink{UsageProvider::claude});
}

TEST_F(SingleInstanceTest, ABusyInstanceKeepsItsSocket) {
    // Listening but never serving its event loop within the time-out: the line waits in its socket.
    const int busy = socketAtServerName();
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::listen(busy, 4), 0);
    const auto path = serverName.toStdString();
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    SingleInstance later(serverName);
    EXPECT_EQ(later.start("activate", 300), SingleInstance::Role::unanswered);
    // The busy instance's socket is still the one at the name, and the line waits there for it.
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    const int waiting = ::accept(busy, nullptr, nullptr);
    ASSERT_GE(waiting, 0);
    char line[16] = {};
    EXPECT_EQ(::recv(waiting, line, sizeof line - 1, MSG_DONTWAIT), 9);
    EXPECT_STREQ(line, "activate\n");
    ::close(waiting);
    ::close(busy);
}

// From the moment a quit begins the instance takes no request: a start already queued at its socket
// is dropped unread. But it owns the data until it has gone: a later start waits for it rather than
// read what it is still storing, and becomes the instance once it has ended.
TEST_F(SingleInstanceTest, AQuittingInstanceTakesNoMoreStartsAndOwnsTheDataUntilItHasGone) {
    auto first = std::make_unique<SingleInstance>(serverName);
    ASSERT_EQ(first->start("activate", 1000), SingleInstance::Role::primary);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = serverName.toStdString();
    std::copy(path.begin(), path.end(), address.sun_path);
    const int queued = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(queued, "activate\n", 9, MSG_NOSIGNAL), 9);

    first->stopListening();
    char answer[16];
    EXPECT_EQ(::recv(queued, answer, sizeof answer, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
    ::close(queued);

    SingleInstance second(serverName);
    EXPECT_EQ(second.start("activate", 1000), SingleInstance::Role::waiting);
    bool claimed = false;
    ClaimWait wait(second, "activate");
    QObject::connect(&wait, &ClaimWait::claimed, [&] { claimed = true; });
    QObject::connect(&wait, &ClaimWait::handedOver, [&] { ADD_FAILURE() << "handed over to a quitting instance"; });
    first.reset();
    ASSERT_TRUE(testing::processEventsUntil([&] { return claimed; })) << "the claim was not taken once the owner went";
    EXPECT_TRUE(QFile::exists(serverName));
    EXPECT_EQ(sendFromAnotherThread("activate"), QByteArray("ok"));
}

// A start that found the claim taken by another start, one about to listen, hands its request over
// as soon as that one listens; and a claim is the kernel's, free again the moment its holder goes.
TEST_F(SingleInstanceTest, AWaitingStartHandsOverOnceTheOwnerListensAndClaimsOnceItHasGone) {
    const auto claimPath = (serverName + ".lock").toStdString();
    const int other = ::open(claimPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    {
        SingleInstance later(serverName);
        ASSERT_EQ(later.start("activate", 300), SingleInstance::Role::waiting);
        std::optional<SingleInstance::Role> handed;
        ClaimWait wait(later, "tallimo://provider/claude");
        QObject::connect(&wait, &ClaimWait::handedOver, [&](SingleInstance::Role role) { handed = role; });
        // The owner starts listening (its claim is the descriptor above).
        SingleInstance owner(serverName);
        observe(owner);
        ASSERT_TRUE(owner.listen());
        ASSERT_TRUE(testing::processEventsUntil([&] { return handed.has_value() && !links.empty(); }));
        EXPECT_EQ(*handed, SingleInstance::Role::forwarded);
        EXPECT_EQ(links.front().url(), "tallimo://provider/claude");
    }

    SingleInstance next(serverName);
    ASSERT_EQ(next.start("activate", 300), SingleInstance::Role::waiting);
    bool claimed = false;
    ClaimWait wait(next, "activate");
    QObject::connect(&wait, &ClaimWait::claimed, [&] { claimed = true; });
    ::close(other);
    ASSERT_TRUE(testing::processEventsUntil([&] { return claimed; }));
    // Held while it lives: another holder finds it taken.
    const int probe = ::open(claimPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0) << "the running instance does not hold the claim";
    ::close(probe);
}

TEST_F(SingleInstanceTest, NoInstanceMeansNoAnswer) { EXPECT_FALSE(SingleInstance::send(serverName, "activate", 500)); }

TEST(SingleInstanceMessage, ForwardsTheFirstValidDeepLinkAndIgnoresOtherArguments) {
    struct Case {
        QStringList arguments;
        QByteArray expected;
    };
    const Case cases[] = {
        {{}, "activate"},
        {{"--verbose"}, "activate"},
        {{"tallimo://provider/codex"}, "tallimo://provider/codex"},
        {{"TALLIMO://PROVIDER/kimi"}, "tallimo://provider/kimi"},
        {{"tallimo://connection/e621e1f8-c36c-495a-93fc-0c247a3e6e5f"},
         "tallimo://connection/E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
        {{"--x", "tallimo://provider/glm"}, "tallimo://provider/glm"},
        {{"tallimo://provider/unknown"}, "activate"},
        {{"tallimo://"}, "activate"},
        {{"https://example.org/"}, "activate"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SingleInstance::messageForArguments(c.arguments), c.expected) << c.arguments.join(' ').toStdString();
    }
}

}  // namespace
}  // namespace tallimo
