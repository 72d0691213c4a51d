// The closing half of the scoped descriptor type.
#include "platform/unique_fd.h"

#include <unistd.h>

namespace platform {

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) {
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

bool UniqueFd::Close() {
    if (fd_ < 0) return true;
    const int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close reports EINTR; it must not be closed again.
    return ::close(fd) == 0 || errno == EINTR;
}

}  // namespace platform
