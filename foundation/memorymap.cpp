// MemoryMapFile over the platform's named shared memory; the lifetime rules of the block live
// in platform/sharedmemory.cpp.
#include "foundation/memorymap.h"

#include "foundation/errorhandler.h"
#include "platform/sharedmemory.h"

namespace {
// Error locations: fixed numbers that logs and callers match, not lines of this file.
constexpr const char* SourceName = "memorymap.cpp";
constexpr int32_t LineCreate = 39;
constexpr int32_t LineMapView = 52;
}  // namespace

MemoryMapFile::MemoryMapFile(bool owns) : owns_(owns) {}

MemoryMapFile::~MemoryMapFile() {
    // A block not owned stays held and mapped for the rest of the process.
    if (!owns_) static_cast<void>(memory_.release());
}

void MemoryMapFile::Create(const std::string& name, uint32_t size, bool* existed) {
    auto memory = std::make_unique<platform::SharedMemory>();
    bool found = false;
    int error = 0;
    platform::SharedMemory::Stage stage = platform::SharedMemory::Stage::None;
    if (!memory->Open(name, size, found, error, stage)) {
        const int32_t line =
            stage == platform::SharedMemory::Stage::View ? LineMapView : LineCreate;
        VorlaneLib::ThrowError(VorlaneCode::SystemCall, error, SourceName, line);
    }
    if (existed != nullptr) *existed = found;
    // An object maps one block: one mapped before stays held and mapped for the process.
    static_cast<void>(memory_.release());
    memory_ = std::move(memory);
}

int MemoryMapFile::GetHandle() const {
    return memory_ ? memory_->Handle() : -1;
}

void* MemoryMapFile::GetView() const {
    return memory_ ? memory_->View() : nullptr;
}

void MemoryMapFile::Close() {
    memory_.reset();
}
