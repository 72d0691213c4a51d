#include "platform/tempdir.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/codepage.h"
#include "platform/filerules.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

std::mutex& FolderMutex() {
    static std::mutex mutex;
    return mutex;
}

// The private folder in the file system's encoding, and the process that made it.
std::string& FolderPath() {
    static std::string path;
    return path;
}

pid_t& FolderOwner() {
    static pid_t owner = 0;
    return owner;
}

// Removes the folder at exit when it is empty; a child that shares the parent's memory after a
// fork leaves the parent's folder alone.
void RemoveFolderAtExit() {
    std::lock_guard<std::mutex> lock(FolderMutex());
    if (!FolderPath().empty() && FolderOwner() == ::getpid()) ::rmdir(FolderPath().c_str());
}

// True when the path is still our own folder: a real folder (no link), ours, mode 0700.
bool IsOwnFolder(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700;
}

std::string TempBase() {
    const char* value = std::getenv("TMPDIR");
    if (value != nullptr && value[0] == '/') {
        struct stat info {};
        if (::stat(value, &info) == 0 && S_ISDIR(info.st_mode)) {
            std::string base = value;
            while (base.size() > 1 && base.back() == '/') base.pop_back();
            return base;
        }
    }
    return "/tmp";
}

bool MakeFolder(std::string& path) {
    std::string base = TempBase();
    std::string pattern = (base == "/" ? "" : base) + "/shelfcore-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    // mkdtemp makes the folder with mode 0700.
    path = pattern;
    return true;
}

uint32_t StartNumber() {
    static std::atomic<uint32_t> counter{0};
    uint32_t seed = 0;
    if (::getrandom(&seed, sizeof(seed), GRND_NONBLOCK) != sizeof(seed)) {
        seed = static_cast<uint32_t>(::getpid()) * 2654435761u;
    }
    return seed + counter.fetch_add(7919);
}

}  // namespace

bool GetTempFolder(std::string& path) {
    std::string fsPath;
    {
        std::lock_guard<std::mutex> lock(FolderMutex());
        std::string& folder = FolderPath();
        if (folder.empty() || FolderOwner() != ::getpid() || !IsOwnFolder(folder)) {
            std::string made;
            if (!MakeFolder(made)) return false;
            static bool registered = false;
            if (!registered) {
                std::atexit(RemoveFolderAtExit);
                registered = true;
            }
            folder = made;
            FolderOwner() = ::getpid();
        }
        fsPath = folder + "/";
    }
    return FromFileSystemPath(fsPath, path);
}

UniqueFd CreateTempFileAt(int folder, const std::string& head, std::string& name) {
    const uint32_t start = StartNumber();
    for (uint32_t i = 0; i < 0x10000; ++i) {
        char number[8];
        std::snprintf(number, sizeof(number), "%04X", (start + i) & 0xFFFFu);
        const std::string candidate = head + number + ".tmp";
        UniqueFd fd(RetryOnInterrupt([&] {
            return ::openat(folder, candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }));
        if (fd) {
            name = candidate;
            return fd;
        }
        if (errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return UniqueFd();
}

bool CreateTempFile(const std::string& folder, const std::string& prefix, std::string& path) {
    // Three characters of the prefix, never half of one: a cut character would make a name that
    // the path handed back does not name.
    std::wstring wide;
    std::string head;
    if (!MultiByteToWide(CodePageAnsi, prefix.data(), prefix.size(), wide) ||
        !WideToMultiByte(CodePageAnsi, wide.data(), std::min<size_t>(wide.size(), 3), head)) {
        return false;
    }
    std::string fsHead;
    if (head.find('/') != std::string::npos || head.find('\0') != std::string::npos ||
        !ToFileSystemPath(head, fsHead)) {
        errno = EINVAL;
        return false;
    }
    std::string fsFolder;
    if (!FileSystemPathOf(folder, fsFolder)) return false;
    const UniqueFd open(RetryOnInterrupt(
        [&] { return ::open(fsFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!open) return false;
    std::string fsName;
    std::string name;
    if (!CreateTempFileAt(open.Get(), fsHead, fsName) || !FromFileSystemPath(fsName, name)) {
        return false;
    }
    path = folder.back() == '/' ? folder + name : folder + "/" + name;
    return true;
}

}  // namespace platform
