// Processes, threads, modules, named objects and privileges of the general utilities, against
// real child processes: copies of a small helper program under names no other process has.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <sched.h>
#include <signal.h>
#include <sys/capability.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "platform/pidfd.h"
#include "platform/privilege.h"
#include "tests/support/child.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// An id no process can have: beyond the kernel's largest process id.
constexpr uint32_t kNoSuchProcess = 0x7FFFFFF0u;

// Runs `call`, which must throw 0xE100FFF1 with that error number at util.cpp:line.
void ExpectSystemError(const std::function<void()>& call, int32_t error, int32_t line) {
    try {
        call();
        ADD_FAILURE() << "no error thrown, expected line " << line;
    } catch (const VorlaneException& e) {
        EXPECT_EQ(e.kind, 0);
        EXPECT_EQ(e.code, 0xE100FFF1u);
        EXPECT_EQ(e.systemError, error) << e.what();
        ASSERT_EQ(e.locations.size(), 1u);
        EXPECT_EQ(e.locations[0].file, L"util.cpp");
        EXPECT_EQ(e.locations[0].line, line);
    }
}

std::vector<uint32_t> Sorted(std::vector<uint32_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

class Processes : public ::testing::Test {
protected:
    // Starts a copy of the helper under `name` in `mode` and waits until it is ready.
    shelftest::Child& Start(const std::string& name, const std::vector<std::string>& args = {}) {
        // Each child is held through a unique_ptr, so the reference returned below stays valid
        // when later calls make the vector grow and move its elements.
        children_.emplace_back(std::make_unique<shelftest::Child>());
        shelftest::Child& child = *children_.back();
        // Without arguments the helper gets "wait", which keeps it running until a test kills it
        // or the fixture ends it.
        std::vector<std::string> all = args.empty() ? std::vector<std::string>{"wait"} : args;
        EXPECT_TRUE(child.Start(copies_.Copy(name), all));
        // Waiting for the helper's "ready" line means the process already runs the copied program
        // when a test looks it up by name.
        EXPECT_TRUE(child.WaitForLine("ready"));
        return child;
    }

    std::string Path(const std::string& name) { return copies_.Copy(name); }

    shelftest::ProgramCopies copies_{SHELF_PROCESS_HELPER};
    std::vector<std::unique_ptr<shelftest::Child>> children_;
};

TEST_F(Processes, PathAndBareNameSelectTheSameProcesses) {
    const std::string name = shelftest::UniqueName("viewer");
    // The two ids a and b are the only processes expected under this name; the third copy below
    // differs only by its ".bin" ending.
    const uint32_t a = static_cast<uint32_t>(Start(name).Pid());
    const uint32_t b = static_cast<uint32_t>(Start(name).Pid());
    Start(name + ".bin");
    // The seed values 42 and 43 show that the lookup clears the vector before filling it, unlike
    // GetThreadIds, which appends.
    std::vector<uint32_t> byPath{42, 43};  // replaced, not added to
    // A full path and the bare file name are expected to select the same two processes.
    Util::GetProcessIdsByName(Path(name), byPath);
    std::vector<uint32_t> byName;
    Util::GetProcessIdsByName(name, byName);
    EXPECT_EQ(Sorted(byPath), Sorted({a, b}));
    EXPECT_EQ(Sorted(byName), Sorted({a, b}));
}

TEST_F(Processes, NamesCompareCaseSensitivelyAndWhole) {
    const std::string name = shelftest::UniqueName("viewer");
    std::string upper = name;
    upper[0] = 'V';
    const uint32_t lower = static_cast<uint32_t>(Start(name).Pid());
    const uint32_t capital = static_cast<uint32_t>(Start(upper).Pid());
    const uint32_t withExtension = static_cast<uint32_t>(Start(name + ".bin").Pid());
    // Each case pairs a requested name with the ids it must return, in order. A name differing
    // only in the case of its first letter, a name cut short by one character, the empty string
    // and "/" must each match only by exact equality, or match nothing.
    const struct {
        std::string asked;
        std::vector<uint32_t> expected;
    } cases[] = {
        {name, {lower}},
        {upper, {capital}},
        {name + ".bin", {withExtension}},
        {name.substr(0, name.size() - 1), {}},
        {"", {}},
        {"/", {}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> ids;
        Util::GetProcessIdsByName(c.asked, ids);
        EXPECT_EQ(ids, c.expected) << c.asked;
    }
}

TEST_F(Processes, ProgramDeletedWhileRunningKeepsItsName) {
    const std::string name = shelftest::UniqueName("gone");
    const uint32_t pid = static_cast<uint32_t>(Start(name).Pid());
    // The program file is removed while the copy still runs from it; the name and image path must
    // still be the plain copy path, with no mark added for the deletion.
    fs::remove(Path(name));
    std::vector<uint32_t> ids;
    Util::GetProcessIdsByName(name, ids);
    EXPECT_EQ(ids, std::vector<uint32_t>{pid});
    EXPECT_EQ(Util::GetProcessName(pid), name);
    EXPECT_EQ(Util::GetProcessImagePath(pid, 0), (copies_.Folder() / name).string());
}

TEST_F(Processes, EndedProcessIsNoLongerListed) {
    const std::string name = shelftest::UniqueName("zombie");
    shelftest::Child& child = Start(name);
    const uint32_t pid = static_cast<uint32_t>(child.Pid());
    std::vector<uint32_t> all;
    Util::GetProcessIds(all);
    EXPECT_NE(std::find(all.begin(), all.end(), pid), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), static_cast<uint32_t>(::getpid())), all.end());
    EXPECT_EQ(Util::GetProcessName(pid), name);

    // Killed but not collected: a zombie, which has ended.
    ::kill(child.Pid(), SIGKILL);
    ASSERT_TRUE(child.WaitEnded());
    Util::GetProcessIds(all);
    EXPECT_EQ(std::find(all.begin(), all.end(), pid), all.end());
    std::vector<uint32_t> ids;
    Util::GetProcessIdsByName(name, ids);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(Util::GetProcessName(pid), "");
    ExpectSystemError([&] { Util::TerminateProcessById(pid, false); }, ESRCH, 957);
    ExpectSystemError([&] { Util::GetProcessImagePath(pid, 0); }, ENOENT, 992);
}

TEST_F(Processes, UnknownIdHasNoNameNoThreadsAndCannotBeOpened) {
    EXPECT_EQ(Util::GetProcessName(kNoSuchProcess), "");
    // The seed entry 7 must stay the only entry: for an unknown id nothing is appended and nothing
    // is thrown.
    std::vector<uint32_t> threads{7};
    Util::GetThreadIds(kNoSuchProcess, threads);
    EXPECT_EQ(threads, std::vector<uint32_t>{7});
    ExpectSystemError([] { Util::TerminateProcessById(kNoSuchProcess, false); }, ESRCH, 956);
    // With its second argument true, the same failure is swallowed instead of thrown.
    EXPECT_NO_THROW(Util::TerminateProcessById(kNoSuchProcess, true));
    ExpectSystemError([] { Util::GetProcessImagePath(kNoSuchProcess, 0); }, ESRCH, 987);
    ExpectSystemError([] { Util::GetProcessModules(kNoSuchProcess); }, ENOENT, 1160);
    // An id of 0 is refused with EINVAL before any process is looked up.
    ExpectSystemError([] { Util::OpenProcessForTermination(0); }, EINVAL, 956);
}

TEST_F(Processes, ThreadIdsAreAppended) {
    // The helper is asked for 3 threads here, and four ids are expected from it: 1 seed entry plus
    // 4 gives the size of 5 checked below, and one of the ids equals the process id.
    shelftest::Child& child = Start(shelftest::UniqueName("threads"), {"threads", "3"});
    const uint32_t pid = static_cast<uint32_t>(child.Pid());
    std::vector<uint32_t> ids{1};
    Util::GetThreadIds(pid, ids);
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_NE(std::find(ids.begin(), ids.end(), pid), ids.end());
}

// On Linux a secondary thread has an id of its own from the same number space as process ids. The
// test expects every process lookup to treat that id as no process at all.
TEST_F(Processes, TheIdOfASecondaryThreadIsNoProcess) {
    const std::string name = shelftest::UniqueName("threads");
    shelftest::Child& child = Start(name, {"threads", "2"});
    const uint32_t pid = static_cast<uint32_t>(child.Pid());
    std::vector<uint32_t> threads;
    Util::GetThreadIds(pid, threads);
    const auto secondary =
        std::find_if(threads.begin(), threads.end(), [&](uint32_t id) { return id != pid; });
    ASSERT_NE(secondary, threads.end());
    const uint32_t thread = *secondary;
    ASSERT_EQ(Util::GetProcessName(pid), name);

    EXPECT_EQ(Util::GetProcessName(thread), "");
    std::vector<uint32_t> ofThread{7};
    Util::GetThreadIds(thread, ofThread);
    EXPECT_EQ(ofThread, std::vector<uint32_t>{7});
    ExpectSystemError([&] { Util::GetProcessModules(thread); }, ENOENT, 1160);
    std::vector<uint32_t> all;
    Util::GetProcessIds(all);
    EXPECT_EQ(std::find(all.begin(), all.end(), thread), all.end());
}

TEST_F(Processes, TerminateByIdEndsTheProcessWithSigkill) {
    shelftest::Child& child = Start(shelftest::UniqueName("target"));
    // The call is expected to block until the process has ended, so Ended() is checked right away,
    // with no polling.
    Util::TerminateProcessById(static_cast<uint32_t>(child.Pid()), false);
    // The call returns once the process has ended.
    EXPECT_TRUE(child.Ended());
    // Collect reaps the child and gives its wait status, which must show death by SIGKILL and not
    // a normal exit.
    const int status = child.Collect();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(Processes, TerminateByNameEndsEveryProcessOfThatName) {
    const std::string name = shelftest::UniqueName("many");
    shelftest::Child& first = Start(name);
    shelftest::Child& second = Start(name);
    // The name with an added "x" shares the whole first name as a prefix; it must survive, since
    // names compare whole.
    shelftest::Child& other = Start(name + "x");
    // Termination is asked for by full path; both copies under the bare name must end.
    Util::TerminateProcessesByName(Path(name), false);
    EXPECT_TRUE(first.Ended());
    EXPECT_TRUE(second.Ended());
    EXPECT_FALSE(other.Ended());
}

// A process found by name can be gone by the time it is terminated, and its id can name another
// process or program then. Both are made for real: a found process that runs another program
// in its place (same id, same start time, another name), and a found process whose id names a
// process that started at another time than the one found.
TEST_F(Processes, AFoundProcessThatIsNoLongerTheOneFoundIsLeftAlone) {
    const std::string found = shelftest::UniqueName("found");
    const std::string replacement = shelftest::UniqueName("replacement");
    shelftest::Child& execs = Start(found, {"exec", Path(replacement)});
    shelftest::Child& other = Start(found);
    const uint32_t execsId = static_cast<uint32_t>(execs.Pid());
    const uint32_t otherId = static_cast<uint32_t>(other.Pid());

    // FindProcessesByName records, for each process, its id, its name and its start time, and
    // TerminateFoundProcesses checks these again before it signals anything.
    std::vector<Util::FoundProcess> scan;
    Util::FindProcessesByName(found, scan);
    ASSERT_EQ(scan.size(), 2u);
    for (Util::FoundProcess& process : scan) {
        EXPECT_EQ(process.name, found);
        // Recorded for a process that had this id before.
        if (process.id == otherId) --process.startTime;
    }
    ::kill(execs.Pid(), SIGUSR1);
    ASSERT_TRUE(execs.WaitForLine("ready"));
    ASSERT_EQ(Util::GetProcessName(execsId), replacement);

    // Both records no longer match a live process, so each must come back as an ESRCH error at the
    // location where a process is opened for termination. Both children must keep running under
    // their current names.
    const std::vector<std::optional<VorlaneException>> errors =
        Util::TerminateFoundProcesses(scan, false);
    ASSERT_EQ(errors.size(), 2u);
    for (const std::optional<VorlaneException>& error : errors) {
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->systemError, ESRCH);
        EXPECT_EQ(error->locations.at(0).line, 956);
    }
    EXPECT_FALSE(execs.Ended());
    EXPECT_FALSE(other.Ended());
    EXPECT_EQ(Util::GetProcessName(execsId), replacement);
    EXPECT_EQ(Util::GetProcessName(otherId), found);
}

TEST_F(Processes, WhenAskedTheFirstFailureLeavesTheFoundProcessesAfterIt) {
    const std::string name = shelftest::UniqueName("batch");
    std::vector<shelftest::Child*> children;
    // The three copies share one name, so the order in the scan is the lookup's own; the test
    // finds which child is scan[1] by id rather than assuming an order.
    for (int i = 0; i < 3; ++i) children.push_back(&Start(name));
    std::vector<Util::FoundProcess> scan;
    Util::FindProcessesByName(name, scan);
    ASSERT_EQ(scan.size(), 3u);
    // The second in the list has ended since the lookup.
    shelftest::Child* ended = nullptr;
    for (shelftest::Child* child : children) {
        if (static_cast<uint32_t>(child->Pid()) == scan[1].id) ended = child;
    }
    ASSERT_NE(ended, nullptr);
    ended->Kill();

    // With true, work stops at the first failure. The first entry succeeds, the second fails, and
    // no entry is made for the third, whose process keeps running.
    const std::vector<std::optional<VorlaneException>> stopped =
        Util::TerminateFoundProcesses(scan, true);
    ASSERT_EQ(stopped.size(), 2u) << "nothing for the process after the failure";
    EXPECT_FALSE(stopped[0].has_value());
    ASSERT_TRUE(stopped[1].has_value());
    EXPECT_EQ(stopped[1]->systemError, ESRCH);
    for (shelftest::Child* child : children) {
        const uint32_t id = static_cast<uint32_t>(child->Pid());
        if (child == ended) continue;
        // Only the first process in the scan has been terminated; every survivor other than the
        // killed one must still be running.
        EXPECT_EQ(child->Ended(), id == scan[0].id) << id;
    }
}

TEST(StartProcess, RunsTheQuotedProgramAndGivesItsExitCode) {
    shelftest::ProgramCopies copies(SHELF_PROCESS_HELPER);
    // The copy's name holds blanks, so StartProcess must quote or otherwise keep the program path
    // whole when it builds the command.
    const std::string program = copies.Copy("helper with blanks");
    // With the wait flag true the call returns the child's exit code; the helper's "exit N" mode
    // exits with N, and the quoted form of the argument must reach it as plain 4.
    EXPECT_EQ(Util::StartProcess(program, "exit 3", nullptr, nullptr, true, 0), 3);
    EXPECT_EQ(Util::StartProcess(program, "exit \"4\"", nullptr, nullptr, true, 0x10), 4);

    Util::ProcessInformation info;
    // Without waiting, the call returns 0 and fills info with a process handle, the ids and a
    // child object; the thread id equals the process id, as it does for a main thread on Linux.
    EXPECT_EQ(Util::StartProcess(program, "wait", nullptr, &info, false, 0), 0);
    ASSERT_TRUE(info.process.Valid());
    EXPECT_EQ(info.processId, static_cast<uint32_t>(info.child->Id()));
    EXPECT_EQ(info.threadId, info.processId);
    EXPECT_TRUE(Util::Is64BitProcess(info.process.Get()));
    Util::TerminateProcessHandle(info.process.Get(), false);
    int32_t exitCode = 0;
    // Death by a signal is reported shell style, as 128 plus the signal number: 128 + 9 = 137 for
    // SIGKILL.
    ASSERT_TRUE(info.child->Wait(exitCode));
    EXPECT_EQ(exitCode, 128 + SIGKILL);
    // Ended: a second termination through the same handle fails.
    ExpectSystemError([&] { Util::TerminateProcessHandle(info.process.Get(), false); }, ESRCH, 944);
    EXPECT_NO_THROW(Util::TerminateProcessHandle(info.process.Get(), true));
}

TEST(StartProcess, MissingProgramReportsTheCommandLine) {
    try {
        // The program path holds a blank; the extra information on the error must show it quoted,
        // followed by the arguments, as in "\"/no/such dir/prog\" -a".
        Util::StartProcess("/no/such dir/prog", "-a", nullptr, nullptr, true, 0);
        FAIL() << "no error";
    } catch (const VorlaneException& e) {
        EXPECT_EQ(e.code, 0xE100FFF1u);
        EXPECT_EQ(e.systemError, ENOENT);
        EXPECT_EQ(e.locations.at(0).line, 718);
        ASSERT_EQ(e.addInfos.size(), 1u);
        EXPECT_EQ(e.addInfos[0].value, L"\"/no/such dir/prog\" -a");
    }
}

TEST(StartedPrograms, GetNoDescriptorButTheStandardThree) {
    shelftest::TempFolder folder;
    // Open without close-on-exec, as a host or a library may leave a descriptor.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    std::string standard;
    // This gives the expected listing, one line per standard descriptor open in the test process;
    // with all three open it is "0\n1\n2\n".
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) standard += std::to_string(fd) + "\n";
    }
    const std::string started = folder.Path("started");
    const std::string executed = folder.Path("executed");
    // The helper's "fds" mode writes the descriptors it finds open to the named file; both start
    // paths must leave only the standard ones open.
    EXPECT_EQ(Util::StartProcess(SHELF_PROCESS_HELPER, "fds " + started, nullptr, nullptr, true, 0),
              0);
    EXPECT_EQ(Util::ExecuteProgram(0, "open", SHELF_PROCESS_HELPER, ("fds " + executed).c_str(),
                                   nullptr, platform::SW_SHOWNORMAL, true, nullptr,
                                   platform::SEE_MASK_NOCLOSEPROCESS),
              0);
    ::close(leaked);
    EXPECT_EQ(shelftest::ReadBytes(started), standard) << "StartProcess";
    EXPECT_EQ(shelftest::ReadBytes(executed), standard) << "ExecuteProgram";
}

TEST(Modules, ListOfThisProcessHoldsTheProgramAndItsLibraries) {
    // An id of 0 stands for this process. Each module is a pair of load address and path, and pair
    // ordering makes the is_sorted check below an ordering by address first.
    const std::vector<Util::ModuleItem> modules = Util::GetProcessModules(0);
    ASSERT_FALSE(modules.empty());
    const std::string program = Util::GetModuleFilePath(nullptr);
    // A null module handle gives the program itself, and its path must equal the /proc/self/exe
    // link.
    EXPECT_EQ(program, fs::read_symlink("/proc/self/exe").string());
    const auto self = std::find_if(modules.begin(), modules.end(),
                                   [&](const Util::ModuleItem& m) { return m.second == program; });
    ASSERT_NE(self, modules.end());
    // The handle of the module that holds this code is the program's load address.
    const auto* here = reinterpret_cast<const void*>(&ExpectSystemError);
    EXPECT_EQ(reinterpret_cast<uint64_t>(Util::GetModuleFromAddress(here)), self->first);
    // This fails if addresses are kept in 32 bits, since the test expects the program to be loaded
    // above 4 GiB.
    EXPECT_GT(self->first, 0xFFFFFFFFull) << "load addresses need 64 bits";
    const bool hasLibc = std::any_of(modules.begin(), modules.end(), [](const auto& m) {
        return fs::path(m.second).filename().string().rfind("libc.so", 0) == 0;
    });
    EXPECT_TRUE(hasLibc);
    EXPECT_TRUE(std::is_sorted(modules.begin(), modules.end()));
    // A null address lies in no module, and the result must then be null, not an error.
    EXPECT_EQ(Util::GetModuleFromAddress(nullptr), nullptr);
}

TEST(Modules, ProcAddressLoadsAndResolves) {
    platform::ModuleHandle module = nullptr;
    // The library is loaded when needed, and its handle is written to the out parameter; cos(0.0)
    // is exactly 1.0, so the pointer is checked by calling it.
    void* function = Util::GetProcAddress("libm.so.6", "cos", &module);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(reinterpret_cast<double (*)(double)>(function)(0.0), 1.0);
    EXPECT_EQ(fs::path(Util::GetModuleFilePath(module)).filename(), "libm.so.6");

    // A library that cannot be loaded and a symbol that cannot be found fail at two different
    // locations, both with ENOENT.
    ExpectSystemError([] { Util::GetProcAddress("libno-such-library.so", "f", nullptr); }, ENOENT,
                      125);
    ExpectSystemError([] { Util::GetProcAddress("libm.so.6", "no_such_function", nullptr); },
                      ENOENT, 128);
    // A small integer passed in place of a name pointer must fail like a missing symbol.
    ExpectSystemError(
        [] { Util::GetProcAddress("libm.so.6", reinterpret_cast<const char*>(680), nullptr); },
        ENOENT, 128);
}

TEST(NamedObjects, MutexExistsWhileAHandleIsOpen) {
    for (const std::string& name :
         {shelftest::UniqueName("mutex"), shelftest::UniqueName("a/../b c%"), std::string("..")}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Util::MutexExists(name));
        // A newly created mutex is one whose handle is valid; the name then exists until every
        // handle to it is closed.
        platform::UniqueFd handle = Util::CreateNamedMutex(name);
        ASSERT_TRUE(handle.Valid());
        EXPECT_TRUE(Util::MutexExists(name));
        // Creating an existing name still returns a valid handle and leaves errno at EEXIST, as
        // the next lines show.
        platform::UniqueFd second = Util::CreateNamedMutex(name);
        EXPECT_EQ(errno, EEXIST);
        handle.Reset();
        EXPECT_TRUE(Util::MutexExists(name)) << "the second handle keeps it";
        second.Reset();
        EXPECT_FALSE(Util::MutexExists(name));
    }
}

TEST(NamedObjects, EventSetHereStaysSetHere) {
    const std::string name = shelftest::UniqueName("event");
    // An event that was never set reads as not set, not as an error.
    EXPECT_FALSE(Util::IsEventSet(name));
    Util::SetNamedEvent(name, true);
    EXPECT_TRUE(Util::IsEventSet(name));
    Util::SetNamedEvent(name, false);
    EXPECT_FALSE(Util::IsEventSet(name));
    Util::SetNamedEvent(name, true);
    EXPECT_TRUE(Util::IsEventSet(name));
    // The same name used for an event does not make a mutex exist: the two kinds are kept apart.
    EXPECT_FALSE(Util::MutexExists(name)) << "mutexes and events are apart";
}

TEST(NamedObjects, NamesTooLongForOneFileNameAreUsable) {
    const std::string base = shelftest::UniqueName("long");
    std::string accented;
    // 100 two-byte characters give 200 bytes, and escaped at six characters each they give 600,
    // far beyond 255, the longest single Linux file name.
    for (int i = 0; i < 100; ++i) accented += "\xC3\xA9";  // é in UTF-8, "%C3%A9" escaped
    // The first two names differ only in their last character after 300 'a's, so a mapping that
    // cut names short would make them collide; the check below expects each to be new.
    const std::string names[] = {base + std::string(300, 'a') + "1",
                                 base + std::string(300, 'a') + "2", base + accented};
    std::vector<platform::UniqueFd> handles;
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        EXPECT_FALSE(Util::MutexExists(name)) << "each long name is a name of its own";
        handles.push_back(Util::CreateNamedMutex(name));
        ASSERT_TRUE(handles.back().Valid());
        EXPECT_TRUE(Util::MutexExists(name));
        Util::SetNamedEvent(name, true);
        EXPECT_TRUE(Util::IsEventSet(name));
    }
    // Closing every handle must remove all three names, long or not.
    handles.clear();
    for (const std::string& name : names) EXPECT_FALSE(Util::MutexExists(name));
}

TEST(NamedObjects, AnotherUsersFolderInTmpBlocksNoName) {
    SHELF_REQUIRE_ROOT("another user plants the folder, in a /tmp mounted for the case");
    const std::string name = shelftest::UniqueName("planted");
    // In a /tmp of its own (a private mount), so that the fixed folder name planted here meets
    // no other run on the machine.
    const shelftest::ChildEnd end = shelftest::RunWithCpuLimit(30, [&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
            return false;
        }
        const std::string planted = "/tmp/shelf-names-" + std::to_string(::geteuid());
        // Another user creates /tmp/shelf-names-<uid> for this user's uid, with mode 0700, before
        // this process creates any name.
        const shelftest::ChildEnd plant =
            shelftest::RunAsOtherUser([&] { return ::mkdir(planted.c_str(), 0700) == 0; });
        if (!plant.exited || plant.exitCode != 0 || ::mkdir("/tmp/home", 0700) != 0) return false;
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("HOME", "/tmp/home", 1);
        platform::UniqueFd handle = Util::CreateNamedMutex(name);
        return handle.Valid() && Util::MutexExists(name) &&
               ::access(("/tmp/home/.cache/shelf-names/mutex-" + name).c_str(), F_OK) == 0;
    });
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
}

TEST_F(Processes, NamesHeldByAnotherProcessGoWhenItIsKilled) {
    const std::string mutex = shelftest::UniqueName("held");
    const std::string event = shelftest::UniqueName("signal");
    // Each holder is a helper copy that creates the mutex, or creates and sets the event, and
    // keeps it until it dies.
    shelftest::Child& mutexHolder = Start(shelftest::UniqueName("holder"), {"mutex", mutex});
    shelftest::Child& eventHolder = Start(shelftest::UniqueName("holder"), {"event", event});
    EXPECT_TRUE(Util::MutexExists(mutex));
    EXPECT_TRUE(Util::IsEventSet(event));
    // This process only opens the event: its state is the holder's too.
    Util::SetNamedEvent(event, false);
    EXPECT_FALSE(Util::IsEventSet(event));
    Util::SetNamedEvent(event, true);
    EXPECT_TRUE(Util::IsEventSet(event));

    // Killing the holders must remove both names even though this process still used the event,
    // because it only opened it.
    mutexHolder.Kill();
    eventHolder.Kill();
    EXPECT_FALSE(Util::MutexExists(mutex));
    EXPECT_FALSE(Util::IsEventSet(event));
    // A new holder starts afresh: the old state is gone with the old name.
    Util::SetNamedEvent(event, false);
    EXPECT_FALSE(Util::IsEventSet(event));
}

// Runs `body` on a thread of its own: capabilities belong to the thread that changes them.
void OnOwnThread(const std::function<void()>& body) {
    // The body runs and is joined right away; the thread only gives it its own capability sets.
    std::thread thread(body);
    thread.join();
}

TEST(Privileges, EnableAndDisableACapability) {
    SHELF_REQUIRE_ROOT("a process with capabilities");
    OnOwnThread([] {
        platform::UniqueFd self;
        ASSERT_TRUE(platform::OpenProcessHandle(platform::CurrentProcessId(), self));
        // Disabling the name SeDebugPrivilege must leave cap_sys_ptrace out of the effective set,
        // and enabling cap_sys_ptrace by its own name must put it back.
        Util::EnablePrivilege(self.Get(), "SeDebugPrivilege", false);
        EXPECT_FALSE(platform::HasEffectiveCapability("cap_sys_ptrace"));
        Util::EnablePrivilege(self.Get(), "cap_sys_ptrace", true);
        EXPECT_TRUE(platform::HasEffectiveCapability("cap_sys_ptrace"));
        // An unknown name and a number given as text are both refused with EINVAL at the same
        // location.
        ExpectSystemError([&] { Util::EnablePrivilege(self.Get(), "SeNoSuchPrivilege", true); },
                          EINVAL, 1130);
        ExpectSystemError([&] { Util::EnablePrivilege(self.Get(), "12", true); }, EINVAL, 1130);

        // Dropped from the permitted set, a capability can no longer be raised.
        cap_t caps = cap_get_proc();
        // CAP_SYS_BOOT is cleared from the permitted and effective sets of this thread only.
        // Raising SeShutdownPrivilege must then fail with EPERM, so the test expects that name to
        // stand for this capability.
        const cap_value_t boot = CAP_SYS_BOOT;
        cap_set_flag(caps, CAP_PERMITTED, 1, &boot, CAP_CLEAR);
        cap_set_flag(caps, CAP_EFFECTIVE, 1, &boot, CAP_CLEAR);
        ASSERT_EQ(cap_set_proc(caps), 0);
        cap_free(caps);
        ExpectSystemError([&] { Util::EnablePrivilege(self.Get(), "SeShutdownPrivilege", true); },
                          EPERM, 1141);
    });
}

TEST_F(Processes, PrivilegesOfAnotherProcessCannotBeChanged) {
    shelftest::Child& child = Start(shelftest::UniqueName("other"));
    platform::UniqueFd handle;
    ASSERT_TRUE(platform::OpenProcessHandle(static_cast<uint32_t>(child.Pid()), handle));
    // Only the calling process can be changed: a handle to another live process gives EPERM, and
    // -1 gives ENOENT, both at the same location.
    ExpectSystemError([&] { Util::EnablePrivilege(handle.Get(), "cap_chown", true); }, EPERM, 1126);
    ExpectSystemError([&] { Util::EnablePrivilege(-1, "cap_chown", true); }, ENOENT, 1126);
}

TEST(PlatformQuestions, AnswerForThisProcess) {
    // Admin means an effective uid of 0, and the 64-bit answers must match this build's pointer
    // size.
    EXPECT_EQ(Util::IsUserAdmin(), ::geteuid() == 0);
    EXPECT_EQ(Util::Is64BitSystem(), sizeof(void*) == 8);
    platform::UniqueFd self;
    ASSERT_TRUE(platform::OpenProcessHandle(platform::CurrentProcessId(), self));
    EXPECT_EQ(Util::Is64BitProcess(self.Get()), sizeof(void*) == 8);
}

TEST(ProcessImagePath, GivesUpWithTheReadErrorAfterTheTimeout) {
    // A zombie's program cannot be read, however often it is tried.
    shelftest::Child child;
    // The helper exits at once; WaitEnded sees it end without collecting it, so it remains a
    // zombie whose program link cannot be read.
    ASSERT_TRUE(child.Start(SHELF_PROCESS_HELPER, {"exit", "0"}));
    ASSERT_TRUE(child.WaitEnded());
    // With a nonzero timeout the read is retried, but once the timeout passes the same ENOENT must
    // come from the same location as the single attempt.
    ExpectSystemError([&] { Util::GetProcessImagePath(static_cast<uint32_t>(child.Pid()), 120); },
                      ENOENT, 992);
}

}  // namespace
