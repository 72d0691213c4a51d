// A new file made whole in a folder before it takes its final name there, what it carries over
// from the file it replaces, the copies that writers stopped half way left in that folder, and the
// file size limit that a writer checks before it writes at all. Where the file system offers it,
// the file has no name while it is written (O_TMPFILE), so that a writer stopped at any moment
// before the file is whole (a signal, a file size limit, a power cut) leaves nothing in the
// folder; once the file has its name, the folder is flushed too, so that a power cut soon after
// brings back neither the old file nor a named copy.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

// False with EFBIG when this process may not make a file of `size` bytes: its file size limit
// (RLIMIT_FSIZE) is below that. A write past the limit stops half way (and its signal, SIGXFSZ,
// kills the process unless it is ignored), so a writer asks before it writes its first byte.
bool FitsFileSizeLimit(uint64_t size);

// The folder of `path` (file system encoding), open for reading its entries: where a writer of
// the file looks for copies left beside it, makes its own and which it flushes once the new text
// has its name. Empty where this process may not read the folder: those steps are left out then.
UniqueFd OpenFolderOf(const std::string& path);

// Removes from `folder` (open, OpenFolderOf) the copies that writers of the file `path` left
// there when they were stopped between naming their whole copy and renaming it over the file:
// regular files with one name, named ".name.XXXXXX" (six ASCII letters or digits), other than
// the file itself (`file`, its status). Only a writer that holds the file's writers' lock calls
// it: no writer that takes that lock has a copy by such a name then. What this process may not
// remove (another user's copy in a sticky folder) stays; nothing else in the folder is touched.
void RemoveLeftCopies(int folder, const std::string& path, const struct stat& file);

// A file being made whole, to take the name `path` (file system encoding) once it is. Without
// an unnamed file (a file system that offers none, a kernel before 3.11) it is made under a name
// of its own beside `path`, ".name.XXXXXX", which only a writer stopped half way leaves behind.
// An unnamed file takes its name through /proc/self/fd, or where /proc is missing through its
// descriptor (a process allowed to, root); where neither serves, its bytes and attributes are
// copied into a file made under a name of its own, and this process makes its later files that
// way from the start. A made file that never took its final name goes with the object.
class MadeFile {
public:
    MadeFile() = default;
    ~MadeFile() { Discard(); }
    MadeFile(const MadeFile&) = delete;
    MadeFile& operator=(const MadeFile&) = delete;

    // Starts the file in the folder of `path`, open for reading and writing, with mode 0600 at
    // most (the umask may take more away). `folder` is that folder open (OpenFolderOf), or empty
    // for the file to open it itself. False with the error of making a file in that folder
    // (EACCES, EPERM, EROFS for a folder that takes no new file).
    bool Create(const std::string& path, UniqueFd folder = UniqueFd());

    // The descriptor to write, give a mode and an owner through.
    int Get() const { return fd_.Get(); }

    // Gives the made file the owner, group, mode, access list and other extended attributes of
    // the file open at `original` (its status `info`), and none that file lacks (such as an
    // access list that the folder gives new files), so that it can take that file's place and
    // change none of them. False with the error when this process may not give it one of them
    // (EPERM: another owner, a group it is not in, an attribute only a privileged process sets);
    // the made file cannot take that file's place then.
    bool CarryFrom(int original, const struct stat& info);

    // Flushes the whole file to its disk and gives it the name `path` only while nothing is
    // there, then flushes the folder. False with EEXIST when something was made there meanwhile
    // (or ENOENT, where a writer of that file removed this one's named copy as left behind), or
    // with the error; the made file is gone then.
    bool PutAtFreeName();

    // Flushes the whole file to its disk, renames it over the file at `path` and flushes the
    // folder. False with the error (of the rename: EPERM in a sticky folder over another user's
    // file, say; ENOENT where a writer of that file removed this one's named copy as left
    // behind); the made file is gone then.
    bool PutOver();

private:
    bool Flush();
    void FlushFolder();
    bool TakeOwnName();
    bool BecomeNamed();
    void Discard();

    std::string path_;
    UniqueFd folder_;  // the folder of path_, open for reading, where this process may read it
    UniqueFd fd_;
    std::string ownName_;  // the name of its own while it has one
};

// Puts the complete file `made` (in the same folder) at `fsPath` only while nothing is there:
// true once it stands there; false with EEXIST, `made` removed, when something was made there
// meanwhile, or with the error, `made` removed too.
bool PutNewFileInPlace(const std::string& made, const std::string& fsPath);

}  // namespace platform
