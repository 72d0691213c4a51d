// MemoryMapFile: a named block of shared memory that every process opening the same name sees,
// over platform/sharedmemory.h. The block lives while any process holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class SharedMemory;
}

class MemoryMapFile {
public:
    // With `owns` the destructor releases the block; without, it stays mapped (for a block that
    // must outlive the object) until Close is called or the process ends.
    explicit MemoryMapFile(bool owns);
    virtual ~MemoryMapFile();
    MemoryMapFile(const MemoryMapFile&) = delete;
    MemoryMapFile& operator=(const MemoryMapFile&) = delete;

    // Creates the named block of `size` bytes (zero-filled) or opens the existing one, and maps
    // `size` bytes of it; `existed` (may be null) tells which. An object maps one block: after
    // a second Create the first block stays held and mapped for the process. Throws 0xE100FFF1: the
    // block cannot be had (line 39; EACCES for a block that another user made first under the
    // name or that others may open, EBUSY for one whose holders keep it locked for seconds), or
    // cannot be mapped, also when an existing block is smaller than `size` (line 52).
    // A child forked from this process that closes the object does not end the block.
    void Create(const std::string& name, uint32_t size, bool* existed);

    // The block's descriptor (-1 when none) and the mapped bytes (null when none).
    int GetHandle() const;
    void* GetView() const;

    // Unmaps and lets go of the block; nothing when nothing is held.
    void Close();

private:
    std::unique_ptr<platform::SharedMemory> memory_;
    bool owns_;
};
