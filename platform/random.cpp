#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

int32_t FillRandomBytes(void* buffer, size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        // getrandom hands out at most 32 MiB per call; take what it gives and ask again.
        ssize_t got = getrandom(out + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(got);
    }
    return 0;
}

}  // namespace platform
