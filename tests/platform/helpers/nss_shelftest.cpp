// A name service module of the tests' own (libnss_shelftest.so.2), which a test names in an
// nsswitch.conf of its making: it answers lookups as a directory service does, and, as such a
// service does by default, lists nothing. It knows one group membership that the local files do
// not: the user "third" is a member of gid 65534 (the other user's private group, "nogroup"),
// and one user: "sixth" (uid 65530), whose primary group is that gid. Each time a process
// starts a listing of its users or groups, a line goes into the file that SHELFTEST_NSS_LOG
// names, so that a test sees whether anything listed this source.
#include <fcntl.h>
#include <grp.h>
#include <nss.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr gid_t kTheirGroup = 65534;
constexpr const char* kGroupName = "nogroup";
constexpr const char* kMember = "third";
constexpr uid_t kUnlistedUid = 65530;
constexpr const char* kUnlistedName = "sixth";

void Record(const char* what) {
    const char* path = std::getenv("SHELFTEST_NSS_LOG");
    if (path == nullptr) return;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    const size_t length = std::strlen(what);
    if (::write(fd, what, length) == static_cast<ssize_t>(length)) {
        // Nothing more to do: the line is whole or it is not there.
    }
    ::close(fd);
}

// Copies `text` into the caller's buffer; null when it has no room left.
char* Place(const char* text, char*& buffer, size_t& left) {
    const size_t size = std::strlen(text) + 1;
    if (size > left) return nullptr;
    char* placed = static_cast<char*>(std::memcpy(buffer, text, size));
    buffer += size;
    left -= size;
    return placed;
}

nss_status FillGroup(struct group* result, char* buffer, size_t length, int* error) {
    // The member list first, where the buffer is aligned for pointers.
    const size_t pointers = 2 * sizeof(char*);
    const size_t misalignment = reinterpret_cast<uintptr_t>(buffer) % alignof(char*);
    const size_t skip = misalignment == 0 ? 0 : alignof(char*) - misalignment;
    if (length < skip + pointers) {
        *error = ERANGE;
        return NSS_STATUS_TRYAGAIN;
    }
    char** members = reinterpret_cast<char**>(buffer + skip);
    buffer += skip + pointers;
    length -= skip + pointers;
    result->gr_name = Place(kGroupName, buffer, length);
    result->gr_passwd = Place("x", buffer, length);
    members[0] = Place(kMember, buffer, length);
    members[1] = nullptr;
    if (result->gr_name == nullptr || result->gr_passwd == nullptr || members[0] == nullptr) {
        *error = ERANGE;
        return NSS_STATUS_TRYAGAIN;
    }
    result->gr_gid = kTheirGroup;
    result->gr_mem = members;
    return NSS_STATUS_SUCCESS;
}

nss_status FillUser(struct passwd* result, char* buffer, size_t length, int* error) {
    result->pw_name = Place(kUnlistedName, buffer, length);
    result->pw_passwd = Place("x", buffer, length);
    result->pw_gecos = Place("", buffer, length);
    result->pw_dir = Place("/nonexistent", buffer, length);
    result->pw_shell = Place("/usr/sbin/nologin", buffer, length);
    if (result->pw_name == nullptr || result->pw_passwd == nullptr || result->pw_gecos == nullptr ||
        result->pw_dir == nullptr || result->pw_shell == nullptr) {
        *error = ERANGE;
        return NSS_STATUS_TRYAGAIN;
    }
    result->pw_uid = kUnlistedUid;
    result->pw_gid = kTheirGroup;
    return NSS_STATUS_SUCCESS;
}

}  // namespace

// The build hides symbols by default; the switch finds these by name.
#define SHELFTEST_NSS extern "C" __attribute__((visibility("default")))

SHELFTEST_NSS nss_status _nss_shelftest_getgrgid_r(gid_t gid, struct group* result, char* buffer,
                                                   size_t length, int* error) {
    if (gid != kTheirGroup) return NSS_STATUS_NOTFOUND;
    return FillGroup(result, buffer, length, error);
}

SHELFTEST_NSS nss_status _nss_shelftest_getgrnam_r(const char* name, struct group* result,
                                                   char* buffer, size_t length, int* error) {
    if (std::strcmp(name, kGroupName) != 0) return NSS_STATUS_NOTFOUND;
    return FillGroup(result, buffer, length, error);
}

// The groups of a user at login (id, initgroups, getgrouplist).
SHELFTEST_NSS nss_status _nss_shelftest_initgroups_dyn(const char* user, gid_t primary, long* start,
                                                       long* size, gid_t** groups, long limit,
                                                       int* error) {
    if (std::strcmp(user, kMember) != 0 || primary == kTheirGroup) return NSS_STATUS_NOTFOUND;
    for (long i = 0; i < *start; ++i)
        if ((*groups)[i] == kTheirGroup) return NSS_STATUS_SUCCESS;
    if (*start == *size) {
        if (limit > 0 && *size >= limit) return NSS_STATUS_SUCCESS;
        const long grown = limit > 0 && 2 * *size > limit ? limit : 2 * *size;
        void* more = std::realloc(*groups, static_cast<size_t>(grown) * sizeof(gid_t));
        if (more == nullptr) {
            *error = ENOMEM;
            return NSS_STATUS_TRYAGAIN;
        }
        *groups = static_cast<gid_t*>(more);
        *size = grown;
    }
    (*groups)[(*start)++] = kTheirGroup;
    return NSS_STATUS_SUCCESS;
}

SHELFTEST_NSS nss_status _nss_shelftest_getpwuid_r(uid_t uid, struct passwd* result, char* buffer,
                                                   size_t length, int* error) {
    if (uid != kUnlistedUid) return NSS_STATUS_NOTFOUND;
    return FillUser(result, buffer, length, error);
}

SHELFTEST_NSS nss_status _nss_shelftest_getpwnam_r(const char* name, struct passwd* result,
                                                   char* buffer, size_t length, int* error) {
    if (std::strcmp(name, kUnlistedName) != 0) return NSS_STATUS_NOTFOUND;
    return FillUser(result, buffer, length, error);
}

// Listings: started, and at once at their end.
SHELFTEST_NSS nss_status _nss_shelftest_setgrent(int) {
    Record("groups listed\n");
    return NSS_STATUS_SUCCESS;
}
SHELFTEST_NSS nss_status _nss_shelftest_getgrent_r(struct group*, char*, size_t, int* error) {
    *error = ENOENT;
    return NSS_STATUS_NOTFOUND;
}
SHELFTEST_NSS nss_status _nss_shelftest_endgrent() {
    return NSS_STATUS_SUCCESS;
}
SHELFTEST_NSS nss_status _nss_shelftest_setpwent(int) {
    Record("users listed\n");
    return NSS_STATUS_SUCCESS;
}
SHELFTEST_NSS nss_status _nss_shelftest_getpwent_r(struct passwd*, char*, size_t, int* error) {
    *error = ENOENT;
    return NSS_STATUS_NOTFOUND;
}
SHELFTEST_NSS nss_status _nss_shelftest_endpwent() {
    return NSS_STATUS_SUCCESS;
}
