// System facts of util_system.h on top of platform/sysinfo.
#include "foundation/util_system.h"

#include <limits>

#include "foundation/errorhandler.h"
#include "platform/syserror.h"
#include "platform/sysinfo.h"

namespace {

// Error locations: fixed numbers that logs and callers match (see foundation/errorhandler.h).
constexpr const char* kSource = "util.cpp";
// Each constant names one caller's failure, so a thrown error shows which system fact could not be
// read.
constexpr int32_t kLineDiskFreeSpace = 296;
constexpr int32_t kLineLogicalDrives = 351;
constexpr int32_t kLineUserName = 1067;
constexpr int32_t kLineFileNameByHandle = 1844;

// Reads the code from platform::LastError() when the exception is built, so each caller calls this
// directly after its failed platform call.
[[noreturn]] void ThrowLastError(int32_t line) {
    VorlaneLib::ThrowError(VorlaneCode::SystemCall, platform::LastError(), kSource, line);
}

}  // namespace

namespace Util {

std::string GetUserName() {
    std::string name;
    if (!platform::GetEffectiveUserName(name)) ThrowLastError(kLineUserName);
    return name;
}

uint32_t GetAvailablePhysicalMemory() {
    uint64_t bytes = 0;
    // A failed read gives 0, the same value as no free memory at all.
    if (!platform::GetAvailableMemory(bytes)) return 0;
    constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max();
    // Counts above the 32-bit range are clamped, not truncated: 6,442,450,944 bytes (6 GiB)
    // returns 4,294,967,295.
    return static_cast<uint32_t>(bytes < kLimit ? bytes : kLimit);
}

std::vector<std::string> GetLogicalDrives() {
    std::vector<std::string> mountPoints;
    if (!platform::GetBlockDeviceMountPoints(mountPoints)) ThrowLastError(kLineLogicalDrives);
    // The system drive is put first whether or not "/" appears among the block-device mounts.
    std::vector<std::string> drives = {GetSystemDrive()};
    for (const std::string& mountPoint : mountPoints) {
        // Every mount point is given a trailing "/" so that it compares equal to the system drive:
        // "/mnt/data" becomes "/mnt/data/", and "/" stays "/".
        const std::string drive = mountPoint.back() == '/' ? mountPoint : mountPoint + "/";
        // Only entries equal to "/" are dropped; any other mount point listed twice appears twice.
        if (drive != drives.front()) drives.push_back(drive);
    }
    return drives;
}

std::string GetSystemDrive() {
    return "/";
}

void GetDiskFreeSpace(const std::string& folder, uint64_t* available, uint64_t* total) {
    uint64_t free = 0;
    uint64_t size = 0;
    // The outputs are written only after the query succeeds, so on a throw the caller's variables
    // keep their old values.
    if (!platform::GetDiskSpace(folder, free, size)) ThrowLastError(kLineDiskFreeSpace);
    if (available != nullptr) *available = free;
    if (total != nullptr) *total = size;
}

uint64_t GetFolderSize(const std::string& folder) {
    return platform::GetFolderSize(folder);
}

std::string GetFileNameByHandle(platform::FileHandle handle) {
    // The invalid handle returns before any system call, so no error is thrown for it.
    if (handle == platform::InvalidFileHandle) return std::string();
    std::string path;
    if (!platform::GetDescriptorPath(handle, path)) ThrowLastError(kLineFileNameByHandle);
    return path;
}

}  // namespace Util
