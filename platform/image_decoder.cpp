// The host side of decoding in a child process: finding a decoder program that no other user
// controls (the rule is platform/trusted_path.h's), starting it with a process handle held from
// its start (platform/spawn.h), reading its answer and waiting for its end against one deadline,
// and taking the answer only when every size in it agrees. The decoder ends quietly, without
// SIGCHLD, so that a host's own handling of SIGCHLD (collecting any child, or ignoring SIGCHLD)
// does not take its exit status; the decode never depends on who collects it all the same.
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
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "platform/child_reaper.h"
#include "platform/deadline.h"
#include "platform/debugout.h"
#include "platform/image_protocol.h"
#include "platform/module.h"
#include "platform/pidfd.h"
#include "platform/spawn.h"
#include "platform/syserror.h"
#include "platform/trusted_path.h"
#include "platform/unique_fd.h"

namespace platform::image {

namespace {

// ---------------------------------------------------------------------------------------------
// Where the decoder program is looked for

// The folder of the module that carries this code, with its "/", found once: the loader may
// have been given a relative name, which a later change of the working folder would move. A look
// that fails (no descriptor left to read the list of mappings) is not kept: the next decode looks
// again.
std::string ModuleFolder() {
    static std::mutex mutex;
    static std::string found;
    std::lock_guard<std::mutex> lock(mutex);
    std::string module;
    if (found.empty() && ModuleFileSystemPath(CurrentModule(), module) && !module.empty() &&
        module[0] == '/')
        found = module.substr(0, module.rfind('/') + 1);
    return found;
}

// ---------------------------------------------------------------------------------------------
// The child, held by its handle

// A started decoder: killed and collected on every way out of the decode, so that no decoder
// outlives its image and none stays a zombie.
class Decoder {
public:
    explicit Decoder(Deadline deadline) : deadline_(deadline) {}
    ~Decoder() {
        if (!started_ || collected_) return;
        Kill();
        Collect();
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool Start(const UniqueFd& program, const std::string& name, const char* loader,
               const char* mode, int source, int answer) {
        SpawnPlan plan;
        plan.programFile = program.Get();
        plan.arguments = {name, loader, mode};
        // A session of its own: nothing it starts shares the host's terminal or process group.
        plan.newSession = true;
        // Nobody but this object collects it, so its id names it until then.
        plan.quietEnd = true;
        // It ends with this process: a child that this process forked, which holds a copy of the
        // answer pipe, would otherwise keep its writes waiting for as long as it lives.
        plan.endWithStarter = true;
        plan.standardInput = source;
        plan.standardOutput = answer;
        started_ = SpawnChild(plan, child_);
        return started_;
    }

    // The handle, or -1 where the system has none.
    int Handle() const { return child_.handle.Get(); }

    // Waits until the decoder ends or the deadline passes; true when it ended.
    bool WaitEnd() {
        if (child_.handle) return WaitKilled(child_.handle.Get(), deadline_);
        // Without a process handle (before Linux 5.2), a look every few milliseconds.
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(child_.pid), &info,
                         WEXITED | WNOHANG | WNOWAIT | __WALL) == 0 &&
                info.si_pid == child_.pid)
                return true;
            if (std::chrono::steady_clock::now() >= deadline_) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Kills it through its handle: its id may belong to another process by now, if a host that
    // collects every kind of child collected it. Where the system refuses the signal through the
    // handle (a container's seccomp filter that does not know pidfd_send_signal), the kill goes by
    // id while the handle shows the decoder not collected, and running: an id is not given to
    // another process before its owner is collected, and only this object, or a host that waits
    // for every kind of child, collects it.
    void Kill() {
        if (child_.handle) {
            if (SignalProcessHandle(child_.handle.Get(), SIGKILL) || errno == ESRCH) return;
            siginfo_t info{};
            if (::waitid(P_PIDFD, static_cast<id_t>(child_.handle.Get()), &info,
                         WEXITED | WNOHANG | WNOWAIT | __WALL) != 0 ||
                info.si_pid != 0)
                return;
        }
        // Its id names it and its group: it leads a session of its own.
        ::kill(-child_.pid, SIGKILL);
    }

    // Takes its exit status once it has ended; false when the host's handling took it first,
    // or it still runs after a kill (it is then left to the collector of unwaited children).
    bool Collect() {
        collected_ = true;
        if (!child_.handle) {
            int status = 0;
            if (RetryOnInterrupt([&] { return ::waitpid(child_.pid, &status, __WALL); }) !=
                child_.pid)
                return false;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        WaitKilled(child_.handle.Get(), KillWaitDeadline());
        if (CollectChildIfEnded(child_.pid, child_.handle.Get(), exitCode_)) return true;
        if (errno == EAGAIN) AdoptUnwaitedChild(child_.pid, std::move(child_.handle));
        return false;
    }

    int32_t ExitCode() const { return exitCode_; }

private:
    Deadline deadline_;
    SpawnedChild child_;
    bool started_ = false;
    bool collected_ = false;
    int32_t exitCode_ = -1;
};

// ---------------------------------------------------------------------------------------------
// The answer

// How reading the answer ended: whole; ended where an answer may end (before its header, or
// after its end); cut short within its pixels; malformed; or not ended by the deadline.
enum class Read { kWhole, kEnded, kCut, kMalformed, kLate };

// Reads the answer pipe against the deadline, watching the decoder's handle too: once the
// decoder has ended, all it wrote is in the pipe, and an empty pipe is the answer's end even
// while a copy of its writing end lives on in a child that the host forked meanwhile.
class AnswerReader {
public:
    AnswerReader(int answer, int decoder, Deadline deadline)
        : answer_(answer), decoder_(decoder), deadline_(deadline) {}

    // Reads exactly `size` bytes.
    Read Exactly(void* data, size_t size) {
        char* bytes = static_cast<char*>(data);
        while (size > 0) {
            const Read ready = WaitForBytes();
            if (ready != Read::kWhole) return ready;
            const ssize_t count = RetryOnInterrupt([&] { return ::read(answer_, bytes, size); });
            if (count == 0) return Read::kEnded;
            if (count < 0) return Read::kMalformed;
            bytes += count;
            size -= static_cast<size_t>(count);
        }
        return Read::kWhole;
    }

private:
    // kWhole when the pipe has bytes or its end to read.
    Read WaitForBytes() {
        for (;;) {
            pollfd entries[2] = {{answer_, POLLIN, 0}, {decoder_, POLLIN, 0}};
            const bool watchDecoder = decoder_ >= 0 && !decoderEnded_;
            const Deadline until = decoderEnded_ ? std::chrono::steady_clock::now() : deadline_;
            const int ready = PollUntil(entries, watchDecoder ? 2 : 1, until);
            if (ready < 0) return Read::kMalformed;
            if (ready == 0) return decoderEnded_ ? Read::kEnded : Read::kLate;
            if (entries[0].revents != 0) return Read::kWhole;
            decoderEnded_ = true;
        }
    }

    int answer_;
    int decoder_;
    Deadline deadline_;
    bool decoderEnded_ = false;
};

// Reads the whole answer: its header, which must agree with itself, the pixels it announces
// when they were asked for, and then its end. `result` is the decode's own outcome.
Read ReadAnswer(AnswerReader& reader, DecodedSize& size, std::vector<uint8_t>* bgr,
                int32_t& result) {
    AnswerHeader header{};
    Read read = reader.Exactly(&header, sizeof(header));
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
        // no more room than it sent; the room is set aside once (a host without it fails here,
        // std::bad_alloc, before the first row).
        const size_t total = static_cast<size_t>(header.width) * 3 * header.height;
        constexpr size_t kPiece = size_t{4} << 20;
        bgr->reserve(total);
        for (size_t done = 0; done < total; done += kPiece) {
            const size_t piece = std::min(kPiece, total - done);
            bgr->resize(done + piece);
            read = reader.Exactly(bgr->data() + done, piece);
            if (read != Read::kWhole) return read == Read::kEnded ? Read::kCut : read;
        }
    }
    // Nothing may follow.
    char extra = 0;
    read = reader.Exactly(&extra, 1);
    if (read == Read::kEnded) return Read::kWhole;
    return read == Read::kWhole ? Read::kMalformed : read;
}

// What a failure to start the decoder gives: the system's own error (no descriptor, memory or
// process left, a filter that refuses the process handle or the program's run), told as it is,
// since the decoder has not seen the image yet.
int32_t StartError(int32_t error) {
    return error != 0 ? error : EINVAL;
}

bool Decode(const char* loader, int source, DecodedSize& size, std::vector<uint8_t>* bgr) {
    std::string lookedAt;
    UniqueFd programFile;
    const std::string program = FindDecoderProgram(lookedAt, programFile);
    if (program.empty() && errno != ENOENT) {
        SetLastError(errno);
        return false;
    }
    if (program.empty()) {
        DebugOutput(("The image decoder program " + std::string(kDecoderProgramName) +
                     " is not installed: it was looked for at " + lookedAt + ".\n")
                        .c_str());
        SetLastError(ENOENT);
        return false;
    }
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        SetLastError(StartError(errno));
        return false;
    }
    UniqueFd answer(ends[0]);
    UniqueFd childEnd(ends[1]);
    // A pipe of a mebibyte takes the pixels in few turns; where the system allows less, the
    // default serves as well.
    ::fcntl(childEnd.Get(), F_SETPIPE_SZ, 1 << 20);
    const Deadline deadline = DeadlineIn(std::chrono::seconds(kDecoderWallSeconds));
    Decoder decoder(deadline);
    if (!decoder.Start(programFile, program, loader, bgr != nullptr ? kAnswerPixels : kAnswerSize,
                       source, childEnd.Get())) {
        SetLastError(StartError(errno));
        return false;
    }
    // Only the child may hold the writing end, so that its end is the answer's end.
    childEnd.Reset();
    AnswerReader reader(answer.Get(), decoder.Handle(), deadline);
    int32_t result = EINVAL;
    const Read read = ReadAnswer(reader, size, bgr, result);
    answer.Reset();
    // A child that is still writing after a malformed or cut answer, or that is late, is not
    // waited for.
    const bool broken = read == Read::kMalformed || read == Read::kCut;
    const bool late = read == Read::kLate || (!broken && !decoder.WaitEnd());
    if (late || broken) decoder.Kill();
    // When the host's own handling took the exit status, the answer speaks for itself.
    const bool collected = decoder.Collect();
    int32_t error = result;
    if (late) {
        error = EFBIG;
    } else if (read == Read::kMalformed) {
        error = EINVAL;
    } else if (collected && decoder.ExitCode() != 0) {
        // A limit that ended it is an image too large: its processor time, or its own clock at
        // the wall-clock bound, where this process could not end it first (stopped, or not given
        // the processor). Any other end, no image.
        const bool atBound =
            decoder.ExitCode() == 128 + SIGKILL && std::chrono::steady_clock::now() >= deadline;
        error = decoder.ExitCode() == 128 + SIGXCPU || atBound ? EFBIG : EINVAL;
    } else if (read != Read::kWhole) {
        error = EINVAL;
    }
    if (error != 0) {
        SetLastError(error);
        return false;
    }
    return true;
}

}  // namespace

std::string FindDecoderProgram(std::string& lookedAt, UniqueFd& program) {
    lookedAt.clear();
    program.Reset();
    std::vector<std::string> places;
    const std::string folder = ModuleFolder();
    if (!folder.empty()) places.push_back(folder + kDecoderProgramName);
    places.emplace_back(SHELF_IMAGE_DECODER);
    for (const std::string& place : places) {
        std::string why;
        switch (OpenTrustedProgram(place, program, why)) {
            case PathTrust::kTrusted:
                return place;
            case PathTrust::kRefused:
                DebugOutput(
                    ("The image decoder program " + place + " is not run: " + why + ".\n").c_str());
                break;
            case PathTrust::kMissing:
                break;
            case PathTrust::kShortage:
                return std::string();
        }
        lookedAt += (lookedAt.empty() ? "" : " and ") + place;
    }
    errno = ENOENT;
    return std::string();
}

bool DecodeInChild(const char* loader, int source, DecodedSize& size, std::vector<uint8_t>* bgr) {
    size = DecodedSize{};
    if (bgr != nullptr) bgr->clear();
    bool decoded = false;
    try {
        decoded = Decode(loader, source, size, bgr);
    } catch (const std::bad_alloc&) {
        // The decoder is gone by now: its object killed and collected it on the way out.
        SetLastError(ENOMEM);
    }
    if (!decoded) {
        size = DecodedSize{};
        if (bgr != nullptr) {
            bgr->clear();
            bgr->shrink_to_fit();
        }
    }
    return decoded;
}

}  // namespace platform::image
