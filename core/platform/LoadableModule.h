#pragma once
// Opens a plug-in of our own (a shared library loaded at run time) only when nobody but root or this
// user could have put it there or changed it: the file is opened without following a link, and it
// and every folder on its way must belong to root or this user and be writable by nobody else. A
// root-owned sticky folder such as /tmp passes (others may add names there but not replace ours),
// and so does one writable by its group when that group is its owner's alone: the owner's primary
// group with no other member, as each user's own group is where the umask is 002.
// The library is then loaded through the opened descriptor (/proc/self/fd/N), so the file that was
// checked is the file that runs, even when the name is swapped in between. The caller words the
// refusal for its user; `reason` names the path at fault and, for a path refused by its owner or
// its mode, who must own it and that nobody else may write it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tallimo {

/// Who may write through a group: the users whose primary group it is and those the group database
/// lists (a listed name no user has is kept as uid -1).
struct GroupMembers {
    std::string name;
    std::vector<uid_t> primaryOf;
    std::vector<uid_t> listed;
};
/// The members of a group, or nothing when the group is unknown.
using GroupLookup = std::function<std::optional<GroupMembers>(gid_t)>;

/// The system's user and group databases (NSS), read when a group-writable path is checked.
GroupLookup systemGroups();

struct LoadableModule {
    enum class Problem { none, missing, symbolicLink, notRegularFile, untrustedFolder, untrustedFile, unloadable };

    /// The dlopen handle (RTLD_NOW | RTLD_LOCAL), or null with `problem` and `reason` saying why.
    void* handle = nullptr;
    Problem problem = Problem::none;
    /// The path asked for, absolute and without "." or "..".
    std::filesystem::path path;
    /// Why it was not loaded, naming the file or folder at fault (the dynamic loader's own words
    /// when unloadable) and, when untrusted, what to change; empty when loaded.
    std::string reason;

    /// `beforeLoad` runs after the checks, just before the load (tests change the file there);
    /// `groups` tells who belongs to the group of a group-writable path.
    static LoadableModule open(const std::filesystem::path& path, const std::function<void()>& beforeLoad = {},
                               const GroupLookup& groups = systemGroups());
    /// A function the module exports, or null.
    void* symbol(const char* name) const;
    /// Unloads a module found unsuitable; loaded modules otherwise stay for the process's life. The
    /// descriptor it was loaded through stays open, so its /proc/self/fd name never names another file.
    void close();
};

}  // namespace tallimo
