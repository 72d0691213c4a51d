// What a profile write keeps besides the text: the file's owner, group, mode, access list,
// extended attributes and second names, whoever writes it and whichever way (a new copy renamed
// over the file where the copy can carry all of them, else in place), through the library or the
// shipped Python module; the copies that a killed
// writer left beside the file, which the next write removes where it may; and the folder's
// flush after the rename that gives the new text its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/acl.h"
#include "platform/ini.h"
#include "platform/unique_fd.h"
#include "tests/support/other_user.h"
#include "tests/support/profile_write.h"
#include "tests/support/settings_recipes.h"
#include "tests/support/strace.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using platform::AclEntry;
using shelftest::ReadBytes;
using shelftest::User;
using shelftest::WriteBytes;
using Tag = AclEntry::Tag;

constexpr std::chrono::milliseconds kChildBound = 60s;
constexpr uint32_t kR = platform::AclRead;
constexpr uint32_t kRW = platform::AclRead | platform::AclWrite;
constexpr uint32_t kRWX = platform::AclRead | platform::AclWrite | platform::AclExecute;
constexpr User kRoot{0, 0};
constexpr User kA = shelftest::OtherUser;  // the file's owner where it is not the test's own user
constexpr User kB = shelftest::ThirdUser;  // another user who may write it

const std::string kOld = "; kept\n[Setting]\nhost=old\n";
const std::string kNew = "; kept\n[Setting]\nhost=new\n";

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The file's extended attributes of the user's namespace, by name.
std::map<std::string, std::string> UserAttributes(const std::string& path) {
    std::map<std::string, std::string> found;
    char names[4096];
    const ssize_t length = ::listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const std::string name = names + at;
        if (name.rfind("user.", 0) != 0) continue;
        char value[4096];
        const ssize_t size = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
        found[name] = size < 0 ? "?" : std::string(value, static_cast<size_t>(size));
    }
    return found;
}

bool SetAclOf(const std::string& path, const std::vector<AclEntry>& access,
              const std::vector<AclEntry>& defaults = {}) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd && platform::SetAcl(fd.Get(), access, defaults);
}

// Everything about the file that a write must keep, and what tells a renamed copy.
struct Kept {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    ino_t inode = 0;
    std::string acl;
    std::map<std::string, std::string> attributes;
};

Kept KeptOf(const std::string& path) {
    Kept kept;
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    kept.uid = info.st_uid;
    kept.gid = info.st_gid;
    kept.mode = info.st_mode;
    kept.links = info.st_nlink;
    kept.inode = info.st_ino;
    kept.acl = platform::GetAclText(path, false);
    kept.attributes = UserAttributes(path);
    return kept;
}

struct KeepCase {
    const char* name;
    bool needsRoot;
    User folderOwner;
    mode_t folderMode;
    std::vector<AclEntry> folderAcl;  // its access list and the same as its default list
    User fileOwner;
    mode_t fileMode;
    std::vector<AclEntry> fileAcl;  // none when empty; a minimal one removes an inherited list
    std::map<std::string, std::string> attributes;
    bool secondName;  // a hard link "second.ini" beside the file
    User writer;
    bool inPlace;  // the write goes in place (the file keeps its inode); else a copy is renamed
};

void PrintTo(const KeepCase& c, std::ostream* out) {
    *out << c.name;
}

// The cases that need no root have the test's own user as the file's owner.
constexpr User kSelf{static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
User Resolve(const User& user) {
    return user.uid == kSelf.uid ? shelftest::TheTestsOwnUser() : user;
}

const std::vector<AclEntry> kOwnerAndBReadWrite = {{Tag::UserObj, 0, kRW},
                                                   {Tag::User, shelftest::ThirdUid, kRW},
                                                   {Tag::GroupObj, 0, 0},
                                                   {Tag::Mask, 0, kRW},
                                                   {Tag::Other, 0, 0}};
const std::vector<AclEntry> kFolderForB = {{Tag::UserObj, 0, kRWX},
                                           {Tag::User, shelftest::ThirdUid, kRWX},
                                           {Tag::GroupObj, 0, 0},
                                           {Tag::Mask, 0, kRWX},
                                           {Tag::Other, 0, 0}};
const std::vector<AclEntry> kOwnerOnly = {
    {Tag::UserObj, 0, kRW}, {Tag::GroupObj, 0, 0}, {Tag::Other, 0, 0}};
const std::map<std::string, std::string> kAttributes = {
    {"user.origin", "shelf"}, {"user.bytes", std::string("\x01\0\xff", 3)}};

enum class Writer { kLibrary, kPythonRecipe };

// Sets host=new in `file` as `user`, through the library or the module in `recipes`: 0 or the
// error (the module's exit code).
int WriteHost(Writer writer, const User& user, const std::string& file,
              const std::string& recipes) {
    return shelftest::RunAs(
        user,
        [&] {
            return writer == Writer::kLibrary ? shelftest::WriteSettingOrError(file, "host", "new")
                                              : shelftest::ExecProgram(shelftest::PythonSetSetting(
                                                    recipes, file, "host", "new"));
        },
        kChildBound);
}

class WriteKeeps : public ::testing::TestWithParam<std::tuple<KeepCase, Writer>> {};

// The write changes the text and nothing else about the file; where the writer is not its owner,
// the owner reads and writes it afterwards as before.
TEST_P(WriteKeeps, TheFilesOwnerGroupModeAccessListAttributesAndNames) {
    const KeepCase& c = std::get<0>(GetParam());
    const Writer writerKind = std::get<1>(GetParam());
    if (c.needsRoot) SHELF_REQUIRE_ROOT("to act as other users");
    const shelftest::TempFolder base;
    ASSERT_TRUE(shelftest::LetOthersPass(base.Path()));
    const std::string recipes = base.Path("recipes");
    ASSERT_TRUE(shelftest::PutShippedRecipes(recipes));
    const std::string folder = base.Path("place");
    fs::create_directory(folder);
    const User folderOwner = Resolve(c.folderOwner);
    const User fileOwner = Resolve(c.fileOwner);
    const User writer = Resolve(c.writer);
    if (c.needsRoot) {
        ASSERT_EQ(::chown(folder.c_str(), folderOwner.uid, folderOwner.gid), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    if (!c.folderAcl.empty()) {
        ASSERT_TRUE(SetAclOf(folder, c.folderAcl, c.folderAcl));
    }
    const std::string file = folder + "/config.ini";
    WriteBytes(file, kOld);
    if (c.needsRoot) {
        ASSERT_EQ(::chown(file.c_str(), fileOwner.uid, fileOwner.gid), 0);
    }
    ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
    if (!c.fileAcl.empty()) {
        ASSERT_TRUE(SetAclOf(file, c.fileAcl)) << "errno " << errno;
    }
    for (const auto& [name, value] : c.attributes) {
        ASSERT_EQ(::setxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
            << "errno " << errno;
    }
    const std::string second = folder + "/second.ini";
    if (c.secondName) {
        ASSERT_EQ(::link(file.c_str(), second.c_str()), 0);
    }
    const Kept before = KeptOf(file);
    const std::set<std::string> entries = Entries(folder);

    EXPECT_EQ(WriteHost(writerKind, writer, file, recipes), 0);

    EXPECT_EQ(ReadBytes(file), kNew);
    const Kept after = KeptOf(file);
    EXPECT_EQ(after.uid, before.uid) << "owner";
    EXPECT_EQ(after.gid, before.gid) << "group";
    EXPECT_EQ(after.mode, before.mode) << "mode";
    EXPECT_EQ(after.acl, before.acl) << "access list";
    EXPECT_EQ(after.attributes, before.attributes) << "extended attributes";
    EXPECT_EQ(after.links, before.links) << "names";
    if (c.secondName) {
        EXPECT_EQ(ReadBytes(second), kNew) << "the second name";
    }
    EXPECT_EQ(after.inode == before.inode, c.inPlace)
        << (c.inPlace ? "a copy was renamed over the file" : "the file was rewritten in place");
    EXPECT_EQ(Entries(folder), entries) << "left beside the file";
    if (writer.uid != fileOwner.uid) {
        EXPECT_EQ(
            shelftest::RunAs(
                fileOwner, [&] { return shelftest::WriteSettingOrError(file, "owner", "still"); },
                kChildBound),
            0)
            << "the owner's own write afterwards";
    }
}

const KeepCase kKeepCases[] = {
    {"AGroupMemberWritesAGroupSharedFile",
     true,
     User{kA.uid, kB.gid},
     0770,
     {},
     User{kA.uid, kB.gid},
     0660,
     {},
     {},
     false,
     kB,
     true},
    {"AnotherUserWithAnAccessListEntryWritesTheOwnersFile", true, kA, 0700, kFolderForB, kA, 0600,
     kOwnerAndBReadWrite, kAttributes, false, kB, true},
    {"RootWritesAUsersFileWithAnAccessListAndAttributes",
     true,
     kA,
     0700,
     {},
     User{kA.uid, kB.gid},
     0640,
     kOwnerAndBReadWrite,
     kAttributes,
     false,
     kRoot,
     false},
    {"TheOwnerWritesAFileWhoseAccessListGivesItsGroupNothing",
     false,
     kSelf,
     0700,
     {},
     kSelf,
     0600,
     kOwnerAndBReadWrite,
     {},
     false,
     kSelf,
     false},
    {"TheOwnerWritesAFileWithExtendedAttributes",
     false,
     kSelf,
     0700,
     {},
     kSelf,
     0640,
     {},
     kAttributes,
     false,
     kSelf,
     false},
    {"TheOwnerWritesAFileWithoutTheAccessListThatItsFolderGivesNewFiles",
     false,
     kSelf,
     0700,
     kFolderForB,
     kSelf,
     0600,
     kOwnerOnly,
     {},
     false,
     kSelf,
     false},
    {"TheOwnerWritesAFileWithASecondName",
     false,
     kSelf,
     0700,
     {},
     kSelf,
     0644,
     {},
     {},
     true,
     kSelf,
     true},
};

INSTANTIATE_TEST_SUITE_P(
    Files, WriteKeeps,
    ::testing::Combine(::testing::ValuesIn(kKeepCases),
                       ::testing::Values(Writer::kLibrary, Writer::kPythonRecipe)),
    [](const ::testing::TestParamInfo<std::tuple<KeepCase, Writer>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == Writer::kLibrary ? "" : "ThroughThePythonRecipe");
    });

// ---------------------------------------------------------------------------------------------
// Copies that a killed writer left beside the file

struct Planted {
    const char* name;
    enum Kind { kFile, kLink, kFolder } kind;
    bool removed;
};

// A killed writer's whole copy, ".config.ini.XXXXXX", is removed by the next write, which holds
// the writers' lock (no writer has a copy then); nothing else beside the file is touched, whether
// the write renames a copy over the file or goes in place.
TEST(WriteRemovesLeftCopies, OnlyTheCopiesThatAKilledWriterLeft) {
    const Planted planted[] = {
        {".config.ini.Ab12Cd", Planted::kFile, true},
        {".config.ini.zz9ZZ0", Planted::kFile, true},
        {".config.ini.lock", Planted::kFile, false},
        {".config.ini.Ab12Cd7", Planted::kFile, false},
        {".config.ini.Ab-2Cd", Planted::kFile, false},
        {"config.ini.Ab12Cd", Planted::kFile, false},
        {".other.ini.Ab12Cd", Planted::kFile, false},
        {".config.ini.Qw12Er", Planted::kLink, false},
        {".config.ini.Fo1der", Planted::kFolder, false},
    };
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "a write in place (the file has a second name)"
                             : "a write that renames a copy over the file");
        const shelftest::TempFolder folder;
        const std::string file = folder.Path("config.ini");
        WriteBytes(file, kOld);
        std::set<std::string> kept = {"config.ini"};
        if (inPlace) {
            ASSERT_EQ(::link(file.c_str(), folder.Path("second.ini").c_str()), 0);
            kept.insert("second.ini");
        }
        for (const Planted& p : planted) {
            const std::string path = folder.Path(p.name);
            if (p.kind == Planted::kFile) WriteBytes(path, "[Setting]\nhost=older\n");
            if (p.kind == Planted::kLink) {
                ASSERT_EQ(::symlink("config.ini", path.c_str()), 0);
            }
            if (p.kind == Planted::kFolder) fs::create_directory(path);
            if (!p.removed) kept.insert(p.name);
        }
        ASSERT_TRUE(shelftest::WriteSetting(file, "host", "new"));
        EXPECT_EQ(ReadBytes(file), kNew);
        EXPECT_EQ(Entries(folder.Path()), kept);
    }
}

// In a shared sticky folder a copy belongs to the writer who made it, and only they (or root) may
// remove it: the file's owner's write leaves the other writer's copy and succeeds; that writer's
// next write removes it.
TEST(WriteRemovesLeftCopies, InAStickyFolderThoseItMayRemove) {
    SHELF_REQUIRE_ROOT("to act as other users");
    const shelftest::TempFolder base;
    ASSERT_TRUE(shelftest::LetOthersPass(base.Path()));
    const std::string folder = base.Path("shared");
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const std::string file = folder + "/config.ini";
    const std::string copy = folder + "/.config.ini.Ab12Cd";
    ASSERT_EQ(shelftest::RunAs(
                  kA,
                  [&] {
                      if (!shelftest::WriteSetting(file, "host", "old")) return 1;
                      return ::chmod(file.c_str(), 0666) == 0 ? 0 : 2;
                  },
                  kChildBound),
              0);
    ASSERT_EQ(shelftest::RunAs(
                  kB,
                  [&] {
                      WriteBytes(copy, "[Setting]\nhost=half\n");
                      return fs::exists(copy) ? 0 : 1;
                  },
                  kChildBound),
              0);

    EXPECT_EQ(
        shelftest::RunAs(
            kA, [&] { return shelftest::WriteSettingOrError(file, "by", "owner"); }, kChildBound),
        0);
    EXPECT_TRUE(fs::exists(copy)) << "the owner removed a copy of another user's";
    EXPECT_EQ(
        shelftest::RunAs(
            kB, [&] { return shelftest::WriteSettingOrError(file, "by", "other"); }, kChildBound),
        0);
    EXPECT_EQ(Entries(folder), std::set<std::string>{"config.ini"});
    EXPECT_EQ(ReadBytes(file), "[Setting]\nhost=old\nby=other\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kA.uid);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
}

// ---------------------------------------------------------------------------------------------
// The folder's flush

// A write that gives its new text the file's name (a new file, or a copy renamed over the file)
// flushes the folder after that, so that a power cut soon after brings back neither the old file
// nor a named copy.
TEST(WriteFlushesTheFolder, AfterTheNameIsGiven) {
    if (!shelftest::StraceAvailable()) GTEST_SKIP() << "strace is not installed";
    const shelftest::TempFolder base;
    const std::string folder = base.Path("place");
    fs::create_directory(folder);
    const std::string file = folder + "/config.ini";
    const std::string log = base.Path("calls.log");
    for (const bool fileThere : {false, true}) {
        SCOPED_TRACE(fileThere ? "a copy renamed over the file" : "a new file");
        const int status = shelftest::RunProgramForStatus(
            shelftest::Logged(log, {SHELF_PROFILE_WRITER, file, "host", "new"}), kChildBound);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        const std::vector<shelftest::LoggedCall> calls = shelftest::ReadStraceLog(log);
        size_t named = calls.size();
        for (size_t i = shelftest::WorkStart(calls); i < calls.size(); ++i) {
            const shelftest::LoggedCall& call = calls[i];
            const bool naming = call.name == "rename" || call.name == "renameat" ||
                                call.name == "renameat2" || call.name == "linkat" ||
                                call.name == "link";
            if (naming && call.line.find("/config.ini\"") != std::string::npos) named = i;
        }
        ASSERT_LT(named, calls.size()) << "no call gave the file its name";
        bool flushed = false;
        for (size_t i = named + 1; i < calls.size(); ++i) {
            flushed = flushed || ((calls[i].name == "fsync" || calls[i].name == "fdatasync") &&
                                  calls[i].line.find("<" + folder + ">)") != std::string::npos);
        }
        EXPECT_TRUE(flushed) << "the folder was not flushed after " << calls[named].name << "("
                             << calls[named].line;
        EXPECT_EQ(ReadBytes(file), "[Setting]\nhost=new\n");
    }
}

}  // namespace
