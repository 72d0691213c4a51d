// Test support: a small tree of folders, programs and links, each with the owner, group and mode
// (or ACL) that a case needs, made by root under a folder of the case's own. A case describes its
// tree as a table; links made by another user are made by root and handed to that user, which is
// all that tells them apart. Header-only.
#pragma once

#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace shelftest {

struct TreeEntry {
    enum Kind { kFolder, kProgram, kLink, kSecondName };
    Kind kind;
    const char* path;  // under the tree's root
    uid_t owner;
    gid_t group;
    mode_t mode;                   // of a folder or program
    const char* target = nullptr;  // of a link: as written, "~/" standing for the tree's root; of
                                   // a second name (hard link): the path under the root it names
    const char* acl = nullptr;     // of a folder or program: its whole ACL in the short text form
};

// Makes `entries` in order under `root`; each program holds `program`. False, with the entry
// named on standard error, when one cannot be made.
inline bool MakeTree(const std::string& root, const std::vector<TreeEntry>& entries,
                     const std::string& program) {
    for (const TreeEntry& entry : entries) {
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

}  // namespace shelftest
