// Decoders whose host is gone or cannot act: a host that exits, crashes or is killed while its
// decoder works or stalls, after forking a child that holds a copy of the decoder's answer pipe
// (so that the decoder's writes block, and never fail, for as long as that child lives); and a
// host that is stopped while its decoder is blocked writing the answer. No decoder outlives its
// host, and none runs past its wall-clock bound. Each case runs in a forked process of the test
// that adopts whatever its host leaves behind, and says how long the decoder lived.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/image_protocol.h"
#include "platform/syserror.h"
#include "tests/support/case_name.h"
#include "tests/support/decoder_places.h"
#include "tests/support/eventually.h"
#include "tests/support/host_kinds.h"
#include "tests/support/image_bytes.h"
#include "tests/support/other_user.h"
#include "tests/support/picture_results.h"
#include "tests/support/service.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::image::kDecoderProgramName;
using shelftest::DecoderChildren;

// An image whose pixels (48 MB) fill the answer pipe many times over, and take the decoder a
// while: a decoder at work when its host goes, blocked writing once the pipe is full.
constexpr int32_t kSide = 4000;
// Longer than the decoder's bound, so that a decoder that runs on past it is seen doing so.
constexpr auto kWatch = std::chrono::seconds(platform::image::kDecoderWallSeconds + 15);
constexpr unsigned kCaseSeconds = 150;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whether the process `pid` has ended (gone, or a zombie).
bool HasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' ||
           line[close + 2] == 'X';
}

// Waits up to `bound` for the child `pid` of this process to end, and collects it; the seconds
// it took, -1 when it still ran then (it is killed and collected), or -2 when it is no child of
// this process (its host collected it before its own end).
double EndOfChild(pid_t pid, Clock::duration bound) {
    const auto start = Clock::now();
    for (;;) {
        siginfo_t info{};
        const int waited =
            ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | __WALL);
        if (waited == 0 && info.si_pid == pid) return SecondsSince(start);
        if (waited != 0 && errno == ECHILD) return -2;
        if (Clock::now() - start >= bound) {
            ::kill(pid, SIGKILL);
            ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | __WALL);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class OrphanedDecoders : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = folder_.File("large.png");
        shelftest::WriteFileText(image_, shelftest::BlackPng(kSide, kSide));
    }

    shelftest::TempDir folder_{"shelforphans"};
    std::string image_;
};

enum class HostEnd { kExits, kCrashes, kIsKilled };

struct Orphaning {
    const char* name;
    HostEnd end;
    bool stalls;  // the decoder is a stand-in that never answers and takes no processor time
};

void PrintTo(const Orphaning& orphaning, std::ostream* out) {
    *out << orphaning.name;
}

class HostsThatGo : public OrphanedDecoders, public ::testing::WithParamInterface<Orphaning> {};

TEST_P(HostsThatGo, TakeTheirDecoderWithThem) {
    const Orphaning& orphaning = GetParam();
    if (orphaning.stalls)
        SHELF_REQUIRE_ROOT("the stand-in decoder's places are hidden in a mount namespace");
    const std::string fake = shelftest::ReadFileText(SHELF_FAKE_IMAGE_DECODER);
    const shelftest::DecoderPlaces places = shelftest::TheDecoderPlaces();
    const shelftest::WithinEnd run =
        shelftest::RunWithin(kCaseSeconds, shelftest::HostKind::kPlain, [&] {
            // What the host leaves behind becomes this process's child.
            if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
            if (orphaning.stalls &&
                (!shelftest::HideDecoderPlaces(places) ||
                 !shelftest::PutProgram(places.beside / kDecoderProgramName, fake) ||
                 ::setenv("SHELF_FAKE_ANSWER", "hangs", 1) != 0))
                return false;
            int report[2];
            if (::pipe(report) != 0) return false;
            const pid_t host = ::fork();
            if (host == 0) {
                ::close(report[0]);
                const struct rlimit noCore {};
                ::setrlimit(RLIMIT_CORE, &noCore);
                std::thread([this] { shelftest::LoadAsPixels(image_); }).detach();
                pid_t ids[2] = {0, 0};
                shelftest::Eventually(
                    [&] {
                        const std::vector<uint32_t> decoders = DecoderChildren();
                        if (!decoders.empty()) ids[0] = static_cast<pid_t>(decoders[0]);
                        return ids[0] != 0;
                    },
                    std::chrono::milliseconds(1));
                // A child that the host forks now holds the answer pipe's reading end.
                ids[1] = ids[0] != 0 ? ::fork() : -1;
                if (ids[1] == 0) {
                    for (;;) ::pause();
                }
                if (::write(report[1], ids, sizeof ids) != sizeof ids) ::_exit(3);
                if (orphaning.end == HostEnd::kCrashes) std::abort();
                if (orphaning.end == HostEnd::kExits) ::_exit(0);
                for (;;) ::pause();
            }
            ::close(report[1]);
            pid_t ids[2] = {0, 0};
            const bool reported =
                ::read(report[0], ids, sizeof ids) == sizeof ids && ids[0] > 0 && ids[1] > 0;
            if (orphaning.end == HostEnd::kIsKilled) ::kill(host, SIGKILL);
            int status = 0;
            ::waitpid(host, &status, 0);
            if (!reported) return false;
            const double lived = EndOfChild(ids[0], kWatch);
            const bool holderAlive = !HasEnded(ids[1]);
            ::kill(ids[1], SIGKILL);
            EndOfChild(ids[1], kWatch);
            if (lived == -1) {
                std::fprintf(stderr, "the decoder still ran %.0f s after its host's end\n",
                             std::chrono::duration<double>(kWatch).count());
            } else if (lived == -2) {
                std::fprintf(stderr, "the decoder had ended before its host\n");
            } else {
                std::fprintf(stderr, "the decoder ended %.3f s after its host's end\n", lived);
            }
            // The decoder is gone well before its own bound: with its host.
            return holderAlive && lived >= 0 && lived < 10;
        });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HostsThatGo,
    ::testing::Values(
        Orphaning{"a host that exits while its decoder works", HostEnd::kExits, false},
        Orphaning{"a host that crashes while its decoder works", HostEnd::kCrashes, false},
        Orphaning{"a host that is killed while its decoder works", HostEnd::kIsKilled, false},
        Orphaning{"a host that exits while its decoder stalls", HostEnd::kExits, true},
        Orphaning{"a host that is killed while its decoder stalls", HostEnd::kIsKilled, true}),
    [](const auto& info) { return shelftest::CaseName(info.param.name); });

// A host that cannot act (stopped, as a debugger or a frozen container stops it) does not kill
// its decoder at the bound: the decoder, blocked writing its answer, ends by itself then, and the
// host, once it goes on, is told that the image took too long.
TEST_F(OrphanedDecoders, AStoppedHostsDecoderEndsByItselfAtItsWallClockBound) {
    const shelftest::WithinEnd run =
        shelftest::RunWithin(kCaseSeconds, shelftest::HostKind::kPlain, [&] {
            int report[2];
            if (::pipe(report) != 0) return false;
            const pid_t host = ::fork();
            if (host == 0) {
                ::close(report[0]);
                const auto [width, height] = shelftest::LoadAsPixels(image_);
                const int32_t result[3] = {width, height, platform::LastError()};
                ::_exit(::write(report[1], result, sizeof result) == sizeof result ? 0 : 3);
            }
            ::close(report[1]);
            pid_t decoder = 0;
            shelftest::Eventually(
                [&] {
                    const std::vector<uint32_t> decoders = DecoderChildren(host);
                    if (!decoders.empty()) decoder = static_cast<pid_t>(decoders[0]);
                    return decoder != 0;
                },
                std::chrono::milliseconds(1));
            const auto seen = Clock::now();
            ::kill(host, SIGSTOP);
            double lived = -1;
            if (decoder != 0 && shelftest::Eventually([&] { return HasEnded(decoder); },
                                                      std::chrono::milliseconds(20), kWatch))
                lived = SecondsSince(seen);
            ::kill(host, SIGCONT);
            int32_t result[3] = {-1, -1, -1};
            const bool answered = ::read(report[0], result, sizeof result) == sizeof result;
            int status = 0;
            ::waitpid(host, &status, 0);
            std::fprintf(stderr, "the decoder %s; the host read %d x %d (error %d)\n",
                         lived < 0 ? "still ran while its host was stopped"
                                   : ("ended " + std::to_string(lived) +
                                      " s after its start, its host stopped")
                                         .c_str(),
                         result[0], result[1], result[2]);
            return answered && lived > platform::image::kDecoderWallSeconds - 5 &&
                   lived < platform::image::kDecoderWallSeconds + 10 && result[0] == 0 &&
                   result[1] == 0 && result[2] == EFBIG;
        });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

}  // namespace
