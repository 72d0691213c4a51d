// Test support: a small tree of folders, programs and links, each with the owner, group and mode
// (or ACL) that a case needs, made by root under a folder of the case's own. A case describes its
// tree as a table; links made by another user are made by root and handed to that user, which is
// all that tells them apart. Bind mounts of the tree's own folders and files, and a view of the
// system without /proc, are made in a mount namespace of the case's own. Header-only.
#pragma once

#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace shelftest {

struct TreeEntry {
    // kBindMount: `target` (a path under the root) bound onto `path` (an entry made before it),
    // by MountTree, not by MakeTree.
    enum Kind { kFolder, kProgram, kLink, kSecondName, kBindMount };
    Kind kind;
    const char* path;  // under the tree's root
    uid_t owner;
    gid_t group;
    mode_t mode;                   // of a folder or program
    const char* target = nullptr;  // of a link: as written, "~/" standing for the tree's root; of
                                   // a second name (hard link) or a bind mount: the path under the
                                   // root it names
    const char* acl = nullptr;     // of a folder or program: its whole ACL in the short text form
};

// Makes `entries` in order under `root`; each program holds `program`. False, with the entry
// named on standard error, when one cannot be made.
inline bool MakeTree(const std::string& root, const std::vector<TreeEntry>& entries,
                     const std::string& program) {
    for (const TreeEntry& entry : entries) {
        if (entry.kind == TreeEntry::kBindMount) continue;
        const std::string path = root + "/" + entry.path;
        bool made = false;
        switch (entry.kind) {
            case TreeEntry::kFolder:
                made = ::mkdir(path.c_str(), 0700) == 0;
                break;
            case TreeEntry::kProgram: {
                std::ofstream out(path, std::ios::binary);
                made = static_cast<bool>(out << program) && static_cast<bool>(out.flush());
                break;
            }
            case TreeEntry::kLink: {
                std::string target = entry.target;
                if (target.rfind("~/", 0) == 0) target = root + target.substr(1);
                made = ::symlink(target.c_str(), path.c_str()) == 0;
                break;
            }
            case TreeEntry::kSecondName:
                made = ::link((root + "/" + entry.target).c_str(), path.c_str()) == 0;
                break;
            case TreeEntry::kBindMount:
                break;
        }
        made = made && ::lchown(path.c_str(), entry.owner, entry.group) == 0;
        if (made && entry.kind != TreeEntry::kLink) made = ::chmod(path.c_str(), entry.mode) == 0;
        if (made && entry.acl != nullptr) {
            acl_t acl = ::acl_from_text(entry.acl);
            made = acl != nullptr && ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
            if (acl != nullptr) ::acl_free(acl);
        }
        if (!made) {
            std::perror(path.c_str());
            return false;
        }
    }
    return true;
}

// Makes the bind mounts of `entries` in order, in the calling process's mount namespace, which
// must be its own and private. False, with the mount named on standard error, when one fails.
inline bool MountTree(const std::string& root, const std::vector<TreeEntry>& entries) {
    for (const TreeEntry& entry : entries) {
        if (entry.kind != TreeEntry::kBindMount) continue;
        const std::string path = root + "/" + entry.path;
        if (::mount((root + "/" + entry.target).c_str(), path.c_str(), nullptr, MS_BIND, nullptr) !=
            0) {
            std::perror(path.c_str());
            return false;
        }
    }
    return true;
}

// Takes /proc away from the calling process's mount namespace, which must be its own and
// private, as in a container that has none: unmounted, or where that fails hidden under an empty
// folder. False when /proc/self can still be reached.
inline bool HideProc() {
    if (::umount2("/proc", MNT_DETACH) != 0) ::mount("none", "/proc", "tmpfs", 0, "mode=0555");
    if (::access("/proc/self", F_OK) == 0) {
        std::fprintf(stderr, "/proc could not be hidden\n");
        return false;
    }
    return true;
}

}  // namespace shelftest
