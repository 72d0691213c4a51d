// The host stand-in shelfhost: loads the library beside it, writes the encrypted request, and
// prints the decrypted response, the result of an annotation export or the error text.

#include <gtest/gtest.h>

#include <memory>

#include "tests/tools/shelfhost/host_tree.h"

namespace {

namespace fs = std::filesystem;
using hosttest::HostTree;
using hosttest::RunResult;
using shelftest::Scenario;
using shelftest::ServicePeer;

// The tool is copied into the tree's bin directory so that it loads the library that sits beside
// it there.
class ShelfhostTest : public ::testing::Test {
protected:
    void SetUp() override {
        tool_ = tree_.BinDir() + "/shelfhost";
        fs::copy_file(SHELF_HOST_TOOL, tool_);
    }
    // Host puts the tool's path first and runs it with the tree's environment, so the tool sees
    // the same settings as the library.
    RunResult Host(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {tool_};
        argv.insert(argv.end(), args.begin(), args.end());
        return hosttest::RunProgram(argv, tree_.Environment());
    }
    // Prints matches a piece of the output rather than the whole output.
    bool Prints(const RunResult& run, const std::string& text) {
        return run.output.find(text) != std::string::npos;
    }

    HostTree tree_;
    std::string tool_;
};

TEST_F(ShelfhostTest, InstallsThroughTheLibraryBesideIt) {
    ServicePeer service;
    service.SetScenario(
        Scenario()
            .Route("POST /Tessary/GetVersion", hosttest::VersionOk(service, "4.0.0.0"))
            .Route("GET " + hosttest::kDownloadPath, shelftest::ViewerInstaller("4.0.0.0")));
    tree_.UseService(service);
    tree_.SetScript({"ok"});

    const RunResult run = Host({"--parent", "0", "install"});

    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Prints(run, "shelfhost: result 0\n")) << run.output;
    EXPECT_TRUE(Prints(run, hosttest::ResponseXml(0, "OK."))) << run.output;
    EXPECT_TRUE(Prints(run, "shelfhost: status 0 (OK.)\n")) << run.output;
    // The installer was run with exactly these two arguments, one per line.
    EXPECT_EQ(hosttest::ReadText(tree_.InstallerArgs()), "/VERYSILENT\n/SP-\n");
    // The request and response files are gone again.
    EXPECT_EQ(hosttest::FilesBelow(tree_.TempDir()), std::vector<std::string>{});
}

TEST_F(ShelfhostTest, UsesTheKeyOfTheDeployment) {
    // A check time still to come: the request needs no service.
    tree_.PutViewer("1.0.0.0");
    tree_.UseHost("127.0.0.1:1", "tessary_viewer_update_check=29991231000000\n");
    hosttest::WriteText(tree_.CustomIni(),
                        "[Custom]\nrequest_file_key=00112233445566778899AABBCCDDEEFF\n");

    const RunResult withSetting = Host({"install"});
    // --key seals the request with the built-in key, which the setting has replaced, so the call
    // returns 1, the exit code is 1 and the error text is printed.
    const RunResult foreignKey = Host({"--key", hosttest::kBuiltInKey, "install"});

    EXPECT_EQ(withSetting.exitCode, 0) << withSetting.output;
    EXPECT_TRUE(Prints(withSetting, "shelfhost: status 0 (OK.)\n")) << withSetting.output;
    EXPECT_EQ(foreignKey.exitCode, 1) << foreignKey.output;
    EXPECT_TRUE(Prints(foreignKey, "shelfhost: result 1\nshelfhost: error text:\n"))
        << foreignKey.output;
}

TEST_F(ShelfhostTest, AnnotateReportsTheResult) {
    const RunResult run = Host({"--library", tree_.Library(), "annotate", "UNKNOWN"});

    // The exit code is the annotate export's result, printed with its meaning.
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_TRUE(Prints(run, "shelfhost: result 3 (no content has this download id)\n"))
        << run.output;
}

TEST_F(ShelfhostTest, RefusesBadCommandLinesAndMissingLibraries) {
    // Command-line errors give exit code 64, and a library that cannot be loaded gives 65.
    EXPECT_EQ(Host({}).exitCode, 64);
    EXPECT_EQ(Host({"annotate"}).exitCode, 64);
    EXPECT_EQ(Host({"--parent", "12x", "install"}).exitCode, 64);
    EXPECT_EQ(Host({"--frobnicate", "install"}).exitCode, 64);
    EXPECT_EQ(Host({"--library", tree_.Path("nothing.so"), "install"}).exitCode, 65);
}

}  // namespace
