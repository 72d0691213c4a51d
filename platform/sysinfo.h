// Facts about the running system: the environment, the effective user's name, available
// memory, mounted file systems, disk space, folder sizes and the path behind a descriptor.
// Paths and texts are in the ANSI code page; what the foundation makes of them is util_env
// and util_system's business. Failures return false with the error number in LastError().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The environment variable's value; false (ENOENT) when it is not set.
bool GetEnvironmentValue(const std::string& name, std::string& value);
// Sets the variable for the whole process; false (EINVAL) for an empty name or one with "=".
bool SetEnvironmentValue(const std::string& name, const std::string& value);

// The name of the effective user from the password database.
bool GetEffectiveUserName(std::string& name);

// The memory available for starting new work without swapping, in bytes (MemAvailable of
// /proc/meminfo).
bool GetAvailableMemory(uint64_t& bytes);

// The mount points of mounted file systems whose source is a block device, in the order of
// /proc/mounts, each once. False when /proc/mounts cannot be read.
bool GetBlockDeviceMountPoints(std::vector<std::string>& mountPoints);

// The bytes available to the caller and the total bytes of the file system holding `path`.
bool GetDiskSpace(const std::string& path, uint64_t& available, uint64_t& total);

// The sum of the sizes of the regular files below `folder`, recursively. Symbolic links are
// neither followed nor counted; a folder that cannot be read adds 0, and a tree deeper than the
// process may open descriptors for gives the sum of what was reached.
uint64_t GetFolderSize(const std::string& folder);

// The path of what an open descriptor refers to (from /proc/self/fd).
bool GetDescriptorPath(int fd, std::string& path);

}  // namespace platform
