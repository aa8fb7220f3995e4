#include "core/platform/LoadableModule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallimo {

namespace {

namespace fs = std::filesystem;

bool trustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

/// The login name of `uid`, or its number when it has none.
std::string userName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

/// What keeps plug-ins safe, said with each refusal of a path by its owner or mode, so that the
/// user knows what to change.
std::string rule() {
    return fmt::format(
        "Tallimo loads plug-ins only from files and folders that belong to you ({}) or to root and that "
        "nobody else may write",
        userName(::geteuid()));
}

/// `subject` ("the folder /x" or "/x/y.so") belongs to someone else.
std::string ownedByAnother(const std::string& subject, uid_t owner) {
    return fmt::format(
        "{} belongs to another user ({}); {}, so it must be yours or root's, or Tallimo installed "
        "where you own every folder",
        subject, userName(owner), rule());
}

/// `subject` (at `path`) may be changed by `writers`.
std::string writableByOthers(const std::string& subject, const fs::path& path, const std::string& writers) {
    return fmt::format(
        "{} may be changed by {}; {}, so its owner must take the others' write permission away "
        "(chmod go-w '{}')",
        subject, writers, rule(), path.string());
}

/// Who besides the owner may change a file or folder through its mode, worded for a reason; nothing
/// when nobody may. Its group may write when that group is the owner's alone.
std::optional<std::string> otherWriters(const struct stat& info, const GroupLookup& groups) {
    if (info.st_mode & S_IWOTH) return "other users";
    if (!(info.st_mode & S_IWGRP)) return std::nullopt;
    const auto members = groups ? groups(info.st_gid) : std::nullopt;
    if (!members) return fmt::format("other users through its group {}", info.st_gid);
    const auto owner = [&](uid_t user) { return user == info.st_uid; };
    // A group nobody has as primary group is a program's (setgid), not the owner's own.
    const bool ownersOwn = std::ranges::any_of(members->primaryOf, owner);
    if (ownersOwn && std::ranges::all_of(members->primaryOf, owner) && std::ranges::all_of(members->listed, owner))
        return std::nullopt;
    return fmt::format("other users through its group {}", members->name);
}

/// Why `folder` cannot be trusted to hold our plug-ins, or nothing when it can.
std::optional<std::string> folderProblem(const struct stat& info, const fs::path& folder, const GroupLookup& groups) {
    if (!S_ISDIR(info.st_mode)) return fmt::format("{} is not a folder", folder.string());
    const std::string subject = "the folder " + folder.string();
    if (!trustedOwner(info.st_uid)) return ownedByAnother(subject, info.st_uid);
    // In a root-owned sticky folder others may add names, but never rename or remove ours.
    if (info.st_uid == 0 && (info.st_mode & S_ISVTX)) return std::nullopt;
    if (auto writers = otherWriters(info, groups)) return writableByOthers(subject, folder, *writers);
    return std::nullopt;
}

/// Calls `read` with `buffer` grown until one database entry fits; its error number (0 when it
/// read). The entry's strings point into the buffer.
template <typename Read>
int withEntryBuffer(std::vector<char>& buffer, int sizeName, Read read) {
    const long hint = ::sysconf(sizeName);
    buffer.resize(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
    int error = read(buffer);
    while (error == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
        error = read(buffer);
    }
    return error;
}

std::optional<GroupMembers> readGroup(gid_t gid) {
    // The user list is walked through one shared position: one walk at a time.
    static std::mutex walking;
    GroupMembers members;
    std::vector<std::string> names;
    std::vector<char> groupBuffer;
    group entry{};
    group* found = nullptr;
    const int error = withEntryBuffer(groupBuffer, _SC_GETGR_R_SIZE_MAX, [&](std::vector<char>& buffer) {
        return ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    });
    if (error != 0 || !found) return std::nullopt;
    members.name = entry.gr_name;
    for (char** name = entry.gr_mem; name && *name; ++name) names.emplace_back(*name);
    for (const auto& name : names) {
        passwd user{};
        passwd* named = nullptr;
        std::vector<char> userBuffer;
        withEntryBuffer(userBuffer, _SC_GETPW_R_SIZE_MAX, [&](std::vector<char>& buffer) {
            return ::getpwnam_r(name.c_str(), &user, buffer.data(), buffer.size(), &named);
        });
        members.listed.push_back(named ? user.pw_uid : static_cast<uid_t>(-1));
    }
    const std::lock_guard lock(walking);
    ::setpwent();
    std::vector<char> buffer(16384);
    while (true) {
        passwd user{};
        passwd* next = nullptr;
        const int walked = ::getpwent_r(&user, buffer.data(), buffer.size(), &next);
        if (walked == ERANGE && buffer.size() < (1u << 20)) {
            // The entry is read again with room enough.
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (walked != 0 || !next) break;
        if (user.pw_gid == gid) members.primaryOf.push_back(user.pw_uid);
    }
    ::endpwent();
    return members;
}

/// Closes a descriptor when it goes out of scope.
struct OwnedDescriptor {
    int fd = -1;
    explicit OwnedDescriptor(int value) : fd(value) {}
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~OwnedDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

LoadableModule refuseModule(LoadableModule module, LoadableModule::Problem problem, std::string reason) {
    module.problem = problem;
    module.reason = std::move(reason);
    return module;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

GroupLookup systemGroups() { return readGroup; }

LoadableModule LoadableModule::open(const fs::path& path, const std::function<void()>& beforeLoad,
                                    const GroupLookup& lookup) {
    using enum Problem;
    // Every folder on the way usually has the same group: the user database is walked once for it.
    std::map<gid_t, std::optional<GroupMembers>> known;
    const GroupLookup groups = [&](gid_t gid) {
        auto found = known.find(gid);
        if (found == known.end()) found = known.emplace(gid, lookup ? lookup(gid) : std::nullopt).first;
        return found->second;
    };
    LoadableModule module;
    std::error_code error;
    module.path = fs::absolute(path, error).lexically_normal();
    if (error || !module.path.has_filename())
        return refuseModule(module, missing, "there is no file at " + path.string());
    const std::string shown = module.path.string();
    // Nothing there is only missing, whatever the folders: a later place to look is not blamed for
    // holding no plug-in.
    struct stat named {};
    if (::lstat(module.path.c_str(), &named) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return refuseModule(module, missing, "there is no file at " + shown);

    // The folders as named: a link on the way is only as safe as the folder that holds it.
    fs::path folder = module.path.root_path();
    for (const auto& part : module.path.parent_path().relative_path()) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0)
            return refuseModule(module, missing, "there is no folder " + folder.string());
        if (!S_ISLNK(info.st_mode)) {
            if (auto problem = folderProblem(info, folder, groups))
                return refuseModule(module, untrustedFolder, *problem);
        }
        folder /= part;
    }

    // The folders as they really are, each opened from the one before without following links, so
    // none can be swapped while it is looked at; the file is then opened in the last of them.
    const fs::path real = fs::canonical(module.path.parent_path(), error);
    if (error) return refuseModule(module, missing, "there is no folder " + module.path.parent_path().string());
    OwnedDescriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    fs::path walked = real.root_path();
    const fs::path relative = real.relative_path();
    auto part = relative.begin();
    while (true) {
        struct stat info {};
        if (current.fd < 0 || ::fstat(current.fd, &info) != 0) {
            return refuseModule(module, missing,
                                fmt::format("the folder {} changed while it was checked", walked.string()));
        }
        if (auto problem = folderProblem(info, walked, groups)) return refuseModule(module, untrustedFolder, *problem);
        if (part == relative.end()) break;
        walked /= *part;
        current = OwnedDescriptor(::openat(current.fd, part->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        ++part;
    }

    // Not blocking: a FIFO in the file's place must not hang the program.
    OwnedDescriptor file(
        ::openat(current.fd, module.path.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) {
        if (errno == ELOOP) return refuseModule(module, symbolicLink, shown + " is a symbolic link");
        if (errno == ENOENT) return refuseModule(module, missing, "there is no file at " + shown);
        return refuseModule(module, unloadable, fmt::format("{} cannot be opened: {}", shown, std::strerror(errno)));
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return refuseModule(module, notRegularFile, shown + " is not a regular file");
    }
    if (!trustedOwner(info.st_uid)) return refuseModule(module, untrustedFile, ownedByAnother(shown, info.st_uid));
    if (auto writers = otherWriters(info, groups))
        return refuseModule(module, untrustedFile, writableByOthers(shown, module.path, *writers));

    if (beforeLoad) beforeLoad();
    const std::string loadPath = "/proc/self/fd/" + std::to_string(file.fd);
    module.handle = ::dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module.handle) {
        const char* loader = ::dlerror();
        // The loader names the descriptor; the reader knows the file by its name.
        return refuseModule(module, unloadable, replaced(loader ? loader : "unknown error", loadPath, shown));
    }
    // The dynamic loader knows the library by this name and hands the loaded one back to a later
    // dlopen of the same name: the number must never serve another file. The descriptor stays open
    // for the process's life, even after close() (a library may stay mapped after dlclose).
    file.fd = -1;
    return module;
}

void* LoadableModule::symbol(const char* name) const { return handle ? ::dlsym(handle, name) : nullptr; }

void LoadableModule::close() {
    if (handle) ::dlclose(handle);
    handle = nullptr;
}

}  // namespace tallimo
