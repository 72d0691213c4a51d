// The minimal host of docs/host.md, taken from the page and built and run as it prints them,
// against a deployment tree that the README's install command laid out and the service stand-in:
// it prints the response that the page shows, the library did what the request asked (the
// viewer's installer ran), and the key of custom.ini is the one that seals the files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/documents.h"
#include "tests/support/service.h"
#include "tests/support/service_replies.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPage = "docs/host.md";
// The base that the page's commands name; the case's own stands in for it.
constexpr const char* kPageBase = "/opt/shelfcore";

class HostPage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(shelftest::InstallAsTheReadmeShows(base_.string(), 022), "");
        fs::create_directories(work_);
        fs::create_directories(home_ / "config");
        fs::create_directories(home_ / "data");
        fs::create_directories(home_ / "tmp");
        fs::create_directories(base_ / "config");
        shelftest::WriteBytes(
            base_ / "config/config.ini",
            "[Setting]\nlicense_host=127.0.0.1:" + std::to_string(service_.Port()) +
                "\nlicense_port=443\nproxy_type=0\ntimeout=10\n");
        // The question whether to install is answered with OK.
        shelftest::WriteBytes(top_.Path() / "answers", "ok\n");
    }

    // Runs a command line of the page in the work folder, with the user's folders of the case
    // and the service stand-in's authority; the page's base stands for the case's. Its exit
    // status; its output in `output`.
    int Run(const std::vector<std::string>& words, std::string& output) const {
        std::vector<std::string> command{"env"};
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "http_proxy", "https_proxy", "HTTP_PROXY",
              "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "LC_ALL", "LC_MESSAGES", "SHELF_ACP"}) {
            command.insert(command.end(), {"-u", name});
        }
        command.insert(command.end(),
                       {"LANG=C.UTF-8", "HOME=" + home_.string(),
                        "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                        "XDG_DATA_HOME=" + (home_ / "data").string(),
                        "TMPDIR=" + (home_ / "tmp").string(), "SSL_CERT_FILE=" + service_.CaFile(),
                        "SHELF_UI_SCRIPT=" + (top_.Path() / "answers").string(),
                        "SHELF_UI_TRANSCRIPT=" + (top_.Path() / "transcript").string(), "sh", "-c",
                        "cd \"$0\" && exec \"$@\"", work_.string()});
        for (const std::string& word : words) {
            command.push_back(word.rfind(kPageBase, 0) == 0
                                  ? base_.string() + word.substr(std::string(kPageBase).size())
                                  : word);
        }
        return shelftest::RunAndCapture(command, output);
    }

    shelftest::ServicePeer service_;
    shelftest::TempFolder top_;
    const fs::path base_ = top_.Path() / "base";
    const fs::path work_ = top_.Path() / "work";
    const fs::path home_ = top_.Path() / "home";
};

TEST_F(HostPage, TheMinimalHostBuildsAndWalksTheRoadAsPrinted) {
    const std::string download = "/download/viewer";
    service_.SetScenario(
        shelftest::Scenario()
            .Route("POST " + shelftest::kVersionPath,
                   shelftest::VersionReply(40000, "OK", "1.2.0.0", "https://example.invalid/refer",
                                           service_.Url(download), std::nullopt))
            .Route("GET " + download, shelftest::ViewerInstaller("1.2.0.0")));

    const std::vector<std::string> sources = shelftest::FencedBlocks(kPage, "c");
    ASSERT_EQ(sources.size(), 1u) << kPage << " shows no host in C";
    shelftest::WriteBytes(work_ / "host.c", sources[0]);
    const std::vector<std::string> build = shelftest::DocumentCommand(kPage, "cc ");
    const std::vector<std::string> run = shelftest::DocumentCommand(kPage, "./host ");
    ASSERT_FALSE(build.empty() || run.empty()) << kPage << " shows no build or run command";
    const std::vector<std::string> printed = shelftest::FencedBlocks(kPage, "text");
    ASSERT_FALSE(printed.empty());

    std::string output;
    ASSERT_EQ(Run(build, output), 0) << output;
    EXPECT_EQ(Run(run, output), 0);
    EXPECT_EQ(output, printed.back());
    // What the request asked was done: the service was asked for the version, the installer
    // came and ran with its two switches.
    std::vector<std::string> asked;
    for (const shelftest::RecordedRequest& request : service_.Requests())
        asked.push_back(request.method + " " + request.path);
    EXPECT_EQ(asked,
              (std::vector<std::string>{"POST " + shelftest::kVersionPath, "GET " + download}));
    EXPECT_EQ(shelftest::ReadBytes(home_ / "config/installer-args"), "/VERYSILENT\n/SP-\n");
    EXPECT_TRUE(fs::exists(home_ / "config/tessary/epubviewer.ini"));

    // A deployment's own key in custom.ini seals the files: the built-in key no longer opens a
    // request, the same key given to the host does (the viewer is there and was checked today,
    // so nothing more is asked of the service).
    const std::string key = "00112233445566778899aabbccddeeff";
    shelftest::WriteBytes(base_ / "app/lib/custom.ini", "[Custom]\nrequest_file_key=" + key + "\n");
    EXPECT_EQ(Run(run, output), 1);
    EXPECT_EQ(output.rfind("error:\n", 0), 0u) << output;
    std::vector<std::string> withKey = run;
    withKey.push_back(key);
    EXPECT_EQ(Run(withKey, output), 0);
    EXPECT_EQ(output, printed.back());
    EXPECT_EQ(service_.Requests().size(), 2u);
}

}  // namespace
