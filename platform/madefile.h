// A new file made whole in a folder before it takes its final name there, and the file size limit
// that a writer checks before it writes at all. Where the file system offers it, the file has no
// name while it is written (O_TMPFILE), so that a writer stopped at any moment before the file is
// whole (a signal, a file size limit, a power cut) leaves nothing in the folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

// False with EFBIG when this process may not make a file of `size` bytes: its file size limit
// (RLIMIT_FSIZE) is below that. A write past the limit stops half way (and its signal, SIGXFSZ,
// kills the process unless it is ignored), so a writer asks before it writes its first byte.
bool FitsFileSizeLimit(uint64_t size);

// A file being made whole, to take the name `path` (file system encoding) once it is. Without
// an unnamed file (a file system that offers none, a kernel before 3.11) it is made under a name
// of its own beside `path`, ".name.XXXXXX", which only a writer stopped half way leaves behind.
// An unnamed file takes its name through /proc/self/fd, or where /proc is missing through its
// descriptor (a process allowed to, root); where neither serves, its bytes are copied into a file
// made under a name of its own, and this process makes its later files that way from the start.
// A made file that never took its final name goes with the object.
class MadeFile {
public:
    MadeFile() = default;
    ~MadeFile() { Discard(); }
    MadeFile(const MadeFile&) = delete;
    MadeFile& operator=(const MadeFile&) = delete;

    // Starts the file in the folder of `path`, open for reading and writing, with mode 0600 at
    // most (the umask may take more away). False with the error of making a file in that
    // folder (EACCES, EPERM, EROFS for a folder that takes no new file).
    bool Create(const std::string& path);

    // The descriptor to write, give a mode and an owner through.
    int Get() const { return fd_.Get(); }

    // Flushes the whole file to its disk and gives it the name `path` only while nothing is
    // there. False with EEXIST when something was made there meanwhile, or with the error; the
    // made file is gone then.
    bool PutAtFreeName();

    // Flushes the whole file to its disk and renames it over the file at `path`. False with the
    // error (of the rename: EPERM in a sticky folder over another user's file, say); the made
    // file is gone then.
    bool PutOver();

private:
    bool Flush();
    bool TakeOwnName();
    bool BecomeNamed();
    void Discard();

    std::string path_;
    UniqueFd fd_;
    std::string ownName_;  // the name of its own while it has one
};

// Puts the complete file `made` (in the same folder) at `fsPath` only while nothing is there:
// true once it stands there; false with EEXIST, `made` removed, when something was made there
// meanwhile, or with the error, `made` removed too.
bool PutNewFileInPlace(const std::string& made, const std::string& fsPath);

}  // namespace platform
