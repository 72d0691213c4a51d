// A file descriptor with one owner: the scoped type that every descriptor of the platform layer
// is held in from the line that opens it, and the one place that retries system calls that a
// signal interrupted (EINTR).
#pragma once

#include <cerrno>
#include <utility>

namespace platform {

// Retries `call` while it fails with EINTR; returns its last result. For calls that report a
// failure as -1 with errno set (read, write, open, waitpid, poll, ...). close() is not one of
// them: on Linux a close interrupted by a signal has released the descriptor already.
template <typename Call>
auto RetryOnInterrupt(Call&& call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// Owns one descriptor and closes it when it goes. Move-only. A close that fails in the
// destructor keeps the caller's errno, so the error number of the failure being reported survives
// the clean-up; a caller that must know whether the close worked (a file that was written) calls
// Close() and checks it.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    explicit operator bool() const { return Valid(); }

    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(fd_, -1); }

    // Closes the held descriptor (keeping errno) and takes `fd` in its place.
    void Reset(int fd = -1);

    // Closes the held descriptor and reports whether the close succeeded (errno set when not).
    // The descriptor is released either way.
    bool Close();

private:
    int fd_ = -1;
};

}  // namespace platform
