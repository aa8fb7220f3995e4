#include "core/platform/cloud/FolderCloudDatabase.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include "core/platform/AtomicFile.h"
#include "core/platform/Clock.h"
#include "core/platform/Crypto.h"
#include "core/platform/Json.h"
#include "core/platform/Logger.h"

namespace tallimo {

namespace {

const Logger& folderLog() {
    static const Logger log("ConnectionSync");
    return log;
}

constexpr const char* kRecordType = "Connection";
constexpr std::string_view kRecordSuffix = ".json";

struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

[[noreturn]] void unavailable(const std::string& detail) {
    throw CloudError(CloudErrorCode::accountTemporarilyUnavailable, detail);
}

std::string tagOf(std::string_view bytes) { return hexLower(sha256(bytes)).substr(0, 32); }

// The names in an open folder, without "." and "..".
std::vector<std::string> entriesOf(int dirFd) {
    std::vector<std::string> names;
    const int copy = ::dup(dirFd);
    if (copy < 0) return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// The record name of a file name "<record>.json"; nothing for any other name.
std::optional<std::string> recordNameOfFile(const std::string& fileName) {
    if (fileName.size() != 36 + kRecordSuffix.size() || !fileName.ends_with(kRecordSuffix)) return std::nullopt;
    std::string name = fileName.substr(0, 36);
    if (!isCloudRecordName(name)) return std::nullopt;
    return name;
}

// The bytes of a regular file of at most kMaxRecordBytes, opened without following a link.
std::optional<Bytes> readRecordFile(int dirFd, const std::string& name) {
    Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > FolderCloudDatabase::kMaxRecordBytes)
        return std::nullopt;
    Bytes bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The file may have grown since fstat.
        if (bytes.size() > FolderCloudDatabase::kMaxRecordBytes) return std::nullopt;
    }
    return bytes;
}

struct Token {
    bool zoneSeen = false;
    std::map<std::string, std::string> seen;  // "<writer>/<record>" -> tag
};

Token decodeToken(const std::optional<Bytes>& bytes) {
    Token token;
    if (!bytes || bytes->empty()) return token;
    try {
        const Json json = parseJson(*bytes);
        const JsonReader root(json);
        token.zoneSeen = root.boolean("zoneSeen");
        const auto seen = root.at("seen");
        if (!seen.isObject()) seen.fail("expected an object");
        for (const auto& [key, value] : seen.json().items()) {
            if (!value.is_string()) continue;
            token.seen[key] = value.get<std::string>();
        }
    } catch (const std::exception&) {
        // An unreadable token only costs a full fetch.
        return Token{};
    }
    return token;
}

Bytes encodeToken(const Token& token) {
    Json seen = Json::object();
    for (const auto& [key, tag] : token.seen) seen[key] = tag;
    Json root = Json::object();
    root["zoneSeen"] = token.zoneSeen;
    root["seen"] = std::move(seen);
    return compactJson(root);
}

int openFolder(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

int openSubfolder(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

FolderCloudDatabase::FolderCloudDatabase(std::filesystem::path folder, std::string writer)
    : folder_(std::move(folder)), writer_(std::move(writer)) {}

CloudAccount FolderCloudDatabase::account(std::stop_token stop) {
    throwIfStopRequested(stop);
    if (folder_.empty()) return CloudAccount{CloudAccountStatus::noAccount, {}};
    Fd root(openFolder(folder_));
    if (root.fd < 0) unavailable("the sync folder cannot be opened");
    std::error_code error;
    const auto canonical = std::filesystem::canonical(folder_, error);
    if (error) unavailable("the sync folder cannot be resolved");
    return CloudAccount{CloudAccountStatus::available, canonical.string()};
}

CloudFetchResult FolderCloudDatabase::fetchChanges(const std::string& zone, const std::optional<Bytes>& tokenBytes,
                                                   std::stop_token stop) {
    throwIfStopRequested(stop);
    Token token = decodeToken(tokenBytes);
    CloudFetchResult result;
    Fd root(openFolder(folder_));
    if (root.fd < 0) unavailable("the sync folder cannot be opened");
    Fd zoneFd(openSubfolder(root.fd, zone));
    if (zoneFd.fd < 0) {
        // Once seen, a vanished zone folder more likely means an unmounted share than a removal.
        if (token.zoneSeen) unavailable("the zone folder is missing");
        result.zoneNotFound = true;
        result.changeToken = encodeToken(token);
        return result;
    }
    token.zoneSeen = true;
    Token next;
    next.zoneSeen = true;
    for (const auto& writer : entriesOf(zoneFd.fd)) {
        throwIfStopRequested(stop);
        if (writer == writer_) continue;
        if (!isCloudRecordName(writer)) {
            if (!writer.starts_with("."))
                folderLog().info("Skipped an entry of the sync folder with an unexpected name");
            continue;
        }
        Fd writerFd(openSubfolder(zoneFd.fd, writer));
        if (writerFd.fd < 0) {
            folderLog().info("Skipped an entry of the sync folder that is not a folder");
            continue;
        }
        for (const auto& file : entriesOf(writerFd.fd)) {
            const auto recordName = recordNameOfFile(file);
            if (!recordName) {
                if (!file.starts_with("."))
                    folderLog().info("Skipped a file of the sync folder with an unexpected name");
                continue;
            }
            const auto bytes = readRecordFile(writerFd.fd, file);
            if (!bytes) {
                folderLog().info("Skipped a file of the sync folder that is a link, not a plain file, or too large");
                continue;
            }
            const std::string key = writer + "/" + *recordName;
            const std::string tag = tagOf(*bytes);
            next.seen[key] = tag;
            const auto known = token.seen.find(key);
            if (known != token.seen.end() && known->second == tag) continue;
            result.modified.push_back(CloudRecord{*recordName, kRecordType, *bytes, tag});
        }
    }
    result.changeToken = encodeToken(next);
    return result;
}

CloudSendResult FolderCloudDatabase::send(const std::string& zone, const CloudSendRequest& request,
                                          std::stop_token stop) {
    throwIfStopRequested(stop);
    Fd root(openFolder(folder_));
    if (root.fd < 0) unavailable("the sync folder cannot be opened");
    const auto own = folder_ / zone / writer_;
    CloudSendResult result;
    std::error_code error;
    const bool zoneExists = std::filesystem::is_directory(folder_ / zone, error);
    if (!zoneExists && !request.saveZone) {
        for (const auto& record : request.records)
            result.failed.emplace_back(record.recordName, CloudError(CloudErrorCode::zoneNotFound));
        return result;
    }
    std::filesystem::create_directories(own, error);
    if (error || !std::filesystem::is_directory(own, error)) unavailable("the writer folder cannot be made");
    if (request.saveZone) result.zoneSaved = true;
    for (const auto& record : request.records) {
        throwIfStopRequested(stop);
        if (!isCloudRecordName(record.recordName) || !record.payload || record.payload->size() > kMaxRecordBytes) {
            result.failed.emplace_back(record.recordName, CloudError(CloudErrorCode::invalidArguments));
            continue;
        }
        try {
            AtomicFile::write(own / (record.recordName + std::string(kRecordSuffix)), *record.payload, 0600);
        } catch (const std::system_error& e) {
            unavailable(std::string("a record file cannot be written: ") + e.code().message());
        }
        CloudRecord saved = record;
        saved.changeTag = tagOf(*record.payload);
        result.saved.push_back(std::move(saved));
    }
    return result;
}

FolderCloudDatabase::~FolderCloudDatabase() {
    watcher_ = {};  // stops and joins before the observers go
}

std::uint64_t FolderCloudDatabase::addChangeObserver(ChangeObserver observer) {
    std::lock_guard lock(mutex_);
    observers_[++nextObserver_] = std::move(observer);
    if (!watcher_.joinable()) {
        // The watches are in place before this returns: a file written right after is always heard,
        // even before the watching thread first runs.
        const int notifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notifyFd >= 0) addWatches(notifyFd);
        watcher_ = std::jthread([this, notifyFd](std::stop_token stop) { watch(stop, notifyFd); });
    }
    return nextObserver_;
}

void FolderCloudDatabase::removeChangeObserver(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

void FolderCloudDatabase::notify() {
    std::vector<ChangeObserver> observers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, observer] : observers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer();
}

// Watches what exists now: the folder, the zone folder and the other writers' subfolders (a watch
// never follows a link). Called again whenever something appears.
void FolderCloudDatabase::addWatches(int notifyFd) const {
    constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_ONLYDIR;
    constexpr std::uint32_t kFileEvents = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE;
    ::inotify_add_watch(notifyFd, folder_.c_str(), kFolderEvents | IN_DONT_FOLLOW);
    const auto zone = folder_ / zone_;
    if (::inotify_add_watch(notifyFd, zone.c_str(), kFolderEvents | IN_DONT_FOLLOW) < 0) return;
    Fd zoneFd(openFolder(zone));
    if (zoneFd.fd < 0) return;
    for (const auto& writer : entriesOf(zoneFd.fd)) {
        if (writer == writer_ || !isCloudRecordName(writer)) continue;
        ::inotify_add_watch(notifyFd, (zone / writer).c_str(), kFileEvents | IN_DONT_FOLLOW | IN_ONLYDIR);
    }
}

void FolderCloudDatabase::watch(std::stop_token stop, int notifyDescriptor) {
    Fd notifyFd(notifyDescriptor);
    Fd wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (notifyFd.fd < 0 || wakeFd.fd < 0) return;
    std::stop_callback wake(stop, [fd = wakeFd.fd] {
        const std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    });
    alignas(inotify_event) char buffer[8192];
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{notifyFd.fd, POLLIN, 0}, {wakeFd.fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (stop.stop_requested()) return;
        bool changed = false;
        for (;;) {
            const ssize_t n = ::read(notifyFd.fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t offset = 0; offset < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                const std::string name = event->len > 0 ? std::string(event->name) : std::string();
                // Our own temporaries and other dot names are not changes.
                if (!name.empty() && name.front() == '.') continue;
                changed = true;
            }
        }
        if (!changed) continue;
        addWatches(notifyFd.fd);
        notify();
    }
}

}  // namespace tallimo
