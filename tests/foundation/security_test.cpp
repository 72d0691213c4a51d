// Security descriptors from SDDL texts, and WinFile's security operations on real files and
// folders: ACLs read back through libacl, owner and group, refused texts, trees with links.
#include "foundation/security.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/errorhandler.h"
#include "foundation/winfile.h"
#include "platform/acl.h"
#include "tests/support/bounded_child.h"
#include "tests/support/env.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Passes only when the action throws a VorlaneException with kind 0, the shown code, the given
// system error and exactly one recorded location with this file and line; if nothing is thrown the
// test fails, and other exception types are not caught here.
void ExpectError(const std::function<void()>& action, const wchar_t* file, int32_t line,
                 int32_t systemError) {
    try {
        action();
        ADD_FAILURE() << "no error thrown";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.kind, 0);
        EXPECT_EQ(error.code, 0xE100FFF1u);
        EXPECT_EQ(error.systemError, systemError);
        ASSERT_EQ(error.locations.size(), 1u);
        EXPECT_EQ(error.locations[0].file, file);
        EXPECT_EQ(error.locations[0].line, line);
    }
}

// A new descriptor is empty and Free on it is accepted; each Create replaces what came before, so
// the second text leaves no owner.
TEST(SecurityDescriptor, CreateReplacesAndFailureEmpties) {
    Util::SecurityDescriptor descriptor;
    EXPECT_EQ(descriptor.Get(), nullptr);
    descriptor.Free();
    descriptor.Create("O:SY");
    ASSERT_NE(descriptor.Get(), nullptr);
    EXPECT_TRUE(descriptor.Get()->hasOwner);
    descriptor.Create("D:(A;;FR;;;WD)");
    ASSERT_NE(descriptor.Get(), nullptr);
    EXPECT_FALSE(descriptor.Get()->hasOwner);
    EXPECT_TRUE(descriptor.Get()->hasDacl);
    // A deny entry is refused, and the failed Create leaves the descriptor empty instead of
    // keeping the previous one.
    ExpectError([&] { descriptor.Create("D:(D;;FA;;;WD)"); }, L"security.cpp", 32, EINVAL);
    EXPECT_EQ(descriptor.Get(), nullptr);
    descriptor.Free();
}

class RefusedText : public ::testing::TestWithParam<const char*> {};

// Each refused text fails in the conversion with EINVAL, carries one non-empty detail and leaves
// the descriptor empty.
TEST_P(RefusedText, FailsAtTheConversion) {
    Util::SecurityDescriptor descriptor;
    try {
        descriptor.Create(GetParam());
        ADD_FAILURE() << "accepted";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.code, 0xE100FFF1u);
        EXPECT_EQ(error.systemError, EINVAL);
        ASSERT_EQ(error.locations.size(), 1u);
        EXPECT_EQ(error.locations[0].line, 32);
        // The reason travels as a detail line.
        ASSERT_EQ(error.addInfos.size(), 1u);
        EXPECT_FALSE(error.addInfos[0].value.empty());
    }
    EXPECT_EQ(descriptor.Get(), nullptr);
}

// Among the refused texts: an empty text, deny and object entries, an account outside S-1-22, an
// unknown alias, a registry right, bad hex, unclosed or short entries, CO as owner, a user account
// as group, a repeated D part and an allow entry in a SACL.
INSTANTIATE_TEST_SUITE_P(SecurityDescriptor, RefusedText,
                         ::testing::Values("", "D:(D;;FA;;;WD)", "D:(A;;FA;;;S-1-5-21-1-2-3-500)",
                                           "D:(A;;FA;;;XY)", "D:(A;;KA;;;WD)", "D:(A;;FAR;;;WD)",
                                           "D:(A;;0xZZ;;;WD)", "D:NO_ACCESS_CONTROL",
                                           "D:(OA;;FA;00000000-0000-0000-0000-000000000000;;WD)",
                                           "D:(A;NP;FA;;;WD)", "D:(A;;FA;;;WD", "D:(A;;FA;;WD)",
                                           "O:CO", "G:S-1-22-1-5", "O:S-1-22-1-x", "X:SY",
                                           "D:(A;;FA;;;WD)D:(A;;FR;;;WD)", "garbage",
                                           "S:(A;;FA;;;WD)"));

using Tag = platform::AclEntry::Tag;

// Compares tag and rights position by position, so the order of the entries counts too.
void ExpectEntries(const std::vector<platform::AclEntry>& acl,
                   const std::vector<std::pair<Tag, uint32_t>>& expected) {
    ASSERT_EQ(acl.size(), expected.size());
    for (size_t i = 0; i < acl.size(); ++i) {
        EXPECT_EQ(acl[i].tag, expected[i].first) << i;
        EXPECT_EQ(acl[i].rights, expected[i].second) << i;
    }
}

TEST(SecurityDescriptor, EntriesForFilesAndFolders) {
    Util::SecurityDescriptor descriptor;
    // Everyone's GX adds execute to every entry: CO's FA gives UserObj 7, the 0x120116 user gets
    // write plus execute, 3, CG's FR gives 4 + 1, and BA's FR gives Group 5.
    descriptor.Create(
        "D:P(A;;FA;;;CO)(A;;FR;;;CG)(A;;GX;;;WD)(A;;0x120116;;;S-1-22-1-1234)"
        "(A;OICI;FR;;;BA)(A;OICIIO;FW;;;S-1-22-2-77)");
    const Util::SecurityDescriptorData& d = *descriptor.Get();
    const std::vector<platform::AclEntry> file = d.AccessAcl(false);
    // Everyone's execute right reaches every entry; the inherit-only entry is not there.
    ExpectEntries(
        file,
        {{Tag::UserObj, 7}, {Tag::User, 3}, {Tag::GroupObj, 5}, {Tag::Group, 5}, {Tag::Other, 1}});
    EXPECT_EQ(file[1].id, 1234u);
    // BA becomes a named group with id 0.
    EXPECT_EQ(file[3].id, 0u);
    // A file has no default ACL, even though the text has inheriting entries.
    EXPECT_TRUE(d.DefaultAcl(false).empty());
    // Read on a folder gives passage too; the inheriting entries make the default ACL.
    ExpectEntries(
        d.DefaultAcl(true),
        {{Tag::UserObj, 0}, {Tag::GroupObj, 0}, {Tag::Group, 5}, {Tag::Group, 2}, {Tag::Other, 0}});
    // Index 2 is the owning group's entry, in the same order as the file's list above.
    EXPECT_EQ(d.AccessAcl(true)[2].rights, 5u);  // the owning group's read gives passage
}

class FileSecurity : public ::testing::Test {
protected:
    // Each file holds one byte "x" and lives in the test's temporary folder.
    std::string Make(const std::string& name) {
        const std::string path = folder_.Path(name);
        shelftest::WriteBytes(path, "x");
        return path;
    }
    static void Chmod(const std::string& path, mode_t mode) {
        // The ASSERT leaves only this helper when it fails; the calling test carries on.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    shelftest::TempFolder folder_;
};

// Each SetSecurity replaces the whole ACL, so named entries from one case are gone in the next; a
// mask entry appears only with named entries and holds their union, and the ID entry for SY
// becomes named user 0 with every right.
TEST_F(FileSecurity, DaclBecomesTheAccessAcl) {
    struct Case {
        const char* sddl;
        const char* acl;
    } cases[] = {
        {"D:(A;;FA;;;CO)", "u::rwx,g::---,o::---"},
        {"D:(A;;FA;;;CO)(A;;FR;;;CG)(A;;FR;;;WD)", "u::rwx,g::r--,o::r--"},
        {"D:", "u::---,g::---,o::---"},
        {"D:(A;;FRFW;;;CO)(A;;FX;;;S-1-22-1-4321)", "u::rw-,u:4321:--x,g::---,m::--x,o::---"},
        {"D:(A;;0x1200A9;;;S-1-22-2-99)(A;;GR;;;CO)", "u::r--,g::---,g:99:r-x,m::r-x,o::---"},
        {"D:(A;ID;GA;;;SY)", "u::---,u:0:rwx,g::---,m::rwx,o::---"},
    };
    const std::string path = Make("f");
    for (const Case& c : cases) {
        WinFile::SetSecurity(path, c.sddl);
        EXPECT_EQ(platform::GetAclText(path, false), c.acl) << c.sddl;
    }
}

// Every accepted text gives exactly the ACL below, never more than it grants on Windows; every
// refused one fails at the conversion and leaves the file and the folder as they were.
TEST_F(FileSecurity, NoAcceptedTextGrantsMoreThanItSays) {
    struct Case {
        const char* name;
        const char* sddl;
        // Null means SetSecurity must refuse the text; the two folder fields are then unused.
        const char* fileAcl;  // null: refused
        const char* folderAcl;
        const char* folderDefaults;
    } cases[] = {
        {"append without write is refused", "D:(A;;0x4;;;WD)", nullptr, nullptr, nullptr},
        {"write without append is refused", "D:(A;;0x2;;;WD)", nullptr, nullptr, nullptr},
        {"data writes without extended attributes are refused", "D:(A;;0x6;;;WD)", nullptr, nullptr,
         nullptr},
        {"data reads without extended attributes are refused", "D:(A;;0x1;;;WD)", nullptr, nullptr,
         nullptr},
        {"extended attributes alone are refused", "D:(A;;0x8;;;WD)", nullptr, nullptr, nullptr},
        {"generic file read is read", "D:(A;;0x120089;;;WD)", "u::r--,g::r--,o::r--",
         "u::r-x,g::r-x,o::r-x", ""},
        {"generic file write is write", "D:(A;;0x120116;;;WD)", "u::-w-,g::-w-,o::-w-",
         "u::-w-,g::-w-,o::-w-", ""},
        {"data reads and writes with their attributes", "D:(A;;0x1F;;;CO)", "u::rw-,g::---,o::---",
         "u::rwx,g::---,o::---", ""},
        {"all file rights are everything", "D:(A;;0x1F01FF;;;CG)", "u::---,g::rwx,o::---",
         "u::---,g::rwx,o::---", ""},
        {"generic all is everything", "D:(A;;0X10000000;;;CO)", "u::rwx,g::---,o::---",
         "u::rwx,g::---,o::---", ""},
        {"rights without a counterpart grant nothing", "D:(A;;0x1D0180;;;WD)",
         "u::---,g::---,o::---", "u::---,g::---,o::---", ""},
        {"a negative mask is refused", "D:(A;;0x-1;;;WD)", nullptr, nullptr, nullptr},
        {"a signed mask is refused", "D:(A;;0x+1F01FF;;;WD)", nullptr, nullptr, nullptr},
        {"a second prefix is refused", "D:(A;;0x0x1F01FF;;;WD)", nullptr, nullptr, nullptr},
        {"a mask of nine digits is refused", "D:(A;;0x01F01FF00;;;WD)", nullptr, nullptr, nullptr},
        {"inheritance by files only is refused", "D:(A;OI;FA;;;WD)", nullptr, nullptr, nullptr},
        {"inheritance by files only, inherit only, is refused", "D:(A;OIIO;FA;;;WD)", nullptr,
         nullptr, nullptr},
        {"inheritance by folders only is refused", "D:(A;CI;FA;;;WD)", nullptr, nullptr, nullptr},
        {"inheritance by folders only, inherit only, is refused", "D:(A;CIIO;FW;;;WD)", nullptr,
         nullptr, nullptr},
        {"inheritance by files and folders is the default ACL", "D:(A;;FA;;;CO)(A;CIOIIO;FR;;;WD)",
         "u::rwx,g::---,o::---", "u::rwx,g::---,o::---", "u::r-x,g::r-x,o::r-x"},
        {"a blank after the type is refused", "D:(A ;;GA;;;WD)", nullptr, nullptr, nullptr},
        {"a blank after the rights is refused", "D:(A;;GA ;;;WD)", nullptr, nullptr, nullptr},
        {"a blank inside the account is refused", "D:(A;;GA;;;W D)", nullptr, nullptr, nullptr},
        {"a blank inside the mask is refused", "D:(A;;0x 1F01FF;;;WD)", nullptr, nullptr, nullptr},
        {"blanks between parts and entries are passed over", " D:P (A;;FA;;;CO)\t(A;;FR;;;CG) ",
         "u::rwx,g::r--,o::---", "u::rwx,g::r-x,o::---", ""},
    };
    // n gives each case a file and a folder of its own, so no case starts from another's result.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Make("f" + std::to_string(n));
        // A known starting mode, so the refused cases can check that nothing moved.
        Chmod(file, 0640);
        const std::string folder = folder_.Path("d" + std::to_string(n++));
        fs::create_directory(folder);
        // The folder gets both an access ACL and defaults first, so a refused text that dropped
        // the defaults would show.
        WinFile::SetSecurity(folder, "D:(A;;FA;;;CO)(A;OICI;FR;;;CG)");
        const std::string fileBefore = platform::GetAclText(file, false);
        const std::string folderBefore = platform::GetAclText(folder, false);
        const std::string defaultsBefore = platform::GetAclText(folder, true);
        if (c.fileAcl == nullptr) {
            // Refusal is checked on both the file and the folder, each failing in the conversion
            // with EINVAL.
            for (const std::string& path : {file, folder}) {
                ExpectError([&] { WinFile::SetSecurity(path, c.sddl); }, L"security.cpp", 32,
                            EINVAL);
            }
            EXPECT_EQ(platform::GetAclText(file, false), fileBefore);
            EXPECT_EQ(platform::GetAclText(folder, false), folderBefore);
            EXPECT_EQ(platform::GetAclText(folder, true), defaultsBefore);
            continue;
        }
        // On the folder, read gains execute for passage while write does not; the defaults stay
        // empty unless an entry inherits to both files and folders, as the CIOIIO case shows.
        WinFile::SetSecurity(file, c.sddl);
        WinFile::SetSecurity(folder, c.sddl);
        EXPECT_EQ(platform::GetAclText(file, false), c.fileAcl);
        EXPECT_EQ(platform::GetAclText(folder, false), c.folderAcl);
        EXPECT_EQ(platform::GetAclText(folder, true), c.folderDefaults);
    }
}

// Blanks inside an entry: passed over where they lead a field or stand before ")", refused after
// a field's text or inside it.
TEST_F(FileSecurity, BlanksInsideAnEntryAreReadWhereTheyLeadAFieldOrCloseIt) {
    struct Case {
        const char* sddl;
        bool accepted;  // true: read as "D:(A;;GA;;;WD)"
    } cases[] = {
        {"D:( A;;GA;;;WD)", true},   {"D:(A; ;GA;;;WD)", true},
        {"D:(A;; GA;;;WD)", true},   {"D:(A;;GA; ;;WD)", true},
        {"D:(A;;GA;; ;WD)", true},   {"D:(A;;GA;;; WD)", true},
        {"D:(A;;GA;;;WD )", true},   {"D:(\t A;\t;  GA;;;\r\nWD  )", true},
        {"D:(A ;;GA;;;WD)", false},  {"D:(A;;GA ;;;WD)", false},
        {"D:(A;;GA;;;W D)", false},  {"D:(A;;G A;;;WD)", false},
        {"D:(A;; G A;;;WD)", false}, {"D:(A;OI CI;GA;;;WD)", false},
        {"D:(A;;GA;;; )", false},
    };
    const std::string file = Make("f");
    // Everyone's GA gives all three classes every right; the accepted texts must read back as
    // exactly this.
    WinFile::SetSecurity(file, "D:(A;;GA;;;WD)");
    const std::string everything = platform::GetAclText(file, false);
    ASSERT_EQ(everything, "u::rwx,g::rwx,o::rwx");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sddl);
        // The file is reset to owner-only before each case, so an accepted text shows as a change
        // and a refused one leaves u::rwx,g::---,o::---.
        WinFile::SetSecurity(file, "D:(A;;FA;;;CO)");
        if (c.accepted) {
            WinFile::SetSecurity(file, c.sddl);
            EXPECT_EQ(platform::GetAclText(file, false), everything);
        } else {
            ExpectError([&] { WinFile::SetSecurity(file, c.sddl); }, L"security.cpp", 32, EINVAL);
            EXPECT_EQ(platform::GetAclText(file, false), "u::rwx,g::---,o::---");
        }
    }
}

// What a descriptor holds, for comparing two of them.
std::string Described(const Util::SecurityDescriptorData& d) {
    // Owner and group appear only when present, so two descriptors that differ only in a missing
    // part still compare unequal.
    std::string text = "owner " + (d.hasOwner ? std::to_string(d.owner) : "-") + ", group " +
                       (d.hasGroup ? std::to_string(d.group) : "-") + ", sacl " +
                       (d.hasSacl ? "yes" : "no") + ", dacl " + (d.hasDacl ? "yes" : "no");
    for (const Util::SecurityDescriptorData::Entry& e : d.dacl) {
        // Account kind, id, rights and the three inheritance flags of every DACL entry, in order,
        // so that entry order counts as well.
        text += " (" + std::to_string(static_cast<int>(e.who)) + " " + std::to_string(e.id) + " " +
                std::to_string(e.rights) + " " + std::to_string(e.inheritFiles) +
                std::to_string(e.inheritFolders) + std::to_string(e.inheritOnly) + ")";
    }
    return text;
}

// Blanks outside entries: passed over before a part's tag, after its colon, after the ACL flags
// and between entries; refused inside a tag, an account or the run of ACL flags, where the text
// changes nothing.
TEST_F(FileSecurity, BlanksOutsideEntriesStandOnlyBetweenTheWords) {
    struct Case {
        const char* sddl;
        const char* readsAs;  // the same text without its blanks; null: refused
    } cases[] = {
        {" \tO:SY", "O:SY"},
        {"O: SY", "O:SY"},
        {"O:SY\r\nG:BA ", "O:SYG:BA"},
        {"O:S-1-22-1-1000 G: S-1-22-2-5", "O:S-1-22-1-1000G:S-1-22-2-5"},
        {"D: P (A;;GA;;;WD)", "D:P(A;;GA;;;WD)"},
        {"D:PAI\n(A;;GA;;;WD)\n(A;;FR;;;CO)\n", "D:PAI(A;;GA;;;WD)(A;;FR;;;CO)"},
        {"O:SY D:(A;;FA;;;CO) S: (AU;SA;FA;;;WD)", "O:SYD:(A;;FA;;;CO)S:(AU;SA;FA;;;WD)"},
        {"O:S YD:(A;;GA;;;WD)", nullptr},
        {"O:S-1-22-1-1 000", nullptr},
        {"O:S -1-22-1-1000", nullptr},
        {"G:B A", nullptr},
        {"G:S-1-22-2-\t5", nullptr},
        {"D:P A I(A;;GA;;;WD)", nullptr},
        {"D:PA I(A;;GA;;;WD)", nullptr},
        {"D :(A;;GA;;;WD)", nullptr},
        {"O :SY", nullptr},
        {"D:(A;;GA;;;WD)S\n:(AU;SA;FA;;;WD)", nullptr},
        {" \t\r\n", nullptr},  // blanks alone are an empty descriptor
    };
    const std::string file = Make("f");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sddl);
        Util::SecurityDescriptor descriptor;
        // An accepted text must parse into exactly what its blank-free form gives, checked by
        // comparing the two Described texts.
        if (c.readsAs != nullptr) {
            Util::SecurityDescriptor plain;
            plain.Create(c.readsAs);
            descriptor.Create(c.sddl);
            ASSERT_NE(descriptor.Get(), nullptr);
            EXPECT_EQ(Described(*descriptor.Get()), Described(*plain.Get()));
            continue;
        }
        // A refused text leaves the descriptor empty; the same text applied to a file must then
        // change neither its ACL nor its owner or group.
        ExpectError([&] { descriptor.Create(c.sddl); }, L"security.cpp", 32, EINVAL);
        EXPECT_EQ(descriptor.Get(), nullptr);
        WinFile::SetSecurity(file, "D:(A;;FA;;;CO)");
        // Owner and group are taken before the attempt, since the text may carry an O or G part
        // next to the flaw.
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        ExpectError([&] { WinFile::SetSecurity(file, c.sddl); }, L"security.cpp", 32, EINVAL);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(platform::GetAclText(file, false), "u::rwx,g::---,o::---");
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
    }
}

// The ACL flags are read in one pass: a run of 1.6 MB of them would take minutes otherwise.
TEST(SecurityDescriptor, ALongRunOfAclFlagsIsReadInOnePass) {
    const std::string flags(1600 * 1000, 'P');
    // The work runs in a child under a CPU limit of 10; the test passes only when the child exits
    // normally with code 0, so a slow read of the flags fails it.
    const shelftest::ChildEnd end = shelftest::RunWithCpuLimit(10, [&] {
        Util::SecurityDescriptor read;
        read.Create("D:" + flags + "(A;;FA;;;CO)");
        bool refused = false;
        try {
            Util::SecurityDescriptor wrong;
            // The same run of flags followed by a stray X must be refused with EINVAL, after the
            // whole run has been read.
            wrong.Create("D:" + flags + "X(A;;FA;;;CO)");
        } catch (const VorlaneException& error) {
            refused = error.systemError == EINVAL;
        }
        // The good text gives exactly one DACL entry.
        return read.Get() != nullptr && read.Get()->dacl.size() == 1 && refused;
    });
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
}

TEST_F(FileSecurity, FoldersGetPassageAndDefaults) {
    const std::string folder = folder_.Path("d");
    fs::create_directory(folder);
    // CG's OICI FR gives the owning group r-x on the folder and in the defaults; the OICIIO entry
    // for user 55 appears only in the defaults, whose mask rwx is the union of -w- and r-x.
    WinFile::SetSecurity(folder, "D:(A;;FA;;;CO)(A;OICI;FR;;;CG)(A;OICIIO;FW;;;S-1-22-1-55)");
    EXPECT_EQ(platform::GetAclText(folder, false), "u::rwx,g::r-x,o::---");
    EXPECT_EQ(platform::GetAclText(folder, true), "u::---,u:55:-w-,g::r-x,m::rwx,o::---");
    // A DACL without inheriting entries takes the defaults away.
    WinFile::SetSecurity(folder, "D:(A;;FA;;;CO)");
    // An empty text means the folder has no default ACL.
    EXPECT_EQ(platform::GetAclText(folder, true), "");
}

TEST_F(FileSecurity, OwnerAndGroup) {
    // Giving a file to another owner needs root, so the test is skipped for other users.
    SHELF_REQUIRE_ROOT("changing a file's owner");
    const std::string path = Make("o");
    WinFile::SetSecurity(path, "O:S-1-22-1-1234G:S-1-22-2-5678");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    WinFile::SetSecurity(path, "O:SYG:BA");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // SY maps to user 0 and BA to group 0.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
}

TEST_F(FileSecurity, GroupWithoutRoot) {
    // Any user may give a file of its own to its own group.
    const std::string path = Make("g");
    // Uses the process's own effective group, which needs no root.
    WinFile::SetSecurity(path, "G:S-1-22-2-" + std::to_string(::getegid()));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, ::getegid());
}

TEST_F(FileSecurity, RefusedTextsChangeNothing) {
    const std::string path = Make("r");
    Chmod(path, 0640);
    const std::string before = platform::GetAclText(path, false);
    // Even with a valid O part before it, the unknown NOBODY alias fails the whole text, and the
    // ACL stays as chmod 0640 left it.
    for (const char* sddl : {"", "D:(D;;FA;;;WD)", "O:SYD:(A;;FA;;;NOBODY)"}) {
        ExpectError([&] { WinFile::SetSecurity(path, sddl); }, L"security.cpp", 32, EINVAL);
        EXPECT_EQ(platform::GetAclText(path, false), before) << sddl;
    }
}

TEST_F(FileSecurity, SaclFailsAfterTheDaclIsApplied) {
    const std::string path = Make("s");
    // The DACL is written first; the SACL part then fails with ENOTSUP, and the owner-only ACL
    // stays in place.
    ExpectError([&] { WinFile::SetSecurity(path, "D:(A;;FA;;;CO)S:(AU;SA;FA;;;WD)"); },
                L"winfile.cpp", 385, ENOTSUP);
    EXPECT_EQ(platform::GetAclText(path, false), "u::rwx,g::---,o::---");
}

TEST_F(FileSecurity, MissingPathsAndLinksFailAtTheFirstPart) {
    const std::string target = Make("t");
    Chmod(target, 0644);
    const std::string link = folder_.Path("link");
    fs::create_symlink(target, link);
    // The missing path fails with ENOENT before any part of the text is applied.
    ExpectError([&] { WinFile::SetSecurity(folder_.Path("missing"), "G:BAD:"); }, L"winfile.cpp",
                379, ENOENT);
    // SetSecurity refuses a symbolic link with ELOOP instead of following it, so the target keeps
    // its 0644 ACL.
    ExpectError([&] { WinFile::SetSecurity(link, "D:(A;;FA;;;CO)"); }, L"winfile.cpp", 382, ELOOP);
    EXPECT_EQ(platform::GetAclText(target, false), "u::rw-,g::r--,o::r--");
}

TEST_F(FileSecurity, TreesAreSecuredWithoutFollowingLinks) {
    const fs::path root = folder_.Path() / "tree";
    fs::create_directories(root / "sub" / "deeper");
    shelftest::WriteBytes(root / "a", "a");
    shelftest::WriteBytes(root / "sub" / "b", "b");
    const std::string outside = Make("outside");
    Chmod(outside, 0644);
    fs::create_directory(folder_.Path("outsideFolder"));
    Chmod(folder_.Path("outsideFolder"), 0755);
    fs::create_symlink(outside, root / "sub" / "fileLink");
    fs::create_symlink(folder_.Path("outsideFolder"), root / "folderLink");
    // The tree is secured twice, the second time with folders done after their contents; in both
    // orders every file and folder in the tree ends with the given text's ACL.
    for (bool folderLast : {false, true}) {
        WinFile::SetSecurityRecursive(root.string(),
                                      folderLast ? "D:(A;;FR;;;CO)" : "D:(A;;FA;;;CO)", folderLast);
        const char* fileAcl = folderLast ? "u::r--,g::---,o::---" : "u::rwx,g::---,o::---";
        const char* folderAcl = folderLast ? "u::r-x,g::---,o::---" : "u::rwx,g::---,o::---";
        for (const fs::path& p : {root / "a", root / "sub" / "b"}) {
            EXPECT_EQ(platform::GetAclText(p.string(), false), fileAcl) << p;
        }
        for (const fs::path& p : {root, root / "sub", root / "sub" / "deeper"}) {
            EXPECT_EQ(platform::GetAclText(p.string(), false), folderAcl) << p;
        }
        // The links inside the tree are not followed: the file and folder they point at keep the
        // ACLs from their chmod.
        EXPECT_EQ(platform::GetAclText(outside, false), "u::rw-,g::r--,o::r--");
        EXPECT_EQ(platform::GetAclText(folder_.Path("outsideFolder"), false),
                  "u::rwx,g::r-x,o::r-x");
    }
    // Writable again, so the folder can be removed without root.
    WinFile::SetSecurityRecursive(root.string(), "D:(A;;FA;;;CO)", false);
}

}  // namespace

TEST_F(FileSecurity, ALinkGivenAsTheRootIsRefusedWithOrWithoutASlash) {
    const std::string real = folder_.Path("real");
    fs::create_directory(real);
    shelftest::WriteBytes(real + "/inside", "x");
    Chmod(real, 0755);
    Chmod(real + "/inside", 0644);
    fs::create_directory_symlink(real, folder_.Path("link"));
    // Trailing slashes would make an ordinary path lookup go through the link, yet each form is
    // refused with ELOOP, recursive in both orders or not.
    for (const std::string given : {"link", "link/", "link//"}) {
        for (bool folderLast : {false, true}) {
            ExpectError(
                [&] {
                    WinFile::SetSecurityRecursive(folder_.Path(given), "D:(A;;FA;;;WD)",
                                                  folderLast);
                },
                L"winfile.cpp", 382, ELOOP);
        }
        ExpectError([&] { WinFile::SetSecurity(folder_.Path(given), "D:(A;;FA;;;WD)"); },
                    L"winfile.cpp", 382, ELOOP);
    }
    // The real folder and the file inside it keep the modes from their chmod.
    EXPECT_EQ(platform::GetAclText(real, false), "u::rwx,g::r-x,o::r-x");
    EXPECT_EQ(platform::GetAclText(real + "/inside", false), "u::rw-,g::r--,o::r--");
}

// A file of the tree that has a second name elsewhere is one file: securing it would change the
// file outside the tree too. The walk stops there and names it.
TEST_F(FileSecurity, AFileWithAnotherHardLinkIsNotSecured) {
    const fs::path tree = folder_.Path() / "tree";
    fs::create_directory(tree);
    const std::string elsewhere = Make("elsewhere");
    Chmod(elsewhere, 0600);
    // The file in the tree and the one outside become one file with two names.
    ASSERT_EQ(::link(elsewhere.c_str(), (tree / "shared").c_str()), 0);
    try {
        WinFile::SetSecurityRecursive(tree.string(), "D:(A;;FA;;;WD)", false);
        ADD_FAILURE() << "no error thrown";
    } catch (const VorlaneException& error) {
        // The walk refuses it with EMLINK, naming the path inside the tree as its one detail.
        EXPECT_EQ(error.systemError, EMLINK);
        ASSERT_EQ(error.locations.size(), 1u);
        EXPECT_EQ(error.locations[0].line, 382);
        ASSERT_EQ(error.addInfos.size(), 1u);
        EXPECT_EQ(error.addInfos[0].value, (tree / "shared").wstring());
    }
    struct stat st {};
    ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
    // Neither the mode bits nor the ACL of the shared file changed.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(platform::GetAclText(elsewhere, false), "u::rw-,g::---,o::---");
}

// With the Western European code page "日本.txt" is listed as "??.txt": the walk secures each
// file by its name on disk, once.
TEST_F(FileSecurity, TreesAreSecuredByTheRealNamesOfTheirFiles) {
    // The variable is set only while codePage lives, so only this test sees the 1252 code page.
    const shelftest::ScopedEnv codePage("SHELF_ACP", "1252");
    const fs::path tree = folder_.Path() / "tree";
    fs::create_directory(tree);
    for (const char* name : {"日本.txt", "??.txt"}) {
        shelftest::WriteBytes(tree / name, "x");
        Chmod((tree / name).string(), 0600);
    }
    // CO and WD both get FR, so every secured file reads back u::r--,g::r--,o::r--.
    WinFile::SetSecurityRecursive(tree.string(), "D:(A;;FR;;;CO)(A;;FR;;;WD)", true);
    for (const char* name : {"日本.txt", "??.txt"}) {
        EXPECT_EQ(platform::GetAclText((tree / name).string(), false), "u::r--,g::r--,o::r--")
            << name;
    }
}
