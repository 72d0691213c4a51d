// Named objects as lock files. Every handle holds a shared flock on its name's file; a name
// exists exactly while such a lock is held. Creating, opening and testing names happen under
// one exclusive guard lock of the folder, so that a test which finds a file nobody holds can
// remove it without racing a process that is about to take it.
#include "platform/namedlock.h"

#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/paths.h"

namespace platform {

namespace {

constexpr char kSignalled = '1';
constexpr char kNotSignalled = '0';

// The name as one file name: letters, digits, "_" and "-" stay, every other byte is "%XX".
// A name whose file name would pass the file system's limit is named by the SHA-256 digest of
// its bytes instead, after a "~" that no escaped name holds, so the two forms never meet.
std::string FileNameOf(NamedKind kind, const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    const std::string prefix = kind == NamedKind::Mutex ? "mutex-" : "event-";
    std::string file = prefix;
    for (const unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '-') {
            file += static_cast<char>(c);
        } else {
            file += '%';
            file += kHex[c >> 4];
            file += kHex[c & 0xF];
        }
    }
    if (file.size() <= NAME_MAX) return file;
    g_autofree gchar* digest = g_compute_checksum_for_data(
        G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(name.data()), name.size());
    return prefix + "~" + digest;
}

bool Lock(int fd, int operation) {
    return RetryOnInterrupt([&] { return ::flock(fd, operation); }) == 0;
}

// Opens a file of the folder without following a link.
UniqueFd OpenIn(const std::string& folder, const std::string& file, int flags) {
    const std::string path = folder + "/" + file;
    return UniqueFd(RetryOnInterrupt(
        [&] { return ::open(path.c_str(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600); }));
}

// The folder's guard, held exclusively for the life of the returned descriptor.
bool HoldGuard(const std::string& folder, UniqueFd& guard) {
    guard = OpenIn(folder, ".guard", O_CREAT);
    return guard && Lock(guard.Get(), LOCK_EX);
}

bool WriteState(int fd, bool signalled) {
    const char state = signalled ? kSignalled : kNotSignalled;
    return RetryOnInterrupt([&] { return ::pwrite(fd, &state, 1, 0); }) == 1;
}

}  // namespace

bool NamedObjectFolder(std::string& folder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        folder = std::string(runtime) + "/shelf-names";
    } else {
        // Not in the shared /tmp, where another user could take the folder's name first.
        const std::string home = HomeFolder();
        if (home.empty()) {
            errno = ENOENT;
            return false;
        }
        const std::string cache = home + "/.cache";
        if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return false;
        folder = cache + "/shelf-names";
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // Whoever made the folder first, it must be ours and private.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

bool OpenNamedObject(NamedKind kind, const std::string& name, const bool* newState,
                     UniqueFd& handle, bool& created) {
    std::string folder;
    if (!NamedObjectFolder(folder)) return false;
    const std::string file = FileNameOf(kind, name);
    UniqueFd guard;
    if (!HoldGuard(folder, guard)) return false;
    UniqueFd fd = OpenIn(folder, file, O_CREAT);
    if (!fd) return false;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds the name: a left-over file starts afresh.
        created = true;
        if (kind == NamedKind::Event && !WriteState(fd.Get(), false)) return false;
    } else if (errno == EWOULDBLOCK) {
        created = false;
    } else {
        return false;
    }
    if (!Lock(fd.Get(), LOCK_SH)) return false;
    if (kind == NamedKind::Event && newState != nullptr && !WriteState(fd.Get(), *newState)) {
        return false;
    }
    handle = std::move(fd);
    return true;
}

bool NamedObjectExists(NamedKind kind, const std::string& name, bool* signalled) {
    if (signalled != nullptr) *signalled = false;
    std::string folder;
    if (!NamedObjectFolder(folder)) return false;
    const std::string file = FileNameOf(kind, name);
    UniqueFd guard;
    if (!HoldGuard(folder, guard)) return false;
    UniqueFd fd = OpenIn(folder, file, 0);
    if (!fd) return false;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
        ::unlink((folder + "/" + file).c_str());
        return false;
    }
    if (errno != EWOULDBLOCK) return false;
    if (signalled != nullptr) {
        char state = kNotSignalled;
        if (RetryOnInterrupt([&] { return ::pread(fd.Get(), &state, 1, 0); }) == 1) {
            *signalled = state == kSignalled;
        }
    }
    return true;
}

}  // namespace platform
