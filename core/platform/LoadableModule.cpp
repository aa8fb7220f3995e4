#include "core/platform/LoadableModule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace tallimo {

namespace {

namespace fs = std::filesystem;

bool trustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

bool writableByOthers(const struct stat& info) { return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

/// Why `folder` cannot be trusted to hold our plug-ins, or nothing when it can.
std::optional<std::string> folderProblem(const struct stat& info, const fs::path& folder) {
    if (!S_ISDIR(info.st_mode)) return fmt::format("{} is not a folder", folder.string());
    if (!trustedOwner(info.st_uid)) return fmt::format("the folder {} belongs to another user", folder.string());
    // In a root-owned sticky folder others may add names, but never rename or remove ours.
    const bool sticky = info.st_uid == 0 && (info.st_mode & S_ISVTX);
    if (writableByOthers(info) && !sticky) {
        return fmt::format("the folder {} may be changed by other users", folder.string());
    }
    return std::nullopt;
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

LoadableModule LoadableModule::open(const fs::path& path, const std::function<void()>& beforeLoad) {
    using enum Problem;
    LoadableModule module;
    std::error_code error;
    module.path = fs::absolute(path, error).lexically_normal();
    if (error || !module.path.has_filename())
        return refuseModule(module, missing, "there is no file at " + path.string());
    const std::string shown = module.path.string();

    // The folders as named: a link on the way is only as safe as the folder that holds it.
    fs::path folder = module.path.root_path();
    for (const auto& part : module.path.parent_path().relative_path()) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0)
            return refuseModule(module, missing, "there is no folder " + folder.string());
        if (!S_ISLNK(info.st_mode)) {
            if (auto problem = folderProblem(info, folder)) return refuseModule(module, untrustedFolder, *problem);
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
        if (auto problem = folderProblem(info, walked)) return refuseModule(module, untrustedFolder, *problem);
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
    if (!trustedOwner(info.st_uid)) return refuseModule(module, untrustedFile, shown + " belongs to another user");
    if (writableByOthers(info)) return refuseModule(module, untrustedFile, shown + " may be changed by other users");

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
