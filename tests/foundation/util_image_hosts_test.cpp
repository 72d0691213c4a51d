// The image decoder's child under the hosts that real programs are: hosts that take their
// children's ends themselves, an id that another process takes meanwhile, a host's timer signal,
// children that the host forks while a decode runs, a host without room or descriptors, a host
// that the system refuses a process, and decoder programs that another user could have put in
// place. Each case runs as a forked host of the test, bounded by wall-clock time.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/util.h"
#include "platform/image_protocol.h"
#include "platform/syserror.h"
#include "tests/support/allocation_hooks.h"
#include "tests/support/case_name.h"
#include "tests/support/decoder_places.h"
#include "tests/support/eventually.h"
#include "tests/support/host_kinds.h"
#include "tests/support/image_bytes.h"
#include "tests/support/other_user.h"
#include "tests/support/picture_results.h"
#include "tests/support/service.h"
#include "tests/support/syscall_filter.h"
#include "tests/support/user_database.h"

namespace {

namespace fs = std::filesystem;
using platform::image::kDecoderProgramName;
using shelftest::DecoderChildren;
using shelftest::HostKind;
using shelftest::LoadAsPicture;
using shelftest::LoadAsPixels;
using shelftest::PictureResult;

// The good image of these cases, and the size of the stand-in decoder's sound answer.
constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr int32_t kFakeSide = 2;

constexpr unsigned kCaseSeconds = 120;

class HostedDecodes : public ::testing::Test {
protected:
    void SetUp() override {
        // Readable by the other user too, for the cases that run as that user.
        ::chmod(folder_.Path().c_str(), 0755);
        image_ = folder_.File("good.png");
        shelftest::WriteFileText(image_, shelftest::BlackPng(kWidth, kHeight));
        ::chmod(image_.c_str(), 0644);
    }
    static std::string FakeDecoder() { return shelftest::ReadFileText(SHELF_FAKE_IMAGE_DECODER); }

    shelftest::TempDir folder_{"shelfhosts"};
    std::string image_;
};

bool DecodesWhole(const std::string& path) {
    const PictureResult picture = LoadAsPicture(path);
    const auto [width, height] = LoadAsPixels(path);
    if (picture.error != Util::S_OK || picture.width != kWidth || picture.height != kHeight ||
        width != kWidth || height != kHeight) {
        std::fprintf(stderr, "picture 0x%08x %d x %d, pixels %d x %d\n",
                     static_cast<uint32_t>(picture.error), picture.width, picture.height, width,
                     height);
        return false;
    }
    return true;
}

// The image code of a host loaded from a folder of the case's making: a copy of the probe
// library, which looks for its decoder program beside itself. The folder lies in the case's
// temporary folder, which everyone may pass, so that the case says who may write the decoder's
// place, not the place of the build tree (a clone below a 0700 home).
class PlacedImageCode {
public:
    // Copies the library into `folder`, readable and runnable by all.
    static bool CopyInto(const fs::path& folder) {
        const fs::path copy = folder / fs::path(SHELF_IMAGE_PROBE).filename();
        std::error_code error;
        return fs::copy_file(SHELF_IMAGE_PROBE, copy, error) && ::chmod(copy.c_str(), 0755) == 0;
    }

    // Loads the copy in `folder`, in the host.
    bool Load(const fs::path& folder) {
        const fs::path copy = folder / fs::path(SHELF_IMAGE_PROBE).filename();
        void* loaded = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (loaded == nullptr) {
            std::fprintf(stderr, "%s\n", ::dlerror());
            return false;
        }
        picture_ = reinterpret_cast<PictureProbe>(::dlsym(loaded, "ProbeLoadPicture"));
        pixels_ = reinterpret_cast<PixelsProbe>(::dlsym(loaded, "ProbeLoadPixels"));
        return picture_ != nullptr && pixels_ != nullptr;
    }

    PictureResult Picture(const std::string& path) const {
        PictureResult result;
        picture_(path.c_str(), &result.error, &result.code, &result.width, &result.height);
        return result;
    }

    // The pixels' size, as LoadAsPixels gives it, and the last error after the read.
    std::pair<int32_t, int32_t> Pixels(const std::string& path, int32_t& lastError) const {
        int32_t width = -1;
        int32_t height = -1;
        pixels_(path.c_str(), &width, &height, &lastError);
        return {width, height};
    }

    bool DecodesWhole(const std::string& path) const {
        const PictureResult picture = Picture(path);
        int32_t error = 0;
        const auto [width, height] = Pixels(path, error);
        std::fprintf(stderr, "picture 0x%08x %d x %d, pixels %d x %d\n",
                     static_cast<uint32_t>(picture.error), picture.width, picture.height, width,
                     height);
        return picture.error == Util::S_OK && picture.width == kWidth &&
               picture.height == kHeight && width == kWidth && height == kHeight;
    }

private:
    using PictureProbe = void (*)(const char*, int32_t*, uint32_t*, int32_t*, int32_t*);
    using PixelsProbe = void (*)(const char*, int32_t*, int32_t*, int32_t*);
    PictureProbe picture_ = nullptr;
    PixelsProbe pixels_ = nullptr;
};

// Makes `folder` with that owner, group and mode.
bool MakeFolder(const fs::path& folder, uid_t owner, gid_t group, mode_t mode) {
    return ::mkdir(folder.c_str(), 0700) == 0 && ::chown(folder.c_str(), owner, group) == 0 &&
           ::chmod(folder.c_str(), mode) == 0;
}

// ---------------------------------------------------------------------------------------------
// Whoever collects the decoder's end

class UnderEveryHost : public HostedDecodes, public ::testing::WithParamInterface<HostKind> {};

TEST_P(UnderEveryHost, AGoodImageDecodesAndNoDecoderIsLeftBehind) {
    const shelftest::WithinEnd run = shelftest::RunWithin(kCaseSeconds, GetParam(), [&] {
        for (int round = 0; round < 10; ++round)
            if (!DecodesWhole(image_)) return false;
        return shelftest::Eventually([] { return DecoderChildren().empty(); });
    });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

INSTANTIATE_TEST_SUITE_P(Hosts, UnderEveryHost,
                         ::testing::Values(HostKind::kPlain, HostKind::kIgnoresChildren,
                                           HostKind::kCollectsAnyChild,
                                           HostKind::kCollectsEveryChild, HostKind::kTimerEvery2ms),
                         [](const auto& info) {
                             return shelftest::CaseName(shelftest::HostKindName(info.param));
                         });

// The host's collector (a thread that collects every kind of child, the decoder's quiet end
// too), having collected a decoder, at once gives its id to a process of its own that leads a
// group of that id: a kill of the decoder's group by its id would reach it.
std::atomic<pid_t> g_impostor{0};

void MakeImpostor(pid_t collected) {
    if (g_impostor != 0) return;
    // The next id of this PID namespace is the one just freed (async-signal-safe code only).
    char text[16];
    char* end = text + sizeof text;
    char* digits = end;
    for (pid_t value = collected - 1; digits == end || value > 0; value /= 10)
        *--digits = static_cast<char>('0' + value % 10);
    const int proc = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
    if (proc < 0) return;
    const bool set = ::write(proc, digits, static_cast<size_t>(end - digits)) == end - digits;
    ::close(proc);
    int ready[2];
    if (!set || ::pipe(ready) != 0) return;
    const pid_t impostor = ::_Fork();
    if (impostor == 0) {
        ::setsid();
        ::close(ready[0]);
        ::close(ready[1]);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char nothing = 0;
    // The pipe ends when the impostor has led its own group and closed its copy.
    while (::read(ready[0], &nothing, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (impostor == collected) g_impostor = impostor;
}

struct TakenId {
    const char* answer;  // of the stand-in decoder
    int32_t error;
};

class TakenIds : public HostedDecodes, public ::testing::WithParamInterface<TakenId> {};

TEST_P(TakenIds, AnIdThatAnotherProcessTookIsNeverSignalled) {
    SHELF_REQUIRE_ROOT("a PID namespace and a mount namespace of the case's own");
    const TakenId& taken = GetParam();
    const shelftest::DecoderPlaces places = shelftest::TheDecoderPlaces();
    const std::string fake = FakeDecoder();
    const shelftest::WithinEnd run = shelftest::RunWithin(kCaseSeconds, HostKind::kPlain, [&] {
        // A PID namespace of the case's own, where the next id can be chosen: its first process
        // waits for the host, its second.
        if (::unshare(CLONE_NEWPID) != 0) return false;
        const pid_t first = ::fork();
        if (first < 0) return false;
        if (first == 0) {
            const pid_t host = ::fork();
            if (host == 0) {
                const bool ready =
                    shelftest::HideDecoderPlaces(places) &&
                    ::mount("proc", "/proc", "proc", 0, nullptr) == 0 &&
                    shelftest::PutProgram(places.beside / kDecoderProgramName, fake) &&
                    ::setenv("SHELF_FAKE_ANSWER", taken.answer, 1) == 0;
                shelftest::g_onHostCollected = MakeImpostor;
                if (!ready || !shelftest::BecomeHost(HostKind::kCollectsEveryChild)) ::_exit(2);
                bool held = true;
                int decodes = 0;
                for (; decodes < 50 && held && g_impostor == 0; ++decodes) {
                    const PictureResult result = LoadAsPicture(image_);
                    held = result.error == taken.error;
                }
                const bool alive = g_impostor != 0 && ::kill(g_impostor, 0) == 0;
                std::fprintf(stderr, "%d decodes; impostor %d %s\n", decodes, g_impostor.load(),
                             alive ? "alive" : "gone");
                ::_exit(held && alive ? 0 : 1);
            }
            int status = -1;
            while (::waitpid(host, &status, 0) < 0 && errno == EINTR) {
            }
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
        }
        int status = -1;
        while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

INSTANTIATE_TEST_SUITE_P(Answers, TakenIds,
                         ::testing::Values(TakenId{"nothing", Util::CTL_E_INVALIDPICTURE},
                                           TakenId{"sound", Util::S_OK}),
                         [](const auto& info) { return shelftest::CaseName(info.param.answer); });

// ---------------------------------------------------------------------------------------------
// Waits that keep their deadline

// A decoder that stops after a whole answer and the end of its output, before it ends, is killed
// and collected at the wall-clock limit, a host's timer signal every 2 ms notwithstanding.
TEST_F(HostedDecodes, AStoppedDecoderIsEndedAtItsLimitUnderAHostsTimerSignal) {
    SHELF_REQUIRE_ROOT("the decoder's places are hidden in a mount namespace of the case's own");
    const shelftest::DecoderPlaces places = shelftest::TheDecoderPlaces();
    const std::string fake = FakeDecoder();
    const shelftest::WithinEnd run =
        shelftest::RunWithin(kCaseSeconds, HostKind::kTimerEvery2ms, [&] {
            if (!shelftest::HideDecoderPlaces(places) ||
                !shelftest::PutProgram(places.beside / kDecoderProgramName, fake) ||
                ::setenv("SHELF_FAKE_ANSWER", "stops-after-a-sound-answer", 1) != 0)
                return false;
            const PictureResult result = LoadAsPicture(image_);
            const bool none = DecoderChildren().empty();
            std::fprintf(stderr, "0x%08x, %d ticks, decoders left: %s\n",
                         static_cast<uint32_t>(result.error), shelftest::g_hostTicks.load(),
                         none ? "none" : "some");
            return result.error == Util::E_OUTOFMEMORY && none;
        });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

// ---------------------------------------------------------------------------------------------
// A host whose filter refuses a signal through the process handle

struct Unsignallable {
    const char* name;
    HostKind host;
    const char* answer;  // of the stand-in decoder, which then hangs
    int32_t error;
};

void PrintTo(const Unsignallable& unsignallable, std::ostream* out) {
    *out << unsignallable.name;
}

class UnsignallableDecoders : public HostedDecodes,
                              public ::testing::WithParamInterface<Unsignallable> {};

// A container's seccomp filter may refuse pidfd_send_signal: the decoder that hangs is killed all
// the same, and is gone (ended and collected) once the decode has returned, whoever collects the
// host's children.
TEST_P(UnsignallableDecoders, NeverOutliveTheirDecode) {
    SHELF_REQUIRE_ROOT("the decoder's places are hidden under mounts");
    const Unsignallable& unsignallable = GetParam();
    const shelftest::DecoderPlaces places = shelftest::TheDecoderPlaces();
    const std::string fake = FakeDecoder();
    const shelftest::WithinEnd run = shelftest::RunWithin(kCaseSeconds, unsignallable.host, [&] {
        if (!shelftest::HideDecoderPlaces(places) ||
            !shelftest::PutProgram(places.beside / kDecoderProgramName, fake) ||
            ::setenv("SHELF_FAKE_ANSWER", unsignallable.answer, 1) != 0 ||
            !shelftest::RefuseSystemCall(SYS_pidfd_send_signal, EPERM))
            return false;
        const auto start = std::chrono::steady_clock::now();
        const PictureResult result = LoadAsPicture(image_);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::vector<uint32_t> left = DecoderChildren();
        std::fprintf(stderr, "0x%08x after %.1f s; decoders left: %zu\n",
                     static_cast<uint32_t>(result.error), seconds, left.size());
        // A decoder left would outlive the case, holding its output open: these are the host's
        // own children, not collected, so their ids are still theirs.
        for (const uint32_t pid : left) ::kill(static_cast<pid_t>(pid), SIGKILL);
        return result.error == unsignallable.error && left.empty();
    });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Filters, UnsignallableDecoders,
    ::testing::Values(
        Unsignallable{"a decoder that hangs without an answer under a plain host", HostKind::kPlain,
                      "hangs", Util::E_OUTOFMEMORY},
        Unsignallable{"a decoder that hangs after a malformed answer under a plain host",
                      HostKind::kPlain, "another-magic-then-hangs", Util::CTL_E_INVALIDPICTURE},
        Unsignallable{"a decoder that hangs after a malformed answer under a host that ignores "
                      "SIGCHLD",
                      HostKind::kIgnoresChildren, "another-magic-then-hangs",
                      Util::CTL_E_INVALIDPICTURE},
        Unsignallable{"a decoder that hangs after a malformed answer under a host that collects "
                      "any child",
                      HostKind::kCollectsAnyChild, "another-magic-then-hangs",
                      Util::CTL_E_INVALIDPICTURE},
        Unsignallable{"a decoder that hangs after a malformed answer under a host that collects "
                      "every kind of child",
                      HostKind::kCollectsEveryChild, "another-magic-then-hangs",
                      Util::CTL_E_INVALIDPICTURE}),
    [](const auto& info) { return shelftest::CaseName(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Children that the host forks while a decode runs

// The pipes a process holds, by their inode.
std::set<std::string> PipesOf(pid_t pid) {
    std::set<std::string> pipes;
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        const std::string target = fs::read_symlink(entry.path(), unreadable).string();
        if (target.rfind("pipe:", 0) == 0) pipes.insert(target);
    }
    return pipes;
}

TEST_F(HostedDecodes, AChildThatTheHostForksMeanwhileDoesNotHoldTheDecodeUp) {
    const shelftest::WithinEnd run = shelftest::RunWithin(kCaseSeconds, HostKind::kPlain, [&] {
        const std::set<std::string> own = PipesOf(::getpid());
        std::atomic<bool> stop{false};
        std::mutex forkedMutex;
        std::vector<pid_t> forked;
        // A host's thread that forks children that do not exec, and live on.
        std::thread forker([&] {
            for (int count = 0; !stop && count < 300; ++count) {
                const pid_t child = ::fork();
                if (child == 0) {
                    for (;;) ::pause();
                }
                if (child > 0) {
                    std::lock_guard<std::mutex> lock(forkedMutex);
                    forked.push_back(child);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        bool held = true;
        size_t holding = 0;
        int decodes = 0;
        // On until some forked child holds a decode's pipe, which it may hold at any moment.
        for (; decodes < 400 && held && holding < 3; ++decodes) {
            held = DecodesWhole(image_);
            if (decodes % 20 == 19) {
                holding = 0;
                std::vector<pid_t> seen;
                {
                    std::lock_guard<std::mutex> lock(forkedMutex);
                    seen = forked;
                }
                for (pid_t child : seen) {
                    for (const std::string& pipe : PipesOf(child))
                        if (own.count(pipe) == 0) {
                            ++holding;
                            break;
                        }
                }
            }
        }
        stop = true;
        forker.join();
        for (pid_t child : forked) ::kill(child, SIGKILL);
        for (pid_t child : forked) ::waitpid(child, nullptr, 0);
        std::fprintf(stderr, "%d decodes, %zu forked children, %zu holding a decode's pipe\n",
                     decodes, forked.size(), holding);
        return held && holding > 0;
    });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

// ---------------------------------------------------------------------------------------------
// A host short of room or descriptors

TEST_F(HostedDecodes, AHostWithoutRoomForTheAnnouncedImageGetsNoImageAndNoException) {
    SHELF_REQUIRE_ROOT("the decoder's places are hidden in a mount namespace of the case's own");
    const shelftest::DecoderPlaces places = shelftest::TheDecoderPlaces();
    const std::string fake = FakeDecoder();
    const std::string converted = folder_.File("converted.jpg");
    struct Shortage {
        const char* name;
        bool addressSpace;  // else the allocation cap
    };
    std::vector<Shortage> shortages = {{"no allocation above 64 MiB", false}};
    if (shelftest::AddressSpaceLimitApplies)
        shortages.push_back({"an address space 64 MiB above what the host uses", true});
    for (const Shortage& shortage : shortages) {
        SCOPED_TRACE(shortage.name);
        const shelftest::WithinEnd run = shelftest::RunWithin(kCaseSeconds, HostKind::kPlain, [&] {
            if (!shelftest::HideDecoderPlaces(places) ||
                !shelftest::PutProgram(places.beside / kDecoderProgramName, fake) ||
                ::setenv("SHELF_FAKE_ANSWER", "announces-the-cap", 1) != 0)
                return false;
            if (shortage.addressSpace) {
                long pages = 0;
                std::ifstream("/proc/self/statm") >> pages;
                const rlim_t bytes = static_cast<rlim_t>(pages) * ::getpagesize() + (64 << 20);
                struct rlimit limit {
                    bytes, bytes
                };
                if (::setrlimit(RLIMIT_AS, &limit) != 0) return false;
            } else {
                shelftest::allocationCap = 64 << 20;
            }
            const auto [width, height] = LoadAsPixels(image_);
            const int32_t error = platform::LastError();
            Util::ConvertImageFile(image_, converted);
            const bool nothingLeft =
                shelftest::Eventually([] { return DecoderChildren().empty(); });
            // The host goes on.
            ::setenv("SHELF_FAKE_ANSWER", "sound", 1);
            const auto [afterWidth, afterHeight] = LoadAsPixels(image_);
            std::fprintf(stderr, "%d x %d, error %d; then %d x %d\n", width, height, error,
                         afterWidth, afterHeight);
            return width == 0 && height == 0 && error == ENOMEM && !fs::exists(converted) &&
                   nothingLeft && afterWidth == kFakeSide && afterHeight == kFakeSide;
        });
        EXPECT_TRUE(run.Held()) << run.Describe();
    }
}

// The descriptors this process has open.
size_t OpenDescriptors() {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(HostedDecodes, AHostOutOfDescriptorsIsToldSoAndNotThatTheImageIsBad) {
    const shelftest::WithinEnd run = shelftest::RunWithin(kCaseSeconds, HostKind::kPlain, [&] {
        struct rlimit limit {
            128, 128
        };
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
        // A host that has run a while has its text converters: the first decode opens them.
        if (!DecodesWhole(image_)) return false;
        bool held = true;
        bool shortSeen = false;
        // A sanitizer's runtime checks what an exception's object points to through a pipe of
        // its own: where one runs, two more descriptors stay free for it.
        const int spare = shelftest::UnderSanitizer ? 2 : 0;
        for (int free = 0; free <= 10 && held; ++free) {
            const size_t before = OpenDescriptors();
            // Every descriptor taken but `free`.
            std::vector<int> taken;
            for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                taken.push_back(fd);
            for (int i = 0; i < free + spare && !taken.empty(); ++i) {
                ::close(taken.back());
                taken.pop_back();
            }
            const PictureResult picture = LoadAsPicture(image_);
            const auto [width, height] = LoadAsPixels(image_);
            const int32_t pixelsError = platform::LastError();
            for (int fd : taken) ::close(fd);
            const size_t after = OpenDescriptors();
            const bool pictureShort = picture.error == EMFILE;
            const bool pixelsShort = width == 0 && height == 0 && pixelsError == EMFILE;
            const bool pictureWhole =
                picture.error == Util::S_OK && picture.width == kWidth && picture.height == kHeight;
            const bool pixelsWhole = width == kWidth && height == kHeight;
            std::fprintf(stderr, "%d free: picture 0x%08x, pixels %d x %d (error %d)\n", free,
                         static_cast<uint32_t>(picture.error), width, height, pixelsError);
            shortSeen = shortSeen || (pictureShort && pixelsShort);
            held = (pictureShort || pictureWhole) && (pixelsShort || pixelsWhole) &&
                   before == after && (free < 10 || (pictureWhole && pixelsWhole));
        }
        return held && shortSeen;
    });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

// ---------------------------------------------------------------------------------------------
// A host that the system refuses a process

struct RefusedStart {
    const char* name;
    long call;            // refused by a filter; 0: the host's user is at its process limit
    unsigned long flags;  // of clone, where the filter refuses only those
    int32_t error;
};

void PrintTo(const RefusedStart& refused, std::ostream* out) {
    *out << refused.name;
}

class RefusedStarts : public HostedDecodes, public ::testing::WithParamInterface<RefusedStart> {};

// The decoder never starts: the picture and the pixels are told the system's error, not that the
// image is bad, and no decoder is left. A host whose limit is lifted decodes again. The decoder
// program lies in a folder of the case's own, which the host reaches whoever it runs as.
TEST_P(RefusedStarts, AStartThatTheSystemRefusesIsToldAsTheSystemsErrorAndNotAsABadImage) {
    SHELF_REQUIRE_ROOT("the host is another user, and the decoder's places are hidden");
    const RefusedStart& refused = GetParam();
    const shelftest::DecoderPlaces places = shelftest::TheDecoderPlaces();
    const fs::path code = folder_.File("code");
    ASSERT_TRUE(MakeFolder(code, 0, 0, 0755));
    ASSERT_TRUE(PlacedImageCode::CopyInto(code));
    ASSERT_TRUE(shelftest::PutProgram(
        code / kDecoderProgramName, shelftest::ReadFileText(SHELF_IMAGE_DECODER),
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
            fs::perms::others_read | fs::perms::others_exec));
    const shelftest::WithinEnd run = shelftest::RunWithin(kCaseSeconds, HostKind::kPlain, [&] {
        PlacedImageCode host;
        if (!shelftest::HideDecoderPlaces(places) || !host.Load(code)) return false;
        struct rlimit limit {};
        if (refused.call == 0) {
            // Root passes over the process limit: the host is then the other user; any other
            // user is held to it as the host.
            if ((shelftest::RunningAsRoot() && !shelftest::BecomeOtherUser()) ||
                ::getrlimit(RLIMIT_NPROC, &limit) != 0)
                return false;
            const struct rlimit none { 0, limit.rlim_max };
            if (::setrlimit(RLIMIT_NPROC, &none) != 0) return false;
        } else if (!shelftest::RefuseSystemCall(refused.call, refused.error, refused.flags)) {
            return false;
        }
        const PictureResult picture = host.Picture(image_);
        int32_t pixelsError = 0;
        const auto [width, height] = host.Pixels(image_, pixelsError);
        std::fprintf(stderr, "picture 0x%08x with %d, pixels %d x %d with %d\n", picture.code,
                     picture.error, width, height, pixelsError);
        bool held = picture.code == VorlaneCode::SystemCall && picture.error == refused.error &&
                    width == 0 && height == 0 && pixelsError == refused.error &&
                    DecoderChildren().empty();
        if (refused.call == 0)
            held = held && ::setrlimit(RLIMIT_NPROC, &limit) == 0 && host.DecodesWhole(image_);
        return held;
    });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedStarts,
    ::testing::Values(
        RefusedStart{"a host at its process limit", 0, 0, EAGAIN},
        RefusedStart{"a filter that refuses execveat with EPERM", SYS_execveat, 0, EPERM},
        RefusedStart{"a filter that refuses execveat with ENOSYS", SYS_execveat, 0, ENOSYS},
        RefusedStart{"a filter that refuses the process descriptor with EPERM", SYS_clone,
                     CLONE_PIDFD, EPERM},
        RefusedStart{"a filter that refuses the process descriptor with ENOSYS", SYS_clone,
                     CLONE_PIDFD, ENOSYS},
        RefusedStart{"a filter that refuses to tie the decoder to its host with EPERM", SYS_prctl,
                     0, EPERM}),
    [](const auto& info) { return shelftest::CaseName(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Whose decoder program runs

struct ProgramPlace {
    const char* name;
    bool built;  // at the build's path (a memory file system there), else beside the host's code
    uid_t folderOwner;  // of that place's folder
    gid_t folderGroup;
    mode_t folderMode;
    uid_t owner;  // of the program
    mode_t mode;
    bool linkToOthers;  // the place holds a link to a program of the other user's instead
    bool hostIsOther;   // the host runs as the other user
    bool runs;
};

void PrintTo(const ProgramPlace& place, std::ostream* out) {
    *out << place.name;
}

class ProgramPlaces : public HostedDecodes, public ::testing::WithParamInterface<ProgramPlace> {};

// A program that runs answers the stand-in's sound 2 x 2; one refused leaves no decoder at all.
// The host's code lies in a folder of the case's own: there, beside it, is the place looked at
// first, and the build's place next.
TEST_P(ProgramPlaces, TheDecoderRunsOnlyFromAPlaceThatNoOtherUserControls) {
    SHELF_REQUIRE_ROOT("the places belong to other users, and the build's place is hidden");
    const ProgramPlace& place = GetParam();
    const shelftest::DecoderPlaces places = shelftest::TheDecoderPlaces();
    const std::string fake = FakeDecoder();
    const fs::path code = folder_.File("code");
    if (place.built) {
        ASSERT_TRUE(MakeFolder(code, 0, 0, 0755));
    } else {
        ASSERT_TRUE(MakeFolder(code, place.folderOwner, place.folderGroup, place.folderMode));
    }
    ASSERT_TRUE(PlacedImageCode::CopyInto(code));
    char builtOptions[64];
    std::snprintf(builtOptions, sizeof builtOptions, "mode=%o,uid=%u,gid=%u", place.folderMode,
                  place.folderOwner, place.folderGroup);
    const shelftest::WithinEnd run = shelftest::RunWithin(kCaseSeconds, HostKind::kPlain, [&] {
        const fs::path folder = place.built ? places.built : code;
        if (!shelftest::HideDecoderPlaces(places, nullptr, place.built ? builtOptions : nullptr) ||
            !shelftest::UseCaseUserDatabase(folder_.Path()))
            return false;
        const fs::path program = folder / kDecoderProgramName;
        if (place.linkToOthers) {
            const fs::path theirs = folder / "theirs";
            fs::create_directory(theirs);
            const fs::path target = theirs / "program";
            const fs::perms runnable = fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec;
            if (!shelftest::PutProgram(target, fake, runnable) ||
                !shelftest::GiveToOtherUser(theirs) || !shelftest::GiveToOtherUser(target))
                return false;
            fs::create_symlink(target, program);
        } else if (!shelftest::PutProgram(program, fake) ||
                   ::chown(program.c_str(), place.owner, place.owner) != 0 ||
                   ::chmod(program.c_str(), place.mode) != 0) {
            return false;
        }
        if (place.hostIsOther && !shelftest::BecomeOtherUser()) return false;
        PlacedImageCode host;
        if (!host.Load(code)) return false;
        const PictureResult result = host.Picture(image_);
        std::fprintf(stderr, "0x%08x, %d x %d\n", static_cast<uint32_t>(result.error), result.width,
                     result.height);
        return place.runs ? result.error == Util::S_OK && result.width == kFakeSide
                          : result.error == Util::E_MOD_NOT_FOUND;
    });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

constexpr uid_t kOther = shelftest::OtherUid;
constexpr gid_t kTeam = shelftest::TeamGid;

INSTANTIATE_TEST_SUITE_P(
    Places, ProgramPlaces,
    ::testing::Values(ProgramPlace{"roots program in roots folder", false, 0, 0, 0755, 0, 0755,
                                   false, false, true},
                      ProgramPlace{"roots program in a sticky folder open to all", false, 0, 0,
                                   01777, 0, 0755, false, false, true},
                      ProgramPlace{"the users own program for a host of that user", false, kOther,
                                   kOther, 0755, kOther, 0755, false, true, true},
                      ProgramPlace{"roots program at the builds path", true, 0, 0, 0755, 0, 0755,
                                   false, false, true},
                      ProgramPlace{"another users program beside the host", false, 0, 0, 0755,
                                   kOther, 0755, false, false, false},
                      ProgramPlace{"roots program in another users folder", false, kOther, kOther,
                                   0755, 0, 0755, false, false, false},
                      ProgramPlace{"a program that others may write", false, 0, 0, 0755, 0, 0757,
                                   false, false, false},
                      ProgramPlace{"a folder that a group of two users may write", false, 0, kTeam,
                                   0775, 0, 0755, false, false, false},
                      ProgramPlace{"a link to another users program", false, 0, 0, 0755, 0, 0755,
                                   true, false, false},
                      ProgramPlace{"another users program where the builds folder was", true,
                                   kOther, kOther, 0755, kOther, 0755, false, false, false}),
    [](const auto& info) { return shelftest::CaseName(info.param.name); });

}  // namespace
