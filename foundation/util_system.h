// Facts about the system: the user's name, available memory, the mounted file systems ("drives"),
// free disk space, folder sizes and the path behind an open file. Reading them from the
// system is platform/sysinfo's work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace Util {

// The effective user's name from the password database. Throws 0xE100FFF1 when it has none.
std::string GetUserName();

// The memory available without swapping, in bytes, capped at 4,294,967,295 as the 32-bit
// memory status is; 0 when it cannot be read.
uint32_t GetAvailablePhysicalMemory();

// The "drives" of this system: "/" first, then the mount point of every other mounted file
// system backed by a block device, in mount order, each ending in "/". Throws 0xE100FFF1 when
// the mounts cannot be read.
std::vector<std::string> GetLogicalDrives();

// The root that holds the system: "/".
std::string GetSystemDrive();

// The bytes available to the caller and the total bytes of the file system holding `folder`,
// each stored where its pointer is not null. Throws 0xE100FFF1 when the folder cannot be asked.
void GetDiskFreeSpace(const std::string& folder, uint64_t* available, uint64_t* total);

// The sum of the sizes of all files below the folder, recursively. Links are neither followed
// nor counted; a folder that cannot be read adds 0. Never throws.
uint64_t GetFolderSize(const std::string& folder);

// The path of the file behind an open handle; an empty text for the invalid handle, without
// asking the system. Throws 0xE100FFF1 when the handle is not open.
std::string GetFileNameByHandle(platform::FileHandle handle);

}  // namespace Util
