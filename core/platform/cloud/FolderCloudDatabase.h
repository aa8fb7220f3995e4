#pragma once
// The sync database of a folder that the user keeps in step between computers with a file-sync tool
// (Syncthing, Nextcloud, a network share). Layout: <folder>/<zone>/<writer>/<record>.json, where
// <writer> is this computer's writer identifier. Each computer writes only its own subfolder, one
// file per record, replaced atomically, so the sync tool never sees two writers of one file; a fetch
// reads every other writer's subfolder. What is read from the folder is outside input: names must
// be record names, links are never followed, files are capped in size, and anything else is skipped
// (and logged) without being touched. A folder that is missing, or a zone folder that went away
// (an unmounted share looks like that), is a retryable failure, never a removed library.
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/platform/cloud/CloudDatabase.h"

namespace tallimo {

class FolderCloudDatabase final : public CloudDatabase {
public:
    /// Record files larger than this are skipped.
    static constexpr std::size_t kMaxRecordBytes = 64 * 1024;

    /// `writer` is this computer's writer identifier (a record name); it names the subfolder written.
    FolderCloudDatabase(std::filesystem::path folder, std::string writer);

    const std::filesystem::path& folder() const { return folder_; }

    CloudAccount account(std::stop_token stop) override;
    CloudFetchResult fetchChanges(const std::string& zone, const std::optional<Bytes>& token,
                                  std::stop_token stop) override;
    CloudSendResult send(const std::string& zone, const CloudSendRequest& request, std::stop_token stop) override;
    /// Observers hear of files that other writers' subfolders gained or replaced (inotify on the
    /// zone folder and those subfolders, watched from a thread started with the first observer).
    /// Some sync tools and network shares raise no such events; the engine's poll covers them.
    std::uint64_t addChangeObserver(ChangeObserver observer) override;
    void removeChangeObserver(std::uint64_t id) override;
    ~FolderCloudDatabase() override;

private:
    void addWatches(int notifyFd) const;
    void watch(std::stop_token stop, int notifyFd);
    void notify();

    std::filesystem::path folder_;
    std::string writer_;
    std::mutex mutex_;
    std::map<std::uint64_t, ChangeObserver> observers_;
    std::uint64_t nextObserver_ = 0;
    std::string zone_ = "Connections";
    std::jthread watcher_;
};

}  // namespace tallimo
