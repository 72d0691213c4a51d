// The host side of decoding in a child process: finding the decoder program, starting it with
// posix_spawn (the host may run threads: no fork of it), waiting for it against a deadline, and
// taking its answer only after it is sealed and every size in it agrees.
#include "platform/image_decoder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/debugout.h"
#include "platform/image_protocol.h"
#include "platform/module.h"
#include "platform/pidfd.h"
#include "platform/spawn_setup.h"
#include "platform/syserror.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace platform::image {

namespace {

bool IsProgram(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The child's descriptors are put in place by dup2 onto 0 and 1: a descriptor among the
// standard three (a host that closed its standard input) could be overwritten by the other
// before it is copied, so both are moved above them first.
UniqueFd AboveStandard(UniqueFd fd) {
    if (!fd || fd.Get() > STDERR_FILENO) return fd;
    return UniqueFd(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

bool Start(const std::string& program, const char* loader, int source, int answer, pid_t& pid) {
    // A session of its own: nothing it starts shares the host's terminal or process group, and
    // the whole group goes when the host kills it.
    SpawnSetup setup(POSIX_SPAWN_SETSID);
    int error = setup.Error();
    posix_spawn_file_actions_t* actions = &setup.actions;
    if (error == 0) error = posix_spawn_file_actions_adddup2(actions, source, STDIN_FILENO);
    if (error == 0) error = posix_spawn_file_actions_adddup2(actions, answer, STDOUT_FILENO);
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
    std::string programCopy = program;
    std::string loaderCopy = loader;
    char* argv[] = {programCopy.data(), loaderCopy.data(), nullptr};
    if (error == 0)
        error = ::posix_spawn(&pid, program.c_str(), actions, &setup.attributes, argv, environ);
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

// Waits until the child ends or the deadline passes; true when it ended.
bool WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    UniqueFd handle;
    const bool watched = OpenProcessHandle(static_cast<uint32_t>(pid), handle);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (watched) {
            pollfd entry{handle.Get(), POLLIN, 0};
            const int ready =
                ::poll(&entry, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        } else {
            // Without process handles (before Linux 5.3), a look every few milliseconds.
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (left.count() <= 0) return false;
    }
}

// Ends the child within the wall-clock limit and collects it: its wait status, and whether the
// limit ended it.
int EndChild(pid_t pid, bool& timedOut) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kDecoderWallSeconds);
    timedOut = !WaitUntil(pid, deadline);
    // Until it is collected its id names it (and its group) and nothing else.
    if (timedOut) ::kill(-pid, SIGKILL);
    int status = 0;
    if (RetryOnInterrupt([&] { return ::waitpid(pid, &status, 0); }) < 0) return -1;
    return status;
}

// The error of a child that gave no usable answer: a limit it reached is an image too large.
int32_t ErrorOfEnd(int status, bool timedOut) {
    if (timedOut || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)) return EFBIG;
    return EINVAL;
}

// Takes the answer: sealed first, so that it cannot change or shrink under the checks and the
// mapping; then every size in it must agree with the others and with the memfd.
int32_t TakeAnswer(int answer, bool readAll, void*& mapping, size_t& mappedBytes,
                   AnswerHeader& header) {
    if (::fcntl(answer, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return EINVAL;
    struct stat info {};
    if (::fstat(answer, &info) != 0 || RetryOnInterrupt([&] {
                                           return ::pread(answer, &header, sizeof(header), 0);
                                       }) != static_cast<ssize_t>(sizeof(header)) ||
        std::memcmp(header.magic, kAnswerMagic, sizeof(header.magic)) != 0)
        return EINVAL;
    if (header.result != 0) return header.result == EFBIG ? EFBIG : EINVAL;
    if (header.width <= 0 || header.height <= 0 || OverCap(header.width, header.height) ||
        (header.channels != 3 && header.channels != 4) ||
        header.rowStride != AnswerRowStride(header.width, header.channels))
        return EINVAL;
    const uint64_t pixelBytes = uint64_t(header.rowStride) * uint64_t(header.height);
    if (static_cast<uint64_t>(info.st_size) != kAnswerPixelsAt + pixelBytes) return EINVAL;
    void* pixels = ::mmap(nullptr, pixelBytes, PROT_READ, MAP_SHARED | (readAll ? MAP_POPULATE : 0),
                          answer, static_cast<off_t>(kAnswerPixelsAt));
    if (pixels == MAP_FAILED) return EINVAL;
    mapping = pixels;
    mappedBytes = pixelBytes;
    return 0;
}

}  // namespace

DecodedImage::~DecodedImage() {
    Release();
}

DecodedImage::DecodedImage(DecodedImage&& other) noexcept {
    *this = std::move(other);
}

DecodedImage& DecodedImage::operator=(DecodedImage&& other) noexcept {
    if (this != &other) {
        Release();
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappedBytes_ = std::exchange(other.mappedBytes_, 0);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        channels_ = std::exchange(other.channels_, 0);
        rowStride_ = std::exchange(other.rowStride_, 0);
    }
    return *this;
}

void DecodedImage::Release() {
    if (mapping_ != nullptr) ::munmap(mapping_, mappedBytes_);
    mapping_ = nullptr;
    mappedBytes_ = 0;
}

std::string FindDecoderProgram(std::string& lookedAt) {
    lookedAt.clear();
    std::string module;
    if (ModuleFileSystemPath(CurrentModule(), module)) {
        const std::string beside = module.substr(0, module.rfind('/') + 1) + kDecoderProgramName;
        if (IsProgram(beside)) return beside;
        lookedAt = beside + " and ";
    }
    const std::string built = SHELF_IMAGE_DECODER;
    if (IsProgram(built)) return built;
    lookedAt += built;
    return std::string();
}

bool DecodeInChild(const char* loader, int source, bool readAll, DecodedImage& image) {
    image = DecodedImage();
    std::string lookedAt;
    const std::string program = FindDecoderProgram(lookedAt);
    if (program.empty()) {
        DebugOutput(("The image decoder program " + std::string(kDecoderProgramName) +
                     " is not installed: it was looked for at " + lookedAt + ".\n")
                        .c_str());
        SetLastError(ENOENT);
        return false;
    }
    UniqueFd answer =
        AboveStandard(UniqueFd(::memfd_create("image answer", MFD_CLOEXEC | MFD_ALLOW_SEALING)));
    UniqueFd input(::fcntl(source, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    pid_t pid = 0;
    if (!answer || !input || !Start(program, loader, input.Get(), answer.Get(), pid)) {
        SetLastError(EINVAL);
        return false;
    }
    bool timedOut = false;
    const int status = EndChild(pid, timedOut);
    int32_t error = 0;
    AnswerHeader header{};
    if (timedOut || status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = ErrorOfEnd(status, timedOut);
    } else {
        error = TakeAnswer(answer.Get(), readAll, image.mapping_, image.mappedBytes_, header);
    }
    if (error != 0) {
        SetLastError(error);
        return false;
    }
    image.width_ = header.width;
    image.height_ = header.height;
    image.channels_ = header.channels;
    image.rowStride_ = header.rowStride;
    return true;
}

}  // namespace platform::image
