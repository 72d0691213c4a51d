// The README's install recipe, read from README.md and run as printed into a fresh prefix: the
// deployment tree it lays out (each entry where the README puts it, with its mode, and nothing
// else), and that what it installed works there on its own: the library loads and exports what
// its header declares and makes its data tree two folders above itself, a module beside it runs
// the decoder program installed there and decodes an image, lifeline and alertbox run, and
// nothing installed leads back into the build or source tree.
#include <dlfcn.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bounded_child.h"
#include "tests/support/child.h"
#include "tests/support/command.h"
#include "tests/support/documents.h"
#include "tests/support/image_bytes.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kChildSeconds = 60;

// The entries of the deployment tree, as the README lays it out.
enum class Kind { kFolder, kLibrary, kProgram, kFile, kLink };
struct Entry {
    const char* path;
    Kind kind;
    const char* linkTarget = nullptr;
};
const Entry kTree[] = {
    {"app", Kind::kFolder},
    {"app/lib", Kind::kFolder},
    {"app/lib/libshelfcore.so", Kind::kLibrary},
    {"app/lib/7za", Kind::kLink, "/usr/bin/7za"},
    {"app/lib/shelf-image-decoder", Kind::kProgram},
    {"app/bin", Kind::kFolder},
    {"app/bin/lifeline", Kind::kProgram},
    {"app/bin/alertbox", Kind::kProgram},
    {"include", Kind::kFolder},
    {"include/shelfcore.h", Kind::kFile},
};

// A file's permission bits as the octal text that chmod takes.
std::string Mode(const struct stat& st) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

// Whether `path` lies in `tree` (or is it).
bool Inside(const fs::path& path, const fs::path& tree) {
    const fs::path relative = path.lexically_normal().lexically_relative(tree.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

class Installed : public ::testing::Test {
protected:
    void SetUp() override {
        // Where everyone may pass, as a prefix such as /opt is: the decoder's trust rule then
        // rests on the installed tree's own owners and modes, not on a closed folder above it.
        ASSERT_EQ(::chmod(base_.Path().c_str(), 0755), 0);
        // The most open umask: the modes of what is installed are the install rules' own.
        ASSERT_EQ(shelftest::InstallAsTheReadmeShows(prefix_.string(), 0), "");
    }

    // A module that carries the image code (the probe library), put beside the installed library.
    fs::path ProbeBesideTheLibrary() const {
        const fs::path probe = prefix_ / "app/lib" / fs::path(SHELF_MODULE_PROBE).filename();
        fs::copy_file(SHELF_MODULE_PROBE, probe);
        fs::permissions(probe, fs::perms(0755));
        return probe;
    }

    shelftest::TempFolder base_;
    const fs::path prefix_ = base_.Path() / "deploy";
};

// The checks below say what failed, empty when all held. Those that load a module run in a child
// of the test: a module loaded stays loaded.

// The installed library loads with every function its installed header declares.
std::string LibraryExportsItsHeader(const fs::path& prefix) {
    std::string header = shelftest::ReadBytes(prefix / "include/shelfcore.h");
    header = std::regex_replace(header, std::regex(R"(/\*[\s\S]*?\*/|//[^\n]*)"), " ");
    std::vector<std::string> names;
    const std::regex declaration(R"((\w+)\s*\([^;{}]*\)\s*;)");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration);
         it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    if (names.empty()) return "the installed header declares no function";
    void* library = ::dlopen((prefix / "app/lib/libshelfcore.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::string("the library does not load: ") + ::dlerror();
    std::string missing;
    for (const std::string& name : names)
        if (::dlsym(library, name.c_str()) == nullptr) missing += " " + name;
    return missing.empty() ? "" : "not exported:" + missing;
}

// A module beside the installed library runs the decoder program installed there, and it
// decodes a PNG.
std::string DecoderBesideTheLibraryDecodes(const fs::path& prefix, const fs::path& probe,
                                           const fs::path& image) {
    void* module = ::dlopen(probe.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return std::string("the probe does not load: ") + ::dlerror();
    auto program = reinterpret_cast<int (*)(char*, size_t)>(::dlsym(module, "ProbeDecoderProgram"));
    auto decode =
        reinterpret_cast<int (*)(const char*, int*, int*)>(::dlsym(module, "ProbeDecodeFile"));
    if (program == nullptr || decode == nullptr) return "the probe lacks its functions";
    char found[4096] = {};
    const std::string expected = (prefix / "app/lib/shelf-image-decoder").string();
    if (program(found, sizeof found) == 0 || found != expected)
        return "the decoder program taken is \"" + std::string(found) + "\", not " + expected;
    int width = 0;
    int height = 0;
    const int error = decode(image.c_str(), &width, &height);
    if (error != 0 || width != 24 || height != 16)
        return "the decode gave error " + std::to_string(error) + ", " + std::to_string(width) +
               " x " + std::to_string(height);
    return "";
}

// lifeline waits for one process and then kills another; it prints nothing and ends with 0.
std::string LifelineEndsItsTarget(const fs::path& prefix) {
    shelftest::Child watched;
    shelftest::Child target;
    if (!watched.Start("/bin/sleep", {"0.2"}) || !target.Start("/bin/sleep", {"60"}))
        return "the two processes do not start";
    shelftest::Child lifeline;
    if (!lifeline.Start(
            (prefix / "app/bin/lifeline").string(),
            {"-m-pid", std::to_string(watched.Pid()), "-t-pid", std::to_string(target.Pid())},
            true))
        return "lifeline does not start";
    const std::string output = lifeline.ReadAll();
    const int status = lifeline.Collect();
    if (!output.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "lifeline printed \"" + output + "\", wait status " + std::to_string(status);
    if (!target.WaitEnded()) return "lifeline's target still runs";
    const int targetStatus = target.Collect();
    if (!WIFSIGNALED(targetStatus) || WTERMSIG(targetStatus) != SIGKILL)
        return "lifeline's target ended with wait status " + std::to_string(targetStatus);
    return "";
}

// alertbox without a display writes its caption and text to standard error and ends with 0.
std::string AlertboxShowsItsText(const fs::path& prefix) {
    shelftest::Child alertbox;
    if (!alertbox.Start("/usr/bin/env",
                        {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SHELF_UI_SCRIPT", "-u",
                         "SHELF_UI_TRANSCRIPT", (prefix / "app/bin/alertbox").string(), "-m",
                         "The deployment is in place.", "-c", "Library", "-t", "64", "-p", "0"},
                        true))
        return "alertbox does not start";
    const std::string output = alertbox.ReadAll();
    const int status = alertbox.Collect();
    if (output != "Library: The deployment is in place.\n" || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return "alertbox printed \"" + output + "\", wait status " + std::to_string(status);
    return "";
}

// Runs one of the checks in a child whose own folders (home, data, temporary files) lie in
// `home`, so that a library loaded there writes nothing of the test's.
shelftest::ChildEnd InChild(const fs::path& home, const std::function<std::string()>& check) {
    return shelftest::RunWithCpuLimit(kChildSeconds, [&] {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("TMPDIR", home.c_str(), 1);
        const std::string failure = check();
        if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
        return failure.empty();
    });
}

// How the entries of the deployment tree under `prefix` differ from the kinds and modes the README
// promises (folders and programs 0755, the library and the header 0644, the archiver link), the
// prefix itself a folder of 0755 too; empty when they do not.
std::string TreeModeFaults(const fs::path& prefix) {
    std::string faults;
    const auto fault = [&](const std::string& path, const std::string& what) {
        faults += path + ": " + what + "\n";
    };
    struct stat top {};
    if (::lstat(prefix.c_str(), &top) != 0 || !S_ISDIR(top.st_mode) || Mode(top) != "0755")
        fault(prefix.string(), "the prefix is not a folder of 0755");
    for (const Entry& entry : kTree) {
        const fs::path path = prefix / entry.path;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            fault(entry.path, "missing");
            continue;
        }
        if (st.st_uid != ::geteuid()) fault(entry.path, "not the installer's");
        const char* mode = nullptr;
        bool kind = false;
        switch (entry.kind) {
            case Kind::kFolder:
                kind = S_ISDIR(st.st_mode);
                mode = "0755";
                break;
            case Kind::kProgram:
                kind = S_ISREG(st.st_mode);
                mode = "0755";
                break;
            case Kind::kLibrary:
            case Kind::kFile:
                kind = S_ISREG(st.st_mode);
                mode = "0644";
                break;
            case Kind::kLink:
                kind = S_ISLNK(st.st_mode) && fs::read_symlink(path) == entry.linkTarget;
                break;
        }
        if (!kind) fault(entry.path, "not of its kind");
        if (mode != nullptr && Mode(st) != mode) fault(entry.path, "mode " + Mode(st));
    }
    return faults;
}

TEST_F(Installed, TheReadmeRecipeLaysOutTheDeploymentTreeWithSoundModes) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(prefix_))
        found.push_back(entry.path().lexically_relative(prefix_).string());
    std::vector<std::string> expected;
    for (const Entry& entry : kTree) expected.push_back(entry.path);
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << "installed other than the deployment tree";
    EXPECT_EQ(TreeModeFaults(prefix_), "");
    EXPECT_EQ(shelftest::ReadBytes(prefix_ / "include/shelfcore.h"),
              shelftest::ReadBytes(SHELF_SOURCE_DIR "/include/shelfcore.h"));
}

// An installer's umask (077 in a hardened root shell) and a packager's DESTDIR change no mode: the
// folders the install makes, the prefix and those above it included, are 0755, and a folder that
// was there before keeps its own mode. As root, another user then reaches the library and runs
// lifeline through them.
struct ModeCase {
    const char* name;
    mode_t umask;
    bool destdir;
};

void PrintTo(const ModeCase& c, std::ostream* out) {
    *out << c.name;
}

class InstallModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(InstallModes, AreThoseTheReadmePromises) {
    shelftest::TempFolder top;
    ASSERT_EQ(::chmod(top.Path().c_str(), 0755), 0);
    // A folder that was there before, of a mode of its own that others may pass.
    const fs::path kept = top.Path() / "kept";
    ASSERT_EQ(::mkdir(kept.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(kept.c_str(), 0751), 0);
    fs::path tree;
    std::vector<fs::path> made;
    if (GetParam().destdir) {
        ASSERT_EQ(shelftest::InstallAsTheReadmeShows("/opt/shelfcore", GetParam().umask,
                                                     (kept / "stage").string()),
                  "");
        tree = kept / "stage/opt/shelfcore";
        made = {kept / "stage", kept / "stage/opt"};
    } else {
        tree = kept / "made/deploy";
        ASSERT_EQ(shelftest::InstallAsTheReadmeShows(tree.string(), GetParam().umask), "");
        made = {kept / "made"};
    }
    EXPECT_EQ(TreeModeFaults(tree), "");
    for (const fs::path& folder : made) {
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(Mode(st), "0755") << folder;
    }
    struct stat before {};
    ASSERT_EQ(::lstat(kept.c_str(), &before), 0);
    EXPECT_EQ(Mode(before), "0751") << "a folder that was there changed its mode";

    if (!shelftest::RunningAsRoot()) return;  // only root can be another user
    // Through a shell of the other user's, whose own look-up of the path meets each folder.
    std::string output;
    const int status = shelftest::RunAndCapture(
        {shelftest::SetprivProgram(), "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh",
         "-c", "\"$0\"; status=$?; echo; echo \"exit $status\"",
         (tree / "app/bin/lifeline").string()},
        output);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "## Exception: -m-pid is not specified.\nexit 1\n");
    const fs::path library = tree / "app/lib/libshelfcore.so";
    const shelftest::ChildEnd loaded = shelftest::RunAsOtherUser([&] {
        void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) std::fprintf(stderr, "%s\n", ::dlerror());
        return handle != nullptr;
    });
    EXPECT_TRUE(loaded.exited && loaded.exitCode == 0) << loaded.Describe();
}

const ModeCase kModeCases[] = {
    {"Umask022", 022, false},
    {"Umask077", 077, false},
    {"Umask077IntoDestdir", 077, true},
    {"Umask022IntoDestdir", 022, true},
};
INSTANTIATE_TEST_SUITE_P(WhateverTheInstaller, InstallModes, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No installed file holds a path of the source or build tree of the machine that built it (from
// __FILE__ or the debugging information), as a reproducible package needs; an error location
// keeps its file's own name.
TEST_F(Installed, NothingInstalledHoldsAPathOfTheSourceOrBuildTree) {
    if (shelftest::UnderSanitizer)
        GTEST_SKIP() << "a sanitizer's instrumentation keeps the source paths for its reports; "
                        "trees are installed from builds without one";
    std::vector<std::string> trees{SHELF_SOURCE_DIR, SHELF_BINARY_DIR};
    for (const char* tree : {SHELF_SOURCE_DIR, SHELF_BINARY_DIR})
        trees.push_back(fs::canonical(tree).string());
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        ++files;
        const std::string bytes = shelftest::ReadBytes(entry.path());
        for (const std::string& tree : trees)
            EXPECT_EQ(bytes.find(tree), std::string::npos) << entry.path() << " holds " << tree;
    }
    EXPECT_EQ(files, 5);

    std::string output;
    EXPECT_EQ(shelftest::RunAndCapture({(prefix_ / "app/bin/lifeline").string(), "-m-pid",
                                        "2147483632", "-t-pid", "2147483632"},
                                       output),
              1);
    const std::string location = "\nlifeline.cpp(69)\n";
    EXPECT_TRUE(output.size() > location.size() &&
                output.compare(output.size() - location.size(), location.size(), location) == 0)
        << output;
}

// The installed programs and the library find their libraries where the system keeps them: no
// search path of theirs (RPATH, RUNPATH) leads into the build or source tree, which a deployment
// does not have.
TEST_F(Installed, NothingInstalledSearchesTheBuildOrSourceTree) {
    for (const char* file : {"app/lib/libshelfcore.so", "app/lib/shelf-image-decoder",
                             "app/bin/lifeline", "app/bin/alertbox"}) {
        SCOPED_TRACE(file);
        std::string dynamic;
        ASSERT_EQ(shelftest::RunAndCapture({"readelf", "-d", (prefix_ / file).string()}, dynamic),
                  0);
        ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
        const std::regex searchPath(R"(\((?:RPATH|RUNPATH)\)[^\[]*\[([^\]]*)\])");
        for (auto it = std::sregex_iterator(dynamic.begin(), dynamic.end(), searchPath);
             it != std::sregex_iterator(); ++it) {
            std::istringstream folders((*it)[1].str());
            for (std::string folder; std::getline(folders, folder, ':');) {
                EXPECT_FALSE(Inside(folder, SHELF_BINARY_DIR) || Inside(folder, SHELF_SOURCE_DIR))
                    << folder;
            }
        }
    }
}

// The library the host loads from the deployment tree exports what the header declares, and its
// start-up makes its data tree in the base two folders above it, as the host stand-in sees.
TEST_F(Installed, TheLibraryLoadsAndExportsWhatItsHeaderDeclares) {
    const fs::path home = base_.Path() / "home";
    fs::create_directories(home);
    const shelftest::ChildEnd loaded =
        InChild(home, [&] { return LibraryExportsItsHeader(prefix_); });
    EXPECT_TRUE(loaded.exited && loaded.exitCode == 0) << loaded.Describe();

    std::string output;
    const int status = shelftest::RunAndCapture(
        {"env", "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
         "XDG_DATA_HOME=" + (home / "data").string(), "TMPDIR=" + home.string(), SHELF_HOST_TOOL,
         "--library", (prefix_ / "app/lib/libshelfcore.so").string(), "annotate", "UNKNOWN"},
        output);
    EXPECT_EQ(status, 3) << output;
    EXPECT_NE(output.find("shelfhost: result 3 (no content has this download id)"),
              std::string::npos)
        << output;
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "contents/contents"));
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "config/identity"));
}

// What the host of the other user gets from the library of `prefix` for an unknown download id,
// its own folders in `home` (the other user's): "result N" and, after 1, the error text.
std::string OtherUsersAnnotateCall(const fs::path& prefix, const fs::path& home) {
    const fs::path answer = home / "answer";
    const shelftest::ChildEnd end = shelftest::RunAsOtherUser([&] {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("TMPDIR", home.c_str(), 1);
        void* library =
            ::dlopen((prefix / "app/lib/libshelfcore.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return false;
        auto annotate =
            reinterpret_cast<int (*)(const char*)>(::dlsym(library, "TS_updateAnnotationData"));
        auto message =
            reinterpret_cast<char* (*)(char*, int)>(::dlsym(library, "TS_GetErrorMessage"));
        if (annotate == nullptr || message == nullptr) return false;
        const int result = annotate("NO-SUCH-ID");
        std::string text = "result " + std::to_string(result) + "\n";
        char buffer[4096] = {};
        if (result == 1) text += message(buffer, sizeof buffer);
        shelftest::WriteBytes(answer, text);
        return true;
    });
    if (!end.exited || end.exitCode != 0) return "the call did not run: " + end.Describe();
    return shelftest::ReadBytes(answer);
}

// A base that root installed, loaded by another user's host: the load fails, and the error text
// the host gets names the data folder and why, until the README's recipe has made the data
// folders for that user; then the library works for that user, whose files its data are.
TEST_F(Installed, ARootsBaseNamesTheDataFolderToAnotherUserUntilTheyAreMadeForThem) {
    SHELF_REQUIRE_ROOT("the base is root's and the host another user's");
    const fs::path home = base_.Path() / "home";
    fs::create_directories(home);
    ASSERT_TRUE(shelftest::GiveToOtherUser(home));
    const struct passwd* user = ::getpwuid(shelftest::OtherUid);
    const struct group* group = ::getgrgid(shelftest::OtherGid);
    ASSERT_TRUE(user != nullptr && group != nullptr);
    const std::string userName = user->pw_name;
    const std::string groupName = group->gr_name;

    EXPECT_EQ(OtherUsersAnnotateCall(prefix_, home),
              "result 1\n"
              "Permission denied\n"
              "--------------------\n"
              "ErrorCode: 0xe100fff1, 0x0000000d\n" +
                  (prefix_ / "config/").string() + "\nthe user " + userName +
                  " may not write this data folder: a base's data folders belong to the one user "
                  "who loads the library from it\n"
                  "myUtil.cpp(652)\n");
    EXPECT_FALSE(fs::exists(prefix_ / "config"));

    // The README's recipe as printed, for this user and this base.
    std::vector<std::string> recipe = shelftest::DocumentCommand("README.md", "install -d ");
    ASSERT_GE(recipe.size(), 8u) << "README.md shows no \"install -d\" recipe";
    for (size_t i = 0; i < recipe.size(); ++i) {
        if (recipe[i] == "-o" && i + 1 < recipe.size()) recipe[i + 1] = userName;
        if (recipe[i] == "-g" && i + 1 < recipe.size()) recipe[i + 1] = groupName;
        const std::string readmeBase = "/opt/shelfcore/";
        if (recipe[i].rfind(readmeBase, 0) == 0)
            recipe[i] = (prefix_ / recipe[i].substr(readmeBase.size())).string();
    }
    std::string output;
    ASSERT_EQ(shelftest::RunAndCapture(recipe, output), 0) << output;

    EXPECT_EQ(OtherUsersAnnotateCall(prefix_, home), "result 3\n");
    for (const char* file : {"config", "contents", "config/identity", "contents/contents"}) {
        struct stat st {};
        ASSERT_EQ(::stat((prefix_ / file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_uid, shelftest::OtherUid) << file;
        EXPECT_EQ(st.st_mode & 077, 0u) << file << " is open to others";
    }
}

// Under a prefix that is root's or the installer's, with the installed modes, the decoder program
// beside the library passes the trust rule and is the one a module there runs.
TEST_F(Installed, AModuleBesideTheLibraryRunsTheInstalledDecoder) {
    const fs::path probe = ProbeBesideTheLibrary();
    const fs::path image = base_.Path() / "small.png";
    shelftest::WriteBytes(image, shelftest::BlackPng(24, 16));
    const shelftest::ChildEnd end = InChild(
        base_.Path(), [&] { return DecoderBesideTheLibraryDecodes(prefix_, probe, image); });
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
}

TEST_F(Installed, LifelineAndAlertboxRun) {
    EXPECT_EQ(LifelineEndsItsTarget(prefix_), "");
    EXPECT_EQ(AlertboxShowsItsText(prefix_), "");
}

// With the source and build trees hidden under empty folders, as on a machine that has only the
// deployment, everything installed still works.
TEST_F(Installed, EverythingRunsWithTheBuildAndSourceTreesGone) {
    SHELF_REQUIRE_ROOT("the trees are hidden in a mount namespace of the case's own");
    const fs::path probe = ProbeBesideTheLibrary();
    const fs::path image = base_.Path() / "small.png";
    shelftest::WriteBytes(image, shelftest::BlackPng(24, 16));
    const shelftest::ChildEnd end = InChild(base_.Path(), [&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "no mount namespace";
        for (const fs::path& tree : {fs::path(SHELF_SOURCE_DIR), fs::path(SHELF_BINARY_DIR)}) {
            if (fs::exists(tree) && ::mount("none", tree.c_str(), "tmpfs", 0, "mode=0755") != 0)
                return "cannot hide " + tree.string();
        }
        if (fs::exists(SHELF_BINARY_DIR "/CMakeCache.txt")) return "the build tree is still there";
        std::string failures;
        for (const std::string& failure :
             {LibraryExportsItsHeader(prefix_),
              DecoderBesideTheLibraryDecodes(prefix_, probe, image), LifelineEndsItsTarget(prefix_),
              AlertboxShowsItsText(prefix_)})
            if (!failure.empty()) failures += failure + "\n";
        return failures;
    });
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
}

}  // namespace
