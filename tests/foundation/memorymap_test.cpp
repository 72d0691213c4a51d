// Named shared memory: one block seen by two objects and two processes, names that cannot reach
// other objects, the refusal of a view larger than the block, of a block another user made first
// and of a join that stays locked, and the block's lifetime (it goes with its last holder, also
// when other holders were killed, and a forked child never ends its parent's block).
#include "foundation/memorymap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/errorhandler.h"
#include "foundation/util_random.h"
#include "platform/sharedmemory.h"
#include "tests/support/other_user.h"

namespace {

// Joins the process id and eight random lowercase letters to the stem, so concurrent or repeated
// runs and different tests do not pick the same block.
std::string UniqueName(const std::string& stem) {
    return "memorymap-test-" + std::to_string(getpid()) + "-" + stem + "-" +
           Util::GetRandomString("abcdefghijklmnopqrstuvwxyz", 8);
}

// Looks at the object's file under /dev/shm directly rather than asking MemoryMapFile, so the
// answer does not come from the code under test. The object name is appended straight after
// "/dev/shm", so it brings its own leading slash.
bool ObjectExists(const std::string& name) {
    return access(("/dev/shm" + platform::SharedMemoryObjectName(name)).c_str(), F_OK) == 0;
}

// Asserts that Create of `name` with `size` throws a system-call error carrying errno `error` and
// exactly one location, the given `line` in memorymap.cpp. It also asserts that the refused object
// is left with no view and a handle of -1.
void ExpectMapError(const std::string& name, uint32_t size, int32_t line, int error) {
    MemoryMapFile map(true);
    try {
        map.Create(name, size, nullptr);
        // Reached only when Create returned instead of throwing.
        ADD_FAILURE() << "mapped " << name;
    } catch (const VorlaneException& e) {
        EXPECT_EQ(e.code, VorlaneCode::SystemCall);
        EXPECT_EQ(e.systemError, error);
        ASSERT_EQ(e.locations.size(), 1u);
        EXPECT_EQ(e.locations[0].file, L"memorymap.cpp");
        EXPECT_EQ(e.locations[0].line, line);
    }
    EXPECT_EQ(map.GetView(), nullptr);
    EXPECT_EQ(map.GetHandle(), -1);
}

// A child process that runs `body` with a pipe to report on and a pipe to wait on, and ends.
class Child {
public:
    // Forks at once. The child closes the pipe ends it does not use, runs `body` with its report
    // write end and wait read end, and exits with body's result, or 1 when body throws. The parent
    // closes the child's ends, so once the child is gone its report pipe has no writer left and
    // Read returns '\0' instead of blocking.
    template <typename Body>
    explicit Child(Body body) {
        EXPECT_EQ(pipe(toParent_), 0);
        EXPECT_EQ(pipe(toChild_), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(toParent_[0]);
            close(toChild_[1]);
            int status = 1;
            try {
                status = body(toParent_[1], toChild_[0]);
            } catch (...) {
            }
            // _exit skips atexit handlers and static destructors, so the child does not run the
            // framework's teardown or flush buffers copied from the parent. Locals of body are
            // already destroyed by the time body returns.
            _exit(status);
        }
        close(toParent_[1]);
        close(toChild_[0]);
    }
    // A child not yet reaped by Wait is killed and reaped here, so a failed assertion does not
    // leave a process blocked on its pipe. pid_ is -1 when fork failed or Wait already ran.
    ~Child() {
        close(toParent_[0]);
        close(toChild_[1]);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // The next byte the child reported ('\0' when it ended without one).
    char Read() {
        char c = '\0';
        return read(toParent_[0], &c, 1) == 1 ? c : '\0';
    }
    void Tell(char c) { EXPECT_EQ(write(toChild_[1], &c, 1), 1); }
    // The child's exit status (128 + signal for a killed one).
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        // Cleared so the destructor does not signal a process id that has already been reaped.
        pid_ = -1;
        // Example: SIGKILL is 9, giving 137, the value AKilledHolderDoesNotKeepTheBlock expects.
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    // pid_ is kept, so Wait must follow to reap the child.
    void Kill() { kill(pid_, SIGKILL); }

    // The write's result is discarded; a failed report shows on the other side as a '\0' from
    // Read.
    static void Send(int fd, char c) { static_cast<void>(write(fd, &c, 1)); }
    static char Receive(int fd) {
        char c = '\0';
        return read(fd, &c, 1) == 1 ? c : '\0';
    }

private:
    int toParent_[2] = {-1, -1};
    int toChild_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST(MemoryMap, TwoObjectsShareOneZeroFilledBlock) {
    const std::string name = UniqueName("share");
    {
        MemoryMapFile first(true), second(true);
        bool existed = true;
        // The first Create makes the 4096-byte block, so existed comes back false, and the fresh
        // view must read as zeros throughout.
        first.Create(name, 4096, &existed);
        EXPECT_FALSE(existed);
        const auto* fresh = static_cast<const unsigned char*>(first.GetView());
        ASSERT_NE(fresh, nullptr);
        for (int i = 0; i < 4096; ++i) ASSERT_EQ(fresh[i], 0) << i;
        std::strcpy(static_cast<char*>(first.GetView()), "written through the first view");
        // The joiner asks for 64 of the block's 4096 bytes, which is accepted, and sees the text
        // written through the first view.
        second.Create(name, 64, &existed);
        EXPECT_TRUE(existed);
        EXPECT_STREQ(static_cast<const char*>(second.GetView()), "written through the first view");
        EXPECT_GE(first.GetHandle(), 0);
        EXPECT_TRUE(ObjectExists(name));
    }
    // Both objects were made with true, so the object goes once the last of them is destroyed.
    EXPECT_FALSE(ObjectExists(name));
}

TEST(MemoryMap, CloseIsSafeToRepeat) {
    const std::string name = UniqueName("close");
    MemoryMapFile never(true);
    // Close on an object that never mapped anything must do nothing.
    never.Close();
    MemoryMapFile map(true);
    map.Create(name, 128, nullptr);
    // Closing the only holder drops the view and removes the object; the second Close below must
    // be harmless.
    map.Close();
    EXPECT_EQ(map.GetView(), nullptr);
    EXPECT_FALSE(ObjectExists(name));
    map.Close();
}

TEST(MemoryMap, NamesStayApart) {
    // Names that look alike or hold path characters each get their own block.
    const std::string base = UniqueName("names");
    // A slash, its escaped form, an underscore, a parent reference and a blank must map to five
    // distinct objects, so each Create finds no block.
    const std::string names[] = {base + "/x", base + "%2Fx", base + "_x", base + "/../x",
                                 base + " x"};
    {
        std::vector<std::unique_ptr<MemoryMapFile>> maps;
        for (size_t i = 0; i < std::size(names); ++i) {
            SCOPED_TRACE(names[i]);
            const std::string object = platform::SharedMemoryObjectName(names[i]);
            // Past the first character the object name holds no slash, so none of these names can
            // form a path below /dev/shm.
            EXPECT_EQ(object.find('/', 1), std::string::npos);
            bool existed = true;
            maps.push_back(std::make_unique<MemoryMapFile>(true));
            maps.back()->Create(names[i], 16, &existed);
            EXPECT_FALSE(existed);
        }
    }
    for (const std::string& name : names) EXPECT_FALSE(ObjectExists(name)) << name;
}

TEST(MemoryMap, ViewLargerThanTheBlockIsRefused) {
    const std::string name = UniqueName("small");
    {
        MemoryMapFile small(true);
        small.Create(name, 16, nullptr);
        static_cast<char*>(small.GetView())[15] = 'z';
        // The joiner asks for 1 << 20 bytes (1048576) of a 16-byte block and must be refused with
        // EINVAL.
        ExpectMapError(name, 1 << 20, 52, EINVAL);
        // The refused opener took nothing away from the holder.
        EXPECT_TRUE(ObjectExists(name));
        EXPECT_EQ(static_cast<char*>(small.GetView())[15], 'z');
    }
    EXPECT_FALSE(ObjectExists(name));
}

TEST(MemoryMap, SizeZeroIsRefused) {
    const std::string name = UniqueName("zero");
    // Zero is refused with EINVAL before any object is created, as the check below confirms.
    ExpectMapError(name, 0, 39, EINVAL);
    EXPECT_FALSE(ObjectExists(name));
}

TEST(MemoryMap, AcrossTwoProcesses) {
    const std::string name = UniqueName("processes");
    // The child must create the block (exit 2 otherwise), writes at offset 0 and reports 'r'. It
    // then waits for 'g' (exit 3 otherwise) and checks the parent's text at offset 128 (exit 4
    // when it differs).
    Child child([&](int report, int wait) {
        MemoryMapFile map(true);
        bool existed = true;
        map.Create(name, 256, &existed);
        if (existed) return 2;
        std::strcpy(static_cast<char*>(map.GetView()), "from the child");
        Child::Send(report, 'r');
        if (Child::Receive(wait) != 'g') return 3;
        return std::strcmp(static_cast<char*>(map.GetView()) + 128, "from the parent") == 0 ? 0 : 4;
    });
    // Waiting for 'r' orders the two Creates, so the parent is the joiner.
    ASSERT_EQ(child.Read(), 'r');
    {
        MemoryMapFile map(true);
        bool existed = false;
        map.Create(name, 256, &existed);
        EXPECT_TRUE(existed);
        EXPECT_STREQ(static_cast<char*>(map.GetView()), "from the child");
        // Offset 128 of the 256-byte block keeps the parent's text clear of the child's.
        std::strcpy(static_cast<char*>(map.GetView()) + 128, "from the parent");
        child.Tell('g');
        EXPECT_EQ(child.Wait(), 0);
        // The child has gone; this object is the last holder.
        EXPECT_TRUE(ObjectExists(name));
    }
    EXPECT_FALSE(ObjectExists(name));
}

TEST(MemoryMap, AKilledHolderDoesNotKeepTheBlock) {
    const std::string name = UniqueName("killed");
    {
        MemoryMapFile map(true);
        map.Create(name, 64, nullptr);
        // The child joins, reports 'j' when it found the block, then blocks on the wait pipe until
        // SIGKILL, so its MemoryMapFile is never destroyed or closed.
        Child child([&](int report, int wait) {
            MemoryMapFile joined(true);
            bool existed = false;
            joined.Create(name, 64, &existed);
            Child::Send(report, existed ? 'j' : 'n');
            Child::Receive(wait);  // until killed
            return 0;
        });
        ASSERT_EQ(child.Read(), 'j');
        child.Kill();
        EXPECT_EQ(child.Wait(), 128 + SIGKILL);
    }
    // The parent's holder was the only live one, and destroying it must remove the object although
    // the killed child never let go.
    EXPECT_FALSE(ObjectExists(name));
}

TEST(MemoryMap, ABlockWhoseHoldersAllDiedStartsAfresh) {
    const std::string name = UniqueName("abandoned");
    Child child([&](int report, int wait) {
        MemoryMapFile map(true);
        map.Create(name, 64, nullptr);
        std::strcpy(static_cast<char*>(map.GetView()), "left behind");
        Child::Send(report, 'r');
        Child::Receive(wait);
        return 0;
    });
    ASSERT_EQ(child.Read(), 'r');
    child.Kill();
    child.Wait();
    {
        MemoryMapFile map(true);
        bool existed = true;
        // With no living holder left, Create must treat the leftover block as new: existed is
        // false and the first byte is zero rather than the child's text.
        map.Create(name, 64, &existed);
        EXPECT_FALSE(existed);
        EXPECT_EQ(static_cast<char*>(map.GetView())[0], '\0');
    }
    EXPECT_FALSE(ObjectExists(name));
}

TEST(MemoryMap, ABlockNotOwnedOutlivesItsObject) {
    const std::string name = UniqueName("kept");
    Child child([&](int report, int wait) {
        {
            // Made with false, so the block must survive this object's destruction, which happens
            // before 'r' is sent.
            MemoryMapFile kept(false);
            kept.Create(name, 64, nullptr);
            std::strcpy(static_cast<char*>(kept.GetView()), "still here");
        }
        Child::Send(report, 'r');
        Child::Receive(wait);
        return 0;
    });
    ASSERT_EQ(child.Read(), 'r');
    {
        MemoryMapFile map(true);
        bool existed = false;
        map.Create(name, 64, &existed);
        EXPECT_TRUE(existed);
        EXPECT_STREQ(static_cast<char*>(map.GetView()), "still here");
        child.Tell('g');
        EXPECT_EQ(child.Wait(), 0);
    }
    // The parent's object, made with true, removes the block even though it only joined it.
    EXPECT_FALSE(ObjectExists(name));
}

// The error number with which Create refuses the name, tried in a forked child: 0 when the
// block is mapped, 128 + 14 (SIGALRM) when Create still waits after 30 seconds.
int RefusalInChild(const std::string& name) {
    // alarm(30) ends a Create that blocks, through SIGALRM's default action. Running Create in a
    // child means only the child dies.
    Child child([&](int, int) {
        alarm(30);
        MemoryMapFile map(true);
        try {
            map.Create(name, 64, nullptr);
        } catch (const VorlaneException& e) {
            // The error number comes back only when the refusal is recorded at that one location
            // and no view remains. Any other refusal gives 200, and another exception type gives
            // status 1 through Child.
            const bool here = e.locations.size() == 1 && e.locations[0].line == 39;
            return here && map.GetView() == nullptr ? int(e.systemError) : 200;
        }
        return 0;
    });
    return child.Wait();
}

// Takes the join byte of a block (byte 1) as a joining or leaving process holds it.
bool LockJoin(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 1;
    lock.l_len = 1;
    // F_OFD_SETLK does not wait, so this returns false while another open of the block holds the
    // byte. Such a lock belongs to this open file description: it conflicts with other opens in
    // the same process too, and it is released when the last descriptor of the open is closed.
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The first bytes of the named block, read past MemoryMapFile.
std::string ReadBlock(const std::string& name) {
    // Opened read-only and without MemoryMapFile, so reading neither joins the block nor touches
    // its join byte.
    const int fd = shm_open(platform::SharedMemoryObjectName(name).c_str(), O_RDONLY, 0);
    char text[16] = {};
    // At most 15 bytes are read, so the text stays NUL-terminated; a missing object gives "".
    const bool read = fd >= 0 && pread(fd, text, sizeof text - 1, 0) > 0;
    if (fd >= 0) close(fd);
    return read ? text : "";
}

struct Planted {
    const char* title;
    bool byOtherUser;  // else by this user, root
    mode_t mode;
    bool joinHeld;  // the maker keeps the block's join byte locked
};

// gtest prints a parameter through this, naming it by its title.
void PrintTo(const Planted& planted, std::ostream* out) {
    *out << planted.title;
}

class PlantedBlock : public ::testing::TestWithParam<Planted> {};

TEST_P(PlantedBlock, IsRefusedAndLeftAsItIs) {
    const Planted& planted = GetParam();
    if (planted.byOtherUser) SHELF_REQUIRE_ROOT("another user plants the block");
    const std::string name = UniqueName("planted");
    Child maker([&](int report, int wait) {
        if (planted.byOtherUser && !shelftest::BecomeOtherUser()) return 2;
        const std::string object = platform::SharedMemoryObjectName(name);
        // O_EXCL makes the maker the creator. fchmod then sets the full mode, since shm_open's
        // mode is reduced by the umask.
        const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, planted.mode);
        // Writing 8 bytes includes the NUL, so ReadBlock stops right after "planted".
        if (fd < 0 || fchmod(fd, planted.mode) != 0 || ftruncate(fd, 4096) != 0 ||
            pwrite(fd, "planted", 8, 0) != 8) {
            return 3;
        }
        if (planted.joinHeld && !LockJoin(fd)) return 4;
        Child::Send(report, 'r');
        Child::Receive(wait);
        return 0;
    });
    ASSERT_EQ(maker.Read(), 'r');

    // Every planted case, including this user's own 0644 block, must be refused with EACCES. The
    // block's content and its object must stay as the maker left them.
    EXPECT_EQ(RefusalInChild(name), EACCES);
    EXPECT_EQ(ReadBlock(name), "planted");
    EXPECT_TRUE(ObjectExists(name)) << "the refused block is not ours to remove";
    maker.Tell('g');
    EXPECT_EQ(maker.Wait(), 0);
    // The refused Create left the object, so the test removes it itself.
    shm_unlink(platform::SharedMemoryObjectName(name).c_str());
}

const Planted kPlanted[] = {
    {"AnotherUsersBlockOpenToAll", true, 0666, false},
    {"AnotherUsersPrivateBlock", true, 0600, false},
    {"AnotherUsersBlockWhoseJoinItHolds", true, 0666, true},
    {"OwnBlockOthersMayRead", false, 0644, false},
};

// Titles become test names, so they hold only letters.
INSTANTIATE_TEST_SUITE_P(MemoryMap, PlantedBlock, ::testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(MemoryMap, AJoinThatStaysLockedFailsInsteadOfWaiting) {
    const std::string name = UniqueName("stuck");
    MemoryMapFile holder(true);
    holder.Create(name, 64, nullptr);
    std::strcpy(static_cast<char*>(holder.GetView()), "held");
    // A process of this user that joins and never finishes: it keeps the join byte.
    const int stuck = shm_open(platform::SharedMemoryObjectName(name).c_str(), O_RDWR, 0);
    ASSERT_GE(stuck, 0);
    ASSERT_TRUE(LockJoin(stuck));
    // The answer must be EBUSY; a Create that waited instead would end with 128 + SIGALRM.
    EXPECT_EQ(RefusalInChild(name), EBUSY);
    // Closing the only descriptor of that open releases its lock, so the join below must succeed
    // and see the holder's text.
    close(stuck);

    MemoryMapFile joined(true);
    bool existed = false;
    joined.Create(name, 64, &existed);
    EXPECT_TRUE(existed);
    EXPECT_STREQ(static_cast<char*>(joined.GetView()), "held");
}

TEST(MemoryMap, AForkedChildThatClosesLeavesItsParentsBlock) {
    const std::string name = UniqueName("forked");
    {
        MemoryMapFile map(true);
        map.Create(name, 64, nullptr);
        std::strcpy(static_cast<char*>(map.GetView()), "the parent's");
        // The child's inherited copy of map was made with true, yet its Close must leave the
        // object to the parent.
        Child child([&](int, int) {
            map.Close();
            return 0;
        });
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_TRUE(ObjectExists(name));
        MemoryMapFile second(true);
        bool existed = false;
        second.Create(name, 64, &existed);
        EXPECT_TRUE(existed);
        EXPECT_STREQ(static_cast<char*>(second.GetView()), "the parent's");
    }
    EXPECT_FALSE(ObjectExists(name));
}

TEST(MemoryMap, AForkedChildStillRunningDoesNotHoldTheBlock) {
    const std::string name = UniqueName("inherited");
    // Nothing here may wait for ever: a lock left with the child's copy would make it.
    struct Alarm {
        // Kills the whole test process after 30 seconds if anything below blocks; the destructor
        // cancels the alarm.
        Alarm() { alarm(30); }
        ~Alarm() { alarm(0); }
    } bound;
    auto map = std::make_unique<MemoryMapFile>(true);
    map->Create(name, 64, nullptr);
    // The child inherits a copy of map and keeps running until 'g', so it outlives both parent
    // holders.
    Child child([&](int report, int wait) {
        Child::Send(report, 'r');
        Child::Receive(wait);
        return 0;
    });
    ASSERT_EQ(child.Read(), 'r');
    {
        MemoryMapFile other(true);
        bool existed = false;
        other.Create(name, 64, &existed);
        EXPECT_TRUE(existed);
        map.reset();
        EXPECT_TRUE(ObjectExists(name)) << "the other holder keeps it";
    }
    // other was the parent's last holder; the running child's inherited copy must not keep the
    // object.
    EXPECT_FALSE(ObjectExists(name)) << "gone with its last holder, whatever the child has";
    {
        MemoryMapFile again(true);
        bool existed = true;
        again.Create(name, 64, &existed);
        EXPECT_FALSE(existed);
    }
    // The child is released only now, so its copy existed through every check above.
    child.Tell('g');
    EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
