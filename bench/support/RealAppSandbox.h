#pragma once
// A world of their own for the benchmarks that start the real programs: a scratch home and XDG
// folders, a network that holds only a loopback device (a private network namespace, so no request
// can reach beyond this machine whatever a program tries), and the thirteen services answered
// there by an HTTPS stand-in under their own host names (a hosts file and a certificate authority
// of the run, bound over the system's inside the benchmark's own mount table), with one connection
// of each service and its credentials in a keyring on a session bus of the run.
//
// The services' answers are dated from the moment kAnswersStartVariable names: the programs run
// on the real clock, so a benchmark sets it to the present and starts itself again
// (answersDatedFromNow) before anything reads the answers.
//
// Run by an ordinary user, the world is a user namespace that keeps the user's own ids, with a root
// folder of the user's own in its mount table (see isolateNetwork): there, as outside, the programs
// trust what root and the user own, and nothing else.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/LoopbackStandIn.h"
#include "bench/support/SelfSignedIdentity.h"
#include "bench/support/ServiceStandIn.h"
#include "core/fetch/ConnectionSnapshotFetcher.h"
#include "core/fetch/WeeklyResetNotifier.h"
#include "core/platform/Json.h"
#include "core/platform/Keychain.h"
#include "core/platform/Preferences.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/FakeUserNotificationCenter.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/ServiceAnswers.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo::bench {

/// Starts this program again with the services' answers dated from now, once; returns when it is
/// that second start (or the first could not start again).
inline void answersDatedFromNow(char** argv) {
    if (std::getenv(testing::serviceanswers::kAnswersStartVariable) != nullptr) return;
    const std::string now = std::to_string(SystemClock::shared().now().secondsSinceReferenceDate);
    ::setenv(testing::serviceanswers::kAnswersStartVariable, now.c_str(), 1);
    ::execv("/proc/self/exe", argv);
}

/// A fresh folder that becomes the home and every XDG folder of this process and of the programs
/// it starts afterwards; empty when it cannot be made.
inline std::filesystem::path makeScratchHome(const std::string& prefix) {
    namespace fs = std::filesystem;
    auto pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    const fs::path home = pattern;
    for (const char* sub : {"config", "data", "cache", "state", "run"}) fs::create_directories(home / sub);
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    PreferencesSuite::resetForTesting();
    return home;
}

/// Places three usage widgets (small, medium, large), each showing every connection, in the widget
/// host's placements under `home` (a scratch home), as a user who placed them has it.
inline void placeUsageWidgets(const std::filesystem::path& home) {
    const std::filesystem::path placements = home / "config" / "tallimo" / "widgets.json";
    std::filesystem::create_directories(placements.parent_path());
    Json widgets = Json::array();
    int index = 0;
    for (const char* family : {"systemSmall", "systemMedium", "systemLarge"}) {
        widgets.push_back(Json{{"id", "bench-widget-" + std::to_string(++index)},
                               {"kind", "weeklyUsage"},
                               {"family", family},
                               {"x", 20},
                               {"y", 20 + 300 * index},
                               {"configuration", Json::object()}});
    }
    std::ofstream(placements) << Json{{"widgets", widgets}}.dump(2);
}

inline bool writeSmallFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

/// Whether isolateNetwork() succeeded in this process.
inline bool& networkIsolated() {
    static bool isolated = false;
    return isolated;
}

/// What root owns on the way to the programs (their folder and those above it) and among their
/// plug-ins, read outside any namespace: inside a user namespace root is not mapped, so it shows as
/// "nobody", as every other user does.
struct RootOwnedOnTheWay {
    std::set<std::filesystem::path> folders;  // root's
    std::set<std::filesystem::path> plugins;  // the programs' own plug-ins (*.so) root owns
};

inline RootOwnedOnTheWay rootOwnedOnTheWay(const std::filesystem::path& programs) {
    namespace fs = std::filesystem;
    RootOwnedOnTheWay found;
    std::error_code error;
    const fs::path folder = programs.empty() ? fs::path("/") : fs::weakly_canonical(programs, error);
    if (error) return found;
    for (fs::path each = folder;; each = each.parent_path()) {
        struct stat info {};
        // A folder others may write too (a sticky /tmp, which the programs trust as root's): what
        // is made at its top inside the namespace then stays there.
        if (::stat(each.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0) found.folders.insert(each);
        if (each == each.root_path()) break;
    }
    if (programs.empty()) return found;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        struct stat info {};
        if (entry.path().extension() == ".so" && ::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == 0)
            found.plugins.insert(entry.path());
    }
    return found;
}

/// Fills the empty folder `into` with what `real` holds: each entry bound in as it is (a link made
/// again), except the folders and plug-ins `mine` names, which become a folder of this user's own
/// filled the same way and a copy of this user's own. False when something could not be put there.
inline bool mirrorFolder(const std::filesystem::path& real, const std::filesystem::path& into,
                         const RootOwnedOnTheWay& mine) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(real, error)) {
        const fs::path from = entry.path();
        const fs::path to = into / from.filename();
        struct stat info {};
        if (::lstat(from.c_str(), &info) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            fs::create_symlink(fs::read_symlink(from, error), to, error);
            if (error) return false;
        } else if (S_ISDIR(info.st_mode) && mine.folders.count(from)) {
            // Nobody else may write it there, as the programs' loader asks of a folder of the user's.
            if (::mkdir(to.c_str(), 0755) != 0 || ::chmod(to.c_str(), info.st_mode & 0755) != 0 ||
                !mirrorFolder(from, to, mine))
                return false;
        } else if (S_ISREG(info.st_mode) && mine.plugins.count(from)) {
            if (!fs::copy_file(from, to, error) || ::chmod(to.c_str(), 0755) != 0) return false;
        } else {
            // A mount point of the entry's own kind; what is mounted below it comes along.
            const bool folder = S_ISDIR(info.st_mode);
            const int made = folder ? ::mkdir(to.c_str(), 0755) : ::mknod(to.c_str(), S_IFREG | 0644, 0);
            if (made != 0 || ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
                // A socket or a device at the top of a folder is no business of the programs.
                if (folder || S_ISREG(info.st_mode)) return false;
                ::unlink(to.c_str());
            }
        }
    }
    return !error;
}

/// In this process's mount table (a user namespace's, where root is not mapped and what it owns
/// shows as nobody's), puts a root folder of this user's own in place of the system's: it holds every
/// entry of the system's root bound in as it is, but the folders root owns on the way to the
/// programs are folders of the user's own that hold their entries the same way, and the plug-ins
/// root owns there are copies of the user's own. The programs' loader, which trusts only root's
/// and the user's own folders and refuses every folder "nobody" owns, then trusts what it trusts
/// outside, and refuses what anyone else owns as it does outside.
inline bool rootOfTheUsersOwn(const RootOwnedOnTheWay& mine) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path workingFolder = fs::current_path(error);
    // The new root is made in a folder that is bound into it as it is (not one made anew there), so
    // that it can be removed from inside once the new root is in place: the temporary folder, else
    // the runtime folder or home.
    std::vector<fs::path> candidates{fs::temp_directory_path(error)};
    for (const char* variable : {"XDG_RUNTIME_DIR", "HOME"}) {
        if (const char* value = std::getenv(variable); value && *value) candidates.emplace_back(value);
    }
    fs::path place;
    for (const auto& candidate : candidates) {
        if (!candidate.empty() && fs::is_directory(candidate, error) &&
            !mine.folders.count(fs::weakly_canonical(candidate, error))) {
            place = candidate;
            break;
        }
    }
    auto pattern = (place / "tallimo-bench-root-XXXXXX").string();
    if (place.empty() || ::mkdtemp(pattern.data()) == nullptr) return false;
    const fs::path newRoot = pattern;
    const fs::path oldRoot = newRoot / ".system-root";
    if (::mount("tmpfs", newRoot.c_str(), "tmpfs", 0, "mode=0755") != 0 || !mirrorFolder("/", newRoot, mine) ||
        ::mkdir(oldRoot.c_str(), 0700) != 0 || ::syscall(SYS_pivot_root, newRoot.c_str(), oldRoot.c_str()) != 0 ||
        ::chdir("/") != 0) {
        ::umount2(newRoot.c_str(), MNT_DETACH);
        ::rmdir(newRoot.c_str());
        return false;
    }
    const fs::path oldRootNow = fs::path("/") / oldRoot.filename();
    ::umount2(oldRootNow.c_str(), MNT_DETACH);
    ::rmdir(oldRootNow.c_str());
    // The folder the new root was made in holds a copy of it, mounted there: gone, the folder is
    // empty, and goes too.
    ::umount2(newRoot.c_str(), MNT_DETACH);
    ::rmdir(newRoot.c_str());
    if (!workingFolder.empty()) fs::current_path(workingFolder, error);
    return true;
}

/// Moves this process, and every program it starts afterwards, into a network of its own with only
/// a loopback device, and a mount table of its own. Without root, a user namespace that keeps the
/// user's ids holds both, with a root folder of the user's own (rootOfTheUsersOwn) that keeps
/// `programs` and their plug-ins trusted as they are outside. False when the system allows none of
/// it (then nothing was changed that matters).
#ifdef TALLIMO_BINARY_DIR
inline bool isolateNetwork(const std::filesystem::path& programs = TALLIMO_BINARY_DIR) {
#else
inline bool isolateNetwork(const std::filesystem::path& programs = {}) {
#endif
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const RootOwnedOnTheWay rootOwned = uid == 0 ? RootOwnedOnTheWay{} : rootOwnedOnTheWay(programs);
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0) return false;
    if (uid != 0 && (!writeSmallFile("/proc/self/setgroups", "deny") ||
                     !writeSmallFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
                     !writeSmallFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))) {
        return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (uid != 0 && !rootOfTheUsersOwn(rootOwned)) return false;
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(probe, SIOCGIFFLAGS, &loopback) == 0;
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    up = up && ::ioctl(probe, SIOCSIFFLAGS, &loopback) == 0;
    ::close(probe);
    networkIsolated() = up;
    return up;
}

/// A process's memory in MB from /proc/<pid>/smaps_rollup: resident, proportional, and private in
/// two parts: what the process wrote (heap, stacks, relocated data: its own cost) and the clean file
/// pages only it maps (its binary's code, libraries no other running program loaded), which the
/// system may drop and read again at any time.
struct ProcessMemory {
    double residentMb = -1;
    double proportionalMb = -1;
    double privateMb = -1;
    double privateFileMb = -1;
};
inline ProcessMemory processMemory(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    ProcessMemory memory;
    for (std::string line; std::getline(rollup, line);) {
        const auto value = [&](std::size_t skip) { return std::stod(line.substr(skip)) / 1024; };
        if (line.rfind("Rss:", 0) == 0) memory.residentMb = value(4);
        if (line.rfind("Pss:", 0) == 0) memory.proportionalMb = value(4);
        if (line.rfind("Private_Dirty:", 0) == 0) memory.privateMb = value(14);
        if (line.rfind("Private_Clean:", 0) == 0) memory.privateFileMb = value(14);
    }
    return memory;
}

/// Seconds `pid` has spent on a CPU, all its threads, user and system. Read from the process's CPU
/// clock, to the nanosecond and with the threads that have ended; /proc counts only in ticks of
/// 10 ms, as coarse as a settled app's whole idle minute.
inline double processCpuSeconds(pid_t pid) {
    clockid_t clock{};
    timespec spent{};
    if (::clock_getcpuclockid(pid, &clock) == 0 && ::clock_gettime(clock, &spent) == 0)
        return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis: state is the third, utime the 14th.
    const auto end = stat.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::atof(field.c_str());
        if (i == 15) system = std::atof(field.c_str());
    }
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/// Whether `pid` has loaded a library whose path holds `name` (libcurl loads on the first request).
inline bool mapsLibrary(pid_t pid, const std::string& name) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

/// Answers `hosts` over HTTPS on the loopback device with what `services` answers: a hosts file
/// that names them and a certificate authority of the run, bound over the system's in this
/// process's own mount table, and a stand-in on 127.0.0.1:443 that `standIn` stops when it goes.
/// Call it in the isolated network. Empty when all of it stands, else what could not be done.
inline std::string answerHostsOnLoopback(const std::filesystem::path& home, const std::set<std::string>& hosts,
                                         testing::FakeUrlLoader& services, LoopbackStandIn& standIn) {
    namespace fs = std::filesystem;
    // Outside its own network and mount table, the hosts file below would be the machine's.
    if (!networkIsolated()) return "the network is not isolated";
    const auto identity = SelfSignedIdentity::make(hosts);
    const fs::path hostsFile = home / "hosts";
    const fs::path authorities = home / "ca-certificates.crt";
    {
        std::ofstream out(hostsFile);
        out << "127.0.0.1 localhost\n";
        for (const auto& host : hosts) out << "127.0.0.1 " << host << '\n';
        std::ofstream bundle(authorities);
        std::ifstream system("/etc/ssl/certs/ca-certificates.crt");
        bundle << system.rdbuf() << '\n' << identity.certificatePem();
    }
    if (::mount(hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(authorities.c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr) != 0) {
        return "the hosts file or the certificate authorities could not be put in place";
    }
    if (!standIn.start(
            [&identity, &services](int listener) {
                serveServices(listener, identity, services);
                std::_Exit(1);
            },
            256, 443)) {
        return "the stand-in could not listen on 127.0.0.1:443";
    }
    return {};
}

/// The services answered on the loopback device and thirteen connections with credentials in a
/// keyring of the run. Call it in the isolated network, after makeScratchHome. Stops everything it
/// started when it goes.
class AnsweredServices {
public:
    AnsweredServices(const std::filesystem::path& home, const std::string& program) {
        namespace fs = std::filesystem;
        using namespace testing::serviceanswers;
        // Outside its own network and mount table, the hosts file below would be the machine's.
        if (!networkIsolated()) {
            problem_ = "the network is not isolated";
            return;
        }
        // The answers, and the host names a fetch of each service asks (the certificate's names).
        std::set<std::string> hosts;
        {
            testing::TestEnvironment environment;  // the direct pass stores nothing of the run's
            testing::ManualMainQueue queue;
            testing::FakeClock clock{kStart};
            testing::FakeUserNotificationCenter center;
            WeeklyResetNotifier notifier{center, clock, nullptr};
            ConnectionSnapshotFetcher fetcher{environment.services(queue, clock, services_), notifier};
            for (const auto& answer : serviceAnswers()) {
                auto record = connectionOf(answer.provider);
                answer.arrange(record, *services_);
                try {
                    fetcher.fetchSnapshot(record, {});
                } catch (...) {
                }
            }
            for (const auto& request : services_->requests()) {
                const auto start = request.url.find("://") + 3;
                hosts.insert(request.url.substr(start, request.url.find_first_of(":/", start) - start));
            }
            services_->clearRequests();
        }
        problem_ = answerHostsOnLoopback(home, hosts, *services_, standIn_);
        if (!problem_.empty()) return;

        const fs::path socket = home / "run" / "bus";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
        bus_ = testing::startSessionBus(socket);
        keyring_ = testing::startKeyringDaemon("tallimo-bench");
        if (bus_ <= 0 || keyring_ <= 0) {
            problem_ = "no session bus or keyring";
            return;
        }
        // The credentials are written by a process of its own, so a keyring that never answers
        // costs a time-out rather than the whole run.
        const pid_t writer = testing::spawnProcess({program, "--store-credentials"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool stored = false, ended = writer <= 0;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            ended = ::waitpid(writer, &status, WNOHANG) == writer;
            stored = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended) testing::stopProcess(writer);
        if (!stored) problem_ = "the keyring did not take the credentials";
    }
    ~AnsweredServices() {
        testing::stopProcess(keyring_);
        testing::stopProcess(bus_);
    }
    AnsweredServices(const AnsweredServices&) = delete;
    AnsweredServices& operator=(const AnsweredServices&) = delete;

    /// Empty when the services answer and the credentials are stored.
    const std::string& problem() const { return problem_; }

    /// The child that stores the credentials (the benchmark's main runs it for "--store-credentials"):
    /// one connection of each service in the current home's library, with the credentials its
    /// answer needs in the keyring of the current session bus. `prepare` may change each record.
    static int storeCredentials(const std::function<void(AccountConnectionRecord&)>& prepare = {}) {
        useKeychainBackend(makeSecretServiceKeychain());
        testing::FakeUrlLoader unused;  // the answers' routes: the stand-in has its own
        std::vector<AccountConnectionRecord> library;
        try {
            for (const auto& answer : testing::serviceanswers::serviceAnswers()) {
                auto record = testing::serviceanswers::connectionOf(answer.provider);
                record.name = AccountConnectionRecord::providerDisplayName(answer.provider);
                if (prepare) prepare(record);
                answer.arrange(record, unused);
                library.push_back(record);
            }
            tallimo::testing::storeLibrary(library);
            PreferencesSuite::resetForTesting();
            return 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }

    /// How many connections of the library the app has exported a snapshot of (each answered one).
    static int exportedConnections() {
        PreferencesSuite::resetForTesting();
        const auto shared = PreferencesSuite::shared();
        if (!shared) return 0;
        int exported = 0;
        for (const auto& record : AccountConnectionRecord::loadLibrary(AccountConnectionRecord::libraryDefaultsKey())) {
            if (shared->real(record.credentialKeyPrefix() + "usageUpdatedAt")) ++exported;
        }
        return exported;
    }

private:
    std::shared_ptr<testing::FakeUrlLoader> services_ = std::make_shared<testing::FakeUrlLoader>();
    LoopbackStandIn standIn_;
    pid_t bus_ = -1;
    pid_t keyring_ = -1;
    std::string problem_;
};

}  // namespace tallimo::bench
