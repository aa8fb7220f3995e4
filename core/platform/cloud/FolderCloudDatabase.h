#pragma once
// The sync database of a folder that the user keeps in step between computers with a file-sync tool
// (Syncthing, Nextcloud, a network share). Layout: <folder>/<zone>/<writer>/<record>.json, where
// <writer> is this computer's writer identifier. Each computer writes only its own subfolder, one
// file per record, replaced atomically, so the sync tool never sees two writers of one file; a fetch
// reads every other writer's subfolder. What is read from the folder is outside input: names must
// be record names, links are never followed, files, writers, records and the bytes of one fetch are
// capped, and anything else is left out (reported with the fetch, and logged) without being
// touched. Writes walk down from the folder's descriptor and never through a link: a link where a
// folder or record file of ours should be is a failure naming it. A folder that is missing, or a
// zone folder that went away (an unmounted share looks like that), is a retryable failure, never a
// removed library; the zone folder is made only by a sync that never saw it. A refusal carries its
// cause (CloudFolderCause) and a code the sync retries by: no room (a full disk, or the user's quota
// spent) is quotaExceeded, a file system mounted read-only or a folder the user may not use is
// permissionFailure, none of which waiting mends; a folder or share that is not there is
// accountTemporarilyUnavailable and any other failure serviceUnavailable, both retryable.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/cloud/CloudDatabase.h"

namespace tallimo {

struct FolderChangeToken;

class FolderCloudDatabase final : public CloudDatabase {
public:
    /// A fetch walks every file at least this often, even when no event said the folder changed:
    /// some filesystems (network shares) raise none for changes made elsewhere.
    static constexpr int kFullWalkEvery = 10;
    /// Record files larger than this are skipped.
    static constexpr std::size_t kMaxRecordBytes = 64 * 1024;
    /// Other writers' folders read; the rest (by name) are left out.
    static constexpr std::size_t kMaxWriters = 64;
    /// Record files read per writer folder; the rest (by name) are left out.
    static constexpr std::size_t kMaxRecordsPerWriter = 1000;
    /// Bytes read by one fetch; the files beyond come with the next fetches.
    static constexpr std::size_t kMaxFetchBytes = 8 * 1024 * 1024;

    /// Writes bytes into an open record file as ::write does, setting errno when it fails.
    using FileWrite = std::function<ssize_t(int fd, const void* bytes, std::size_t size)>;

    /// `writer` is this computer's writer identifier (a record name); it names the subfolder written.
    /// `write` (::write when absent) writes the record files; tests stand a full disk in its place.
    FolderCloudDatabase(std::filesystem::path folder, std::string writer, FileWrite write = {});

    const std::filesystem::path& folder() const { return folder_; }

    CloudAccount account(std::stop_token stop) override;
    /// A fetch handed the token it last gave out reads no file when no event came from the folders
    /// it read since (the idle poll of a large library), and walks every file otherwise, at the
    /// first fetch, and every kFullWalkEvery fetches.
    CloudFetchResult fetchChanges(const std::string& zone, const std::optional<Bytes>& token,
                                  std::stop_token stop) override;
    CloudSendResult send(const std::string& zone, const CloudSendRequest& request, std::stop_token stop) override;
    std::optional<Bytes> changeTokenRefetching(const Bytes& token,
                                               const std::vector<CloudRecord>& records) const override;
    /// Observers hear of files that other writers' subfolders gained or replaced (inotify on the
    /// zone folder and those subfolders, watched from a thread started with the first observer).
    /// Some sync tools and network shares raise no such events; the engine's poll covers them.
    std::uint64_t addChangeObserver(ChangeObserver observer) override;
    void removeChangeObserver(std::uint64_t id) override;
    ~FolderCloudDatabase() override;

private:
    /// What a file looked like when last read: a file whose look is unchanged is not read again.
    struct FileLook {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modified = 0;  // nanoseconds
        std::int64_t changed = 0;   // nanoseconds
        std::string tag;
        bool sameFile(const FileLook& other) const {
            return device == other.device && inode == other.inode && size == other.size && modified == other.modified &&
                   changed == other.changed;
        }
    };
    /// The folders a full walk read, as they looked then: a folder mounted over, replaced, or
    /// given or robbed of an entry looks different.
    struct FolderLook {
        std::string name;  // empty for the zone folder
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t modified = 0;  // nanoseconds
        bool operator==(const FolderLook&) const = default;
    };
    /// What tells a fetch that the folder is as the last full walk left it, without walking it:
    /// inotify watches on the zone and every writer's subfolder read, each set before it was read,
    /// whose events only fetches read; valid (notifyFd open) only after a walk that read everything.
    struct Quiet {
        int notifyFd = -1;
        std::string zone;
        /// What the walk left out, told again by every fetch it answers for.
        std::vector<CloudFetchOmission> omitted;
        std::vector<FolderLook> folders;
        int fetches = 0;
        void reset();
    };
    /// The result of the last full walk again, when its token is handed back and nothing below the
    /// folder moved since; nothing when a walk is due.
    std::optional<CloudFetchResult> quietFetch(const std::string& zone, const std::optional<Bytes>& tokenBytes);
    /// Whether the zone and writers' folders are the ones the last walk read, with the same entries
    /// as far as their times tell; called with mutex_ held.
    bool foldersAsWalked() const;
    void logOmissions(const std::vector<CloudFetchOmission>& omitted);

    void addWatches(int notifyFd) const;
    void watch(std::stop_token stop, int notifyFd);
    void notify();

    std::filesystem::path folder_;
    std::string writer_;
    FileWrite write_;
    std::mutex mutex_;
    std::map<std::uint64_t, ChangeObserver> observers_;
    std::uint64_t nextObserver_ = 0;
    std::string zone_ = "Connections";
    /// The zone folder existed for this database once (or a fetch token says so): from then on a
    /// missing zone folder is an absent share, never one to make.
    std::atomic<bool> zoneSeen_ = false;
    /// By "<writer>/<record>"; guarded by mutex_.
    std::map<std::string, FileLook> looks_;
    /// The token last returned, as bytes and decoded: a poll handed it back is not decoded again
    /// (at thousands of records it is hundreds of kilobytes); guarded by mutex_.
    Bytes lastTokenBytes_;
    std::shared_ptr<const FolderChangeToken> lastToken_;
    /// Guarded by mutex_.
    Quiet quiet_;
    /// The places last logged as left out, so each is logged once while it lasts; guarded by mutex_.
    std::set<std::string> loggedOmissions_;
    std::jthread watcher_;
};

}  // namespace tallimo
