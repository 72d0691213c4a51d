// Folder trees: the one walker that lists, deletes, copies and secures them, and wildcard
// expansion.
//
// Every walk goes by descriptor: the walk's root is opened by its path, every folder below it
// through the open folder that holds it, without following a symbolic link (openat with
// O_NOFOLLOW), and every entry is reached by its name in that open folder. Nothing below the
// root is ever reopened by path, so a folder that someone swaps for a link while the walk runs
// cannot send the walk outside its tree. Names are the file system's own bytes; only the paths
// a caller is handed (in a failure, or a listed entry it asks for) are converted to the ANSI code
// page, and only then built: a walk holds the names of the folders it is in, never their paths,
// so its memory grows with depth times name length, not with depth times path length. It needs
// one descriptor per level (a copy two): a tree deeper than the process may open fails with
// EMFILE where the walk meets the limit. What a walk does with
// - a symbolic link: deletes it or copies it as a link, never follows it, never secures it;
// - a file with more than one hard link: deletes or copies it; never secures it (that would
//   change the file's other names outside the tree too);
// - a FIFO, socket or device: deletes it; never copies it (a copy reads contents: regular
//   files only); secures it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// What a walk was doing when it stopped.
enum class TreeStep {
    None,
    OpenFolder,  // a folder of the tree could not be opened or read (the root too)
    RemoveFile,  // an entry other than a folder could not be removed
    RemoveFolder,
    CreateFolder,  // a folder of a copy could not be made
    CopyFile,      // a file could not be copied; also a special file met by a copy (EINVAL)
    CopyLink,
    IntoItself,  // a copy's target is its source or lies inside it (EINVAL)
    SharedFile,  // a file with other hard links met by a secure walk (EMLINK)
    Change,      // the caller's change of an object failed with the error it returned
};

// The paths of a failure are whole when a system call could take them (shorter than PATH_MAX);
// a longer one, below a deep tree, is cut in its middle to that length, the mark of the cut
// included: the root as the caller gave it, "...", and the names that lead to the entry, as many
// as fit, the entry's own name whole. A root that leaves no room for that name is cut too, after
// one of its folders. A root whose own last name is longer than that keeps the end of that name.
// With UTF-8 as the ANSI code page, no cut splits a character.
struct TreeFailure {
    TreeStep step = TreeStep::None;
    int error = 0;
    std::string path;    // ANSI path of the entry (for a copy: the source entry)
    std::string target;  // for a copy: where the entry was going
};

// Removes what `path` (ANSI) names: a folder with everything below it, anything else (a
// symbolic link too, even given with a trailing "/") as itself. A path that does not exist
// succeeds. A folder is removed once everything in it is gone, and its folders are taken before
// its other entries; an empty one goes at once, even when the caller may not read or enter it,
// and one whose entries the caller may not read fails with its path. One that the caller may not
// remove (its parent is not theirs to write) is still emptied as far as they may, and its removal
// is the failure. Of the folder that holds `path` the delete needs only the right to pass
// through it, as rm -rf does; so does a copy of the folders that hold its source and target. With
// `stopAtFirst` the walk ends at the first failure: the folders above the failing entry's own
// folder are all still there with every file they held (what is gone is whole trees beside the way
// down, and the entries of that folder taken before the failing one). Otherwise it goes on with the
// rest. False with the first failure, its error number also in errno.
bool DeleteTree(const std::string& path, bool stopAtFirst, TreeFailure& failure);
// The same, going on past failures, without the details. Never throws, so that a destructor
// can call it: running out of memory ends it as a failure (ENOMEM).
bool DeleteTree(const std::string& path) noexcept;

// Copies what `source` names to `target` (both ANSI), merged with what is there:
// - a folder into the folder `target` (made when missing; a link in its place is replaced);
// - a file over a regular file `target` in place, which keeps its owner and mode; a link, a
//   file with other hard links or a special file in its place is removed and the copy made
//   new (O_EXCL, never through a link), with the source's permission bits;
// - a symbolic link as a link with the same text.
// The source root itself is not followed either. A target that is the source or lies inside it
// fails at once (IntoItself). The first failure ends the copy; what was copied stays.
bool CopyTree(const std::string& source, const std::string& target, TreeFailure& failure);

// One object of a walk that is secured, held open: a folder as a folder, anything else
// without being opened for its contents (O_PATH). Acted on through `fd` only.
struct TreeObject {
    int fd = -1;
    bool folder = false;
};

// The caller's change of one object: 0, or the error number of its failure.
using TreeChange = std::function<int(const TreeObject&)>;

// Calls `change` for what `path` names (a file or folder; a symbolic link fails with ELOOP,
// also given with a trailing "/").
bool SecureObject(const std::string& path, const TreeChange& change, TreeFailure& failure);

// Calls `change` for the folder `root` and for every folder and file below it, each folder
// before its contents or, with `folderLast`, after them. A link as the root fails with ELOOP;
// links below it are skipped; a file with other hard links fails (SharedFile). The first
// failure ends the walk; what was changed stays.
bool SecureTree(const std::string& root, bool folderLast, const TreeChange& change,
                TreeFailure& failure);

// Where a walk stands (the root and the names of the folders it is in); inside filetree.cpp.
class TreePlace;

// One entry met by a listing.
struct TreeEntry {
    bool folder = false;        // a folder (not a link): its entries come right after it
    bool linkToFolder = false;  // a symbolic link that leads to a folder (not walked into)
    bool regular = false;       // a regular file (not a link)
    uint64_t size = 0;          // the size of a regular file
    const TreePlace* place = nullptr;

    // The entry's ANSI path, built when asked for. False with ENAMETOOLONG when the path is too
    // long for any system call to take (PATH_MAX): a caller could not name the entry with it.
    bool Path(std::string& path) const;
};

// What a listing does with an entry: 0 to go on, or an error number that ends the listing.
using TreeVisit = std::function<int(const TreeEntry&)>;

// Hands every entry below the folder `root` (ANSI; a link given as the root is followed, as the
// caller named it) to `visit`, in the file system's order, depth first. A folder that cannot be
// read (the root too) is passed over, unless for want of descriptors or memory (EMFILE, ENFILE,
// ENOMEM): a listing that left out a part for that reason would look whole, so the walk ends
// there (OpenFolder). An error of `visit` ends it too (Change). False with the failure.
bool ListTree(const std::string& root, const TreeVisit& visit, TreeFailure& failure);

// True when `inner` (ANSI) is the folder `outer` or lies below it, by what the paths name on
// disk, so that an alias through a link or a bind mount is seen; `inner` need not exist yet.
bool IsSameOrInsideFolder(const std::string& inner, const std::string& outer);

// The paths that match a wildcard pattern ("*", "?", "[...]"; ANSI), sorted. A pattern
// without wildcards gives itself when it exists. False with ENOENT when nothing matches.
bool ExpandWildcards(const std::string& pattern, std::vector<std::string>& paths);

}  // namespace platform
