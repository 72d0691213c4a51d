// The host side of decoding in a child process: finding the decoder program, starting it with
// posix_spawn (the host may run threads: no fork of it), reading its answer and waiting for its
// end against one deadline, and taking the answer only when every size in it agrees.
#include "platform/image_decoder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

bool Start(const std::string& program, const char* loader, const char* mode, int source, int answer,
           pid_t& pid) {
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
    std::string modeCopy = mode;
    char* argv[] = {programCopy.data(), loaderCopy.data(), modeCopy.data(), nullptr};
    if (error == 0)
        error = ::posix_spawn(&pid, program.c_str(), actions, &setup.attributes, argv, environ);
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

using Deadline = std::chrono::steady_clock::time_point;

int MillisecondsLeft(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// Waits until the child ends or the deadline passes; true when it ended.
bool WaitUntil(pid_t pid, Deadline deadline) {
    UniqueFd handle;
    if (OpenProcessHandle(static_cast<uint32_t>(pid), handle)) {
        return WaitKilled(handle.Get(), deadline);
    }
    // Without a process handle (before Linux 5.3), a look every few milliseconds.
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// How reading the answer ended.
enum class Read { kWhole, kEnded, kMalformed, kLate };

// Reads exactly `size` bytes of the answer before the deadline.
Read ReadExactly(int answer, void* data, size_t size, Deadline deadline) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        pollfd entry{answer, POLLIN, 0};
        const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return Read::kLate;
        if (ready < 0) return Read::kMalformed;
        const ssize_t count = RetryOnInterrupt([&] { return ::read(answer, bytes, size); });
        if (count == 0) return Read::kEnded;
        if (count < 0) return Read::kMalformed;
        bytes += count;
        size -= static_cast<size_t>(count);
    }
    return Read::kWhole;
}

// Reads the whole answer: its header, which must agree with itself, the pixels it announces
// when they were asked for, and then its end. `result` is the decode's own outcome.
Read ReadAnswer(int answer, Deadline deadline, DecodedSize& size, std::vector<uint8_t>* bgr,
                int32_t& result) {
    AnswerHeader header{};
    Read read = ReadExactly(answer, &header, sizeof(header), deadline);
    if (read != Read::kWhole) return read;
    if (std::memcmp(header.magic, kAnswerMagic, sizeof(header.magic)) != 0) return Read::kMalformed;
    result = header.result == 0 || header.result == EFBIG ? header.result : EINVAL;
    if (header.result == 0) {
        if (header.width <= 0 || header.height <= 0 || OverCap(header.width, header.height) ||
            (header.channels != 3 && header.channels != 4))
            return Read::kMalformed;
        size = DecodedSize{header.width, header.height, header.channels};
    }
    if (header.result == 0 && bgr != nullptr) {
        // The rows grow as they come, so that an answer that announces more than it sends takes
        // no more room than it sent.
        const size_t total = static_cast<size_t>(header.width) * 3 * header.height;
        constexpr size_t kPiece = size_t{4} << 20;
        bgr->reserve(total);
        for (size_t done = 0; done < total; done += kPiece) {
            const size_t piece = std::min(kPiece, total - done);
            bgr->resize(done + piece);
            read = ReadExactly(answer, bgr->data() + done, piece, deadline);
            if (read != Read::kWhole) return read == Read::kEnded ? Read::kMalformed : read;
        }
    }
    // Nothing may follow.
    char extra = 0;
    read = ReadExactly(answer, &extra, 1, deadline);
    if (read == Read::kEnded) return Read::kWhole;
    return read == Read::kWhole ? Read::kMalformed : read;
}

}  // namespace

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

bool DecodeInChild(const char* loader, int source, DecodedSize& size, std::vector<uint8_t>* bgr) {
    size = DecodedSize{};
    if (bgr != nullptr) bgr->clear();
    std::string lookedAt;
    const std::string program = FindDecoderProgram(lookedAt);
    if (program.empty()) {
        DebugOutput(("The image decoder program " + std::string(kDecoderProgramName) +
                     " is not installed: it was looked for at " + lookedAt + ".\n")
                        .c_str());
        SetLastError(ENOENT);
        return false;
    }
    int ends[2] = {-1, -1};
    const bool piped = ::pipe2(ends, O_CLOEXEC) == 0;
    UniqueFd answer(piped ? ends[0] : -1);
    UniqueFd childEnd = AboveStandard(UniqueFd(piped ? ends[1] : -1));
    UniqueFd input(::fcntl(source, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    // A pipe of a mebibyte takes the pixels in few turns; where the system allows less, the
    // default serves as well.
    if (childEnd) ::fcntl(childEnd.Get(), F_SETPIPE_SZ, 1 << 20);
    const Deadline deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kDecoderWallSeconds);
    pid_t pid = 0;
    if (!answer || !childEnd || !input ||
        !Start(program, loader, bgr != nullptr ? kAnswerPixels : kAnswerSize, input.Get(),
               childEnd.Get(), pid)) {
        SetLastError(EINVAL);
        return false;
    }
    // Only the child may hold the writing end, so that its end is the answer's end.
    childEnd.Reset();
    input.Reset();
    int32_t result = EINVAL;
    const Read read = ReadAnswer(answer.Get(), deadline, size, bgr, result);
    answer.Reset();
    // A child that is still writing after a malformed answer, or that is late, is not waited
    // for. Until it is collected its id names it and its group, and nothing else.
    const bool late =
        read == Read::kLate || (read != Read::kMalformed && !WaitUntil(pid, deadline));
    if (late || read == Read::kMalformed) ::kill(-pid, SIGKILL);
    int status = 0;
    const bool collected = RetryOnInterrupt([&] { return ::waitpid(pid, &status, 0); }) == pid;
    int32_t error = result;
    if (late) {
        error = EFBIG;
    } else if (read == Read::kMalformed) {
        error = EINVAL;
    } else if (!collected || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // A limit that ended it is an image too large; any other end, no image.
        error = collected && WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU ? EFBIG : EINVAL;
    } else if (read != Read::kWhole) {
        error = EINVAL;
    }
    if (error != 0) {
        size = DecodedSize{};
        if (bgr != nullptr) {
            bgr->clear();
            bgr->shrink_to_fit();
        }
        SetLastError(error);
        return false;
    }
    return true;
}

}  // namespace platform::image
