#include "core/platform/cloud/FolderCloudDatabase.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "core/platform/Clock.h"
#include "core/platform/Crypto.h"
#include "core/platform/Json.h"
#include "core/platform/Logger.h"
#include "core/platform/Uuid.h"

namespace tallimo {

struct FolderChangeToken {
    bool zoneSeen = false;
    std::map<std::string, std::string> seen;  // "<writer>/<record>" -> tag
};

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

[[noreturn]] void refuse(CloudErrorCode code, CloudFolderCause cause, const std::string& detail) {
    CloudError error(code, detail);
    error.cause = cause;
    throw error;
}

// The folder, or the share that holds it, is not there now: most likely unmounted, which passes.
[[noreturn]] void unavailable(const std::string& detail) {
    refuse(CloudErrorCode::accountTemporarilyUnavailable, CloudFolderCause::gone, detail);
}

// The folder refused with the system's `error`. Only the user mends a full disk or spent quota, a
// file system mounted read-only or a folder they may not write: waiting does not, so the sync is
// told they are not passing outages. A share that is not there (unmounted, disconnected) may come
// back, and so may another failure of the disk or the share.
[[noreturn]] void folderFailed(int error, const std::string& detail) {
    const std::string said = detail + " (" + std::strerror(error) + ")";
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            refuse(CloudErrorCode::quotaExceeded, CloudFolderCause::full, said);
        case EROFS:
            refuse(CloudErrorCode::permissionFailure, CloudFolderCause::readOnly, said);
        case EACCES:
        case EPERM:
            refuse(CloudErrorCode::permissionFailure, CloudFolderCause::noPermission, said);
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOMEDIUM:
        case ESTALE:
        case ENOTCONN:
        case ECONNREFUSED:
        case ECONNRESET:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENETDOWN:
        case ENETUNREACH:
        case ETIMEDOUT:
            unavailable(said);
        default:
            refuse(CloudErrorCode::serviceUnavailable, CloudFolderCause::other, said);
    }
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

// The bytes of a regular file of at most kMaxRecordBytes, opened without following a link, and the
// file's status as read.
std::optional<Bytes> readRecordFile(int dirFd, const std::string& name, struct stat& info) {
    Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.fd < 0) return std::nullopt;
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

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + static_cast<std::int64_t>(time.tv_nsec);
}

using Token = FolderChangeToken;

// "seen" is a list of [key, tag] pairs, not an object: the JSON objects keep their order, and
// reading or writing one of tens of thousands of keys would compare each key with all before it.
Token decodeToken(const std::optional<Bytes>& bytes) {
    Token token;
    if (!bytes || bytes->empty()) return token;
    try {
        const Json json = parseJson(*bytes);
        const JsonReader root(json);
        token.zoneSeen = root.boolean("zoneSeen");
        const auto seen = root.at("seen");
        if (!seen.isArray()) seen.fail("expected an array");
        for (const auto& pair : seen.json()) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
            token.seen.emplace_hint(token.seen.end(), pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    } catch (const std::exception&) {
        // An unreadable token only costs a full fetch.
        return Token{};
    }
    return token;
}

Bytes encodeToken(const Token& token) {
    Json seen = Json::array();
    seen.get_ref<Json::array_t&>().reserve(token.seen.size());
    for (const auto& [key, tag] : token.seen) seen.push_back(Json::array({key, tag}));
    Json root = Json::object();
    root["zoneSeen"] = token.zoneSeen;
    root["seen"] = std::move(seen);
    return compactJson(root);
}

int openFolder(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

int openSubfolder(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A link, or anything but a folder, where a folder of ours belongs: a failure the user sees.
bool isNotAFolder(int error) { return error == ELOOP || error == ENOTDIR; }

[[noreturn]] void blocked(const std::string& place, const std::string& detail) {
    CloudError error(CloudErrorCode::permissionFailure, detail);
    error.place = place;
    throw error;
}

// The subfolder `name` of `parent`, made (mode 0700) when it is missing; never through a link.
int openOrMakeSubfolder(int parent, const std::string& name, const std::string& place) {
    int fd = openSubfolder(parent, name);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
            folderFailed(errno, "a folder cannot be made");
        fd = openSubfolder(parent, name);
    }
    if (fd < 0) {
        if (isNotAFolder(errno)) blocked(place, "a link or a file stands where a folder belongs");
        folderFailed(errno, "a folder cannot be opened");
    }
    return fd;
}

// True when `path`, opened afresh without following links below the folder, is the open folder `fd`.
bool sameFolder(int fd, const std::filesystem::path& path) {
    struct stat open {};
    struct stat now {};
    if (::fstat(fd, &open) != 0) return false;
    Fd root(openFolder(path.parent_path().parent_path()));
    if (root.fd < 0) return false;
    Fd zone(openSubfolder(root.fd, path.parent_path().filename().string()));
    if (zone.fd < 0) return false;
    if (::fstatat(zone.fd, path.filename().c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return open.st_dev == now.st_dev && open.st_ino == now.st_ino;
}

// Removes temporaries that a writer killed mid-write left in the open folder (older than ten
// minutes, so none still being written), before the sync tool carries them to other computers.
void sweepTemporaries(int dirFd) {
    const auto now = std::time(nullptr);
    for (const auto& name : entriesOf(dirFd)) {
        if (!name.starts_with(".") || !name.ends_with(".tmp")) continue;
        struct stat info {};
        if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        if (now - info.st_mtim.tv_sec > 600) ::unlinkat(dirFd, name.c_str(), 0);
    }
}

// Writes `bytes` as `name` in the open folder: a new temporary file beside it, flushed to disk, then
// renamed over it, so readers see the old file or the new one. Throws std::system_error.
void writeFileAt(int dirFd, const std::string& name, const Bytes& bytes, const FolderCloudDatabase::FileWrite& write) {
    const std::string temporary = "." + name + "." + Uuid::random().lowercaseString() + ".tmp";
    const auto fail = [&](const char* what) {
        const int error = errno;
        ::unlinkat(dirFd, temporary.c_str(), 0);
        throw std::system_error(error, std::generic_category(), what);
    };
    Fd fd(::openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0) throw std::system_error(errno, std::generic_category(), "create");
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write ? write(fd.fd, bytes.data() + done, bytes.size() - done)
                                : ::write(fd.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.fd) != 0) fail("fsync");
    if (::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0) fail("rename");
}

// What a folder walk's watch listens for: anything that adds, removes, replaces or rewrites an
// entry, or changes who may read it, and the folder itself going away.
constexpr std::uint32_t kWalkEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Watches the open folder `dirFd` itself (through its descriptor, so no other folder put at its path
// meanwhile); false when it cannot be watched.
bool watchOpenFolder(int notifyFd, int dirFd) {
    const std::string path = "/proc/self/fd/" + std::to_string(dirFd);
    return ::inotify_add_watch(notifyFd, path.c_str(), kWalkEvents) >= 0;
}

// Whether any event came since the watches were set, reading them all. A dot name is a writer's
// temporary, which no fetch reads; its rename into place comes as an event of its own.
bool eventsCame(int notifyFd) {
    alignas(inotify_event) char buffer[4096];
    bool came = false;
    for (;;) {
        const ssize_t n = ::read(notifyFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return came;
        if (n <= 0) return true;
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Events without a name are the folder's own (gone, moved, unmounted) or a lost queue.
            if (event->len == 0 || event->name[0] != '.') came = true;
        }
    }
}

}  // namespace

FolderCloudDatabase::FolderCloudDatabase(std::filesystem::path folder, std::string writer, FileWrite write)
    : folder_(std::move(folder)), writer_(std::move(writer)), write_(std::move(write)) {}

CloudAccount FolderCloudDatabase::account(std::stop_token stop) {
    throwIfStopRequested(stop);
    if (folder_.empty()) return CloudAccount{CloudAccountStatus::noAccount, {}};
    Fd root(openFolder(folder_));
    if (root.fd < 0) folderFailed(errno, "the sync folder cannot be opened");
    std::error_code error;
    const auto canonical = std::filesystem::canonical(folder_, error);
    if (error) unavailable("the sync folder cannot be resolved");
    return CloudAccount{CloudAccountStatus::available, canonical.string()};
}

CloudFetchResult FolderCloudDatabase::fetchChanges(const std::string& zone, const std::optional<Bytes>& tokenBytes,
                                                   std::stop_token stop) {
    throwIfStopRequested(stop);
    if (auto quiet = quietFetch(zone, tokenBytes)) return std::move(*quiet);
    std::shared_ptr<const Token> decoded;
    {
        std::lock_guard lock(mutex_);
        if (tokenBytes && lastToken_ && *tokenBytes == lastTokenBytes_) decoded = lastToken_;
    }
    if (!decoded) decoded = std::make_shared<const Token>(decodeToken(tokenBytes));
    const Token& token = *decoded;
    CloudFetchResult result;
    Fd root(openFolder(folder_));
    if (root.fd < 0) folderFailed(errno, "the sync folder cannot be opened");
    if (token.zoneSeen) zoneSeen_ = true;
    Fd zoneFd(openSubfolder(root.fd, zone));
    if (zoneFd.fd < 0) {
        if (isNotAFolder(errno)) blocked(zone, "the zone is a link or a file");
        // Once seen, a vanished zone folder more likely means an unmounted share than a removal.
        if (token.zoneSeen) unavailable("the zone folder is missing");
        result.zoneNotFound = true;
        result.changeToken = encodeToken(token);
        return result;
    }
    zoneSeen_ = true;
    // Watched before anything is read: whatever changes from here on makes the next fetch walk.
    Fd notify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    std::vector<FolderLook> folders;
    bool watched = notify.fd >= 0;
    const auto watchFolder = [&](int dirFd, const std::string& name) {
        struct stat info {};
        watched = watched && watchOpenFolder(notify.fd, dirFd) && ::fstat(dirFd, &info) == 0;
        if (watched)
            folders.push_back(FolderLook{name, static_cast<std::uint64_t>(info.st_dev),
                                         static_cast<std::uint64_t>(info.st_ino), nanoseconds(info.st_mtim)});
    };
    watchFolder(zoneFd.fd, {});
    // Taken, not copied: the looks of unchanged files move node by node into `looks`.
    std::map<std::string, FileLook> known;
    {
        std::lock_guard lock(mutex_);
        known.swap(looks_);
    }
    std::map<std::string, FileLook> looks;
    // A fetch that fails keeps what it read known (a look whose tag was not delivered is read again).
    struct KeepLooks {
        FolderCloudDatabase& database;
        std::map<std::string, FileLook>& known;
        std::map<std::string, FileLook>& looks;
        bool done = false;
        ~KeepLooks() {
            if (done) return;
            std::lock_guard lock(database.mutex_);
            known.merge(looks);
            if (database.looks_.empty()) database.looks_.swap(known);
        }
    } keepLooks{*this, known, looks};
    const auto omit = [&result](CloudFetchOmission::Reason reason, std::string place) {
        result.omitted.push_back(CloudFetchOmission{reason, std::move(place)});
    };
    Token next;
    next.zoneSeen = true;
    // Whether `next` differs from `token`: an unchanged token goes back as the bytes it came as.
    bool moved = !token.zoneSeen;
    std::vector<std::string> writers;
    bool ownFolder = false;
    for (auto& writer : entriesOf(zoneFd.fd)) {
        if (writer == writer_) {
            ownFolder = true;
            continue;
        }
        if (!isCloudRecordName(writer)) {
            if (!writer.starts_with("."))
                folderLog().info("Skipped an entry of the sync folder with an unexpected name");
            continue;
        }
        writers.push_back(std::move(writer));
    }
    std::sort(writers.begin(), writers.end());
    if (writers.size() > kMaxWriters) {
        writers.resize(kMaxWriters);
        omit(CloudFetchOmission::Reason::tooManyWriters, zone);
    }
    // This writer's own folder is read too (last), for files this computer did not write.
    if (ownFolder) writers.push_back(writer_);
    std::size_t bytesRead = 0;
    bool tooLarge = false;
    for (const auto& writer : writers) {
        throwIfStopRequested(stop);
        const std::string writerPlace = zone + "/" + writer;
        Fd writerFd(openSubfolder(zoneFd.fd, writer));
        if (writerFd.fd < 0) {
            if (errno != ENOENT) omit(CloudFetchOmission::Reason::unreadable, writerPlace);
            continue;
        }
        watchFolder(writerFd.fd, writer);
        std::vector<std::string> files;
        for (auto& file : entriesOf(writerFd.fd)) {
            if (!recordNameOfFile(file)) {
                if (!file.starts_with("."))
                    folderLog().info("Skipped a file of the sync folder with an unexpected name");
                continue;
            }
            files.push_back(std::move(file));
        }
        std::sort(files.begin(), files.end());
        if (files.size() > kMaxRecordsPerWriter) {
            files.resize(kMaxRecordsPerWriter);
            omit(CloudFetchOmission::Reason::tooManyRecords, writerPlace);
        }
        for (const auto& file : files) {
            const std::string recordName = file.substr(0, 36);
            const std::string key = writer + "/" + recordName;
            const std::string place = writerPlace + "/" + file;
            struct stat info {};
            if (::fstatat(writerFd.fd, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) omit(CloudFetchOmission::Reason::unreadable, place);
                continue;
            }
            if (!S_ISREG(info.st_mode) || info.st_size < 0 ||
                static_cast<std::size_t>(info.st_size) > kMaxRecordBytes) {
                omit(CloudFetchOmission::Reason::unreadable, place);
                continue;
            }
            const auto seen = token.seen.find(key);
            FileLook look{static_cast<std::uint64_t>(info.st_dev),
                          static_cast<std::uint64_t>(info.st_ino),
                          static_cast<std::int64_t>(info.st_size),
                          nanoseconds(info.st_mtim),
                          nanoseconds(info.st_ctim),
                          {}};
            // Unchanged since it was last read, and delivered then: nothing to read.
            if (const auto before = known.find(key); before != known.end() && before->second.sameFile(look) &&
                                                     seen != token.seen.end() && seen->second == before->second.tag) {
                next.seen.emplace_hint(next.seen.end(), key, seen->second);
                looks.insert(looks.end(), known.extract(before));
                continue;
            }
            if (tooLarge || bytesRead + static_cast<std::size_t>(info.st_size) > kMaxFetchBytes) {
                // Read by a later fetch; what was delivered before stays delivered.
                tooLarge = true;
                if (seen != token.seen.end()) next.seen[key] = seen->second;
                continue;
            }
            const auto bytes = readRecordFile(writerFd.fd, file, info);
            if (!bytes) {
                omit(CloudFetchOmission::Reason::unreadable, place);
                continue;
            }
            bytesRead += bytes->size();
            look = FileLook{static_cast<std::uint64_t>(info.st_dev),
                            static_cast<std::uint64_t>(info.st_ino),
                            static_cast<std::int64_t>(info.st_size),
                            nanoseconds(info.st_mtim),
                            nanoseconds(info.st_ctim),
                            tagOf(*bytes)};
            next.seen[key] = look.tag;
            looks[key] = look;
            if (seen != token.seen.end() && seen->second == look.tag) continue;
            moved = true;
            (writer == writer_ ? result.own : result.modified)
                .push_back(CloudRecord{recordName, kRecordType, *bytes, look.tag, writer, place});
        }
    }
    if (tooLarge) omit(CloudFetchOmission::Reason::fetchTooLarge, zone);
    // Every key of `next` is in `token` with the same tag (else `moved`): equal sizes, equal maps.
    moved = moved || next.seen.size() != token.seen.size();
    if (!moved && tokenBytes) {
        result.changeToken = *tokenBytes;
        std::lock_guard lock(mutex_);
        if (lastToken_ != decoded) {
            lastTokenBytes_ = *tokenBytes;
            lastToken_ = std::move(decoded);
        }
    } else {
        result.changeToken = encodeToken(next);
        auto kept = std::make_shared<const Token>(std::move(next));
        std::lock_guard lock(mutex_);
        lastTokenBytes_ = result.changeToken;
        lastToken_ = std::move(kept);
    }
    {
        std::lock_guard lock(mutex_);
        looks_ = std::move(looks);
        // A fetch that left bytes for later walks again.
        if (watched && !tooLarge) {
            quiet_.reset();
            quiet_ = Quiet{std::exchange(notify.fd, -1), zone, result.omitted, std::move(folders), 0};
        }
    }
    keepLooks.done = true;
    logOmissions(result.omitted);
    return result;
}

void FolderCloudDatabase::Quiet::reset() {
    if (notifyFd >= 0) ::close(notifyFd);
    *this = Quiet{};
}

std::optional<CloudFetchResult> FolderCloudDatabase::quietFetch(const std::string& zone,
                                                                const std::optional<Bytes>& tokenBytes) {
    std::unique_lock lock(mutex_);
    if (quiet_.notifyFd < 0) return std::nullopt;
    const bool quiet = quiet_.zone == zone && tokenBytes && *tokenBytes == lastTokenBytes_ &&
                       ++quiet_.fetches < kFullWalkEvery && !eventsCame(quiet_.notifyFd) && foldersAsWalked();
    if (!quiet) {
        quiet_.reset();
        return std::nullopt;
    }
    CloudFetchResult result;
    result.changeToken = lastTokenBytes_;
    result.omitted = quiet_.omitted;
    lock.unlock();
    logOmissions(result.omitted);
    return result;
}

bool FolderCloudDatabase::foldersAsWalked() const {
    // Down from the folder as a walk goes: a share mounted over it or over the zone is another device.
    Fd root(openFolder(folder_));
    if (root.fd < 0) return false;
    Fd zoneFd(openSubfolder(root.fd, quiet_.zone));
    if (zoneFd.fd < 0) return false;
    for (const auto& look : quiet_.folders) {
        struct stat info {};
        const int status = look.name.empty() ? ::fstat(zoneFd.fd, &info)
                                             : ::fstatat(zoneFd.fd, look.name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
        if (status != 0 || !S_ISDIR(info.st_mode) ||
            look != FolderLook{look.name, static_cast<std::uint64_t>(info.st_dev),
                               static_cast<std::uint64_t>(info.st_ino), nanoseconds(info.st_mtim)})
            return false;
    }
    return true;
}

void FolderCloudDatabase::logOmissions(const std::vector<CloudFetchOmission>& omitted) {
    std::set<std::string> places;
    std::vector<const CloudFetchOmission*> fresh;
    {
        std::lock_guard lock(mutex_);
        for (const auto& omission : omitted) {
            const std::string key = std::to_string(static_cast<int>(omission.reason)) + omission.place;
            if (places.insert(key).second && !loggedOmissions_.contains(key)) fresh.push_back(&omission);
        }
        loggedOmissions_ = std::move(places);
    }
    for (const auto* omission : fresh) {
        switch (omission->reason) {
            case CloudFetchOmission::Reason::unreadable:
                folderLog().error(
                    "Skipped {} of the sync folder: a link, not a plain file or folder, too large, or "
                    "unreadable",
                    Public(omission->place));
                break;
            case CloudFetchOmission::Reason::tooManyWriters:
                folderLog().error("Read only the first {} writer folders of {}", Public(kMaxWriters),
                                  Public(omission->place));
                break;
            case CloudFetchOmission::Reason::tooManyRecords:
                folderLog().error("Read only the first {} records of {}", Public(kMaxRecordsPerWriter),
                                  Public(omission->place));
                break;
            case CloudFetchOmission::Reason::fetchTooLarge:
                folderLog().error("Read {} bytes of {}; the rest follows with the next fetches", Public(kMaxFetchBytes),
                                  Public(omission->place));
                break;
        }
    }
}

std::optional<Bytes> FolderCloudDatabase::changeTokenRefetching(const Bytes& tokenBytes,
                                                                const std::vector<CloudRecord>& records) const {
    Token token = decodeToken(tokenBytes);
    for (const auto& record : records) {
        if (record.writer.empty()) {
            std::erase_if(token.seen,
                          [&](const auto& entry) { return entry.first.ends_with("/" + record.recordName); });
        } else {
            token.seen.erase(record.writer + "/" + record.recordName);
        }
    }
    return encodeToken(token);
}

CloudSendResult FolderCloudDatabase::send(const std::string& zone, const CloudSendRequest& request,
                                          std::stop_token stop) {
    throwIfStopRequested(stop);
    Fd root(openFolder(folder_));
    if (root.fd < 0) folderFailed(errno, "the sync folder cannot be opened");
    CloudSendResult result;
    {
        Fd existing(openSubfolder(root.fd, zone));
        // The zone is made only by the first send of a sync that never saw it. A zone seen before,
        // or one the caller takes for granted, that is missing now is most likely an unmounted
        // share: making it again would write into the empty mount point, where no other computer
        // reads, and count the records as sent.
        if (existing.fd < 0 && errno == ENOENT && (zoneSeen_ || !request.saveZone))
            unavailable("the zone folder is missing");
    }
    // Down from the folder's descriptor, one level at a time: no link on the way is followed.
    Fd zoneFd(openOrMakeSubfolder(root.fd, zone, zone));
    zoneSeen_ = true;
    const std::string ownPlace = zone + "/" + writer_;
    Fd ownFd(openOrMakeSubfolder(zoneFd.fd, writer_, ownPlace));
    sweepTemporaries(ownFd.fd);
    if (request.saveZone) result.zoneSaved = true;
    for (const auto& record : request.records) {
        throwIfStopRequested(stop);
        if (!isCloudRecordName(record.recordName) || !record.payload || record.payload->size() > kMaxRecordBytes) {
            result.failed.emplace_back(record.recordName, CloudError(CloudErrorCode::invalidArguments));
            continue;
        }
        const std::string file = record.recordName + std::string(kRecordSuffix);
        struct stat info {};
        if (::fstatat(ownFd.fd, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
            CloudError error(CloudErrorCode::permissionFailure, "a link or another item stands where a record belongs");
            error.place = ownPlace + "/" + file;
            result.failed.emplace_back(record.recordName, std::move(error));
            continue;
        }
        try {
            writeFileAt(ownFd.fd, file, *record.payload, write_);
        } catch (const std::system_error& e) {
            folderFailed(e.code().value(), std::string("a record file cannot be written at ") + e.what());
        }
        CloudRecord saved = record;
        saved.changeTag = tagOf(*record.payload);
        result.saved.push_back(std::move(saved));
    }
    // The renames themselves reach the disk.
    if (!request.records.empty()) ::fsync(ownFd.fd);
    // Sent only when written where fetches read: a share mounted (or unmounted) over the folder
    // while this ran leaves the files where nobody looks.
    if (!request.records.empty() && !sameFolder(ownFd.fd, folder_ / zone / writer_))
        unavailable("the zone folder changed while records were written");
    return result;
}

FolderCloudDatabase::~FolderCloudDatabase() {
    watcher_ = {};  // stops and joins before the observers go
    quiet_.reset();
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
