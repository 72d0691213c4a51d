// Named shared memory standing in for the system's paging-file mappings: a POSIX shared-memory
// object per name, mapped read-write. The object lives while any process holds it and is
// removed by the last holder that closes it; a block whose holders all died is found abandoned
// by the next opener and started afresh. The holders are the processes that opened it: a child
// forked from a holder sees the block but does not hold it. The foundation's MemoryMapFile
// builds on this.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

// The shared-memory object name for a block name: "/shelf-" and the name with every byte other
// than a letter, digit, "." "_" or "-" written as "%XX", so that no name reaches another
// object (a "/" cannot name a folder) and different names never meet.
std::string SharedMemoryObjectName(const std::string& name);

class SharedMemory {
public:
    // Where an Open failed: getting hold of the object, or mapping it.
    enum class Stage { None, Object, View };

    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Creates the named block of `size` bytes (zero-filled), or opens the one that exists and
    // maps its first `size` bytes; `existed` tells which. An existing block is joined only when
    // it belongs to this process's effective user and no one else may open it (mode 0600);
    // another one (made first by another user, or open to others) is refused with EACCES at the
    // object stage and left as it is. A block whose join stays locked by another process for
    // about two seconds is refused with EBUSY instead of being waited for. An existing block
    // smaller than `size` is refused at the view stage (EINVAL) rather than mapped past its end,
    // where a read would kill the process. A size of 0 is refused (EINVAL). False on failure
    // with the error number in `error` and the failing stage in `stage`; the object then holds
    // nothing.
    bool Open(const std::string& name, uint32_t size, bool& existed, int& error, Stage& stage);

    // Unmaps the view and lets go of the block, removing it when this was its last holder.
    // In a child forked from the holder it only unmaps and closes the child's copy: the block
    // stays its parent's. Does nothing when nothing is held.
    void Close();

    int Handle() const { return fd_.Get(); }
    void* View() const { return view_; }
    size_t Size() const { return size_; }

private:
    UniqueFd fd_;
    std::string objectName_;
    pid_t opener_ = 0;  // the process that opened the block and holds it
    void* view_ = nullptr;
    size_t size_ = 0;
};

}  // namespace platform
