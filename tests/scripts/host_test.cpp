// The minimal host of docs/host.md, taken from the page and built and run as it prints them,
// against a deployment tree that the README's install command laid out and the service stand-in:
// it prints the response that the page shows, the library did what the request asked (the
// viewer's installer ran), and the request key of docs/custom-ini.md's example is the one that
// seals the files.
#include <gtest/gtest.h>
#include <link.h>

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

// What a program of C must have preloaded to load this build's library: nothing for a build
// without a sanitizer; for a sanitized one, the sanitizer's run-time library that this test
// program was linked with (it must be a program's first library) and the C++ library, whose
// exceptions the run-time takes hold of when it starts.
std::string PreloadForTheLibrary() {
    struct Found {
        std::string runtime;
        std::string cxx;
    } found;
    ::dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            Found& found = *static_cast<Found*>(data);
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const std::string file = fs::path(name).filename().string();
            if (file.rfind("libasan.so", 0) == 0 || file.rfind("libtsan.so", 0) == 0)
                found.runtime = name;
            if (file.rfind("libstdc++.so", 0) == 0) found.cxx = name;
            return 0;
        },
        &found);
    return found.runtime.empty() ? std::string() : found.runtime + " " + found.cxx;
}

// A deployment of the case's own: a base that the README's install command laid out, its
// config.ini naming the service stand-in, and the user's own folders.
struct Deployment {
    fs::path base;
    fs::path home;
};

class HostPage : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_);
        // The question whether to install is answered with OK.
        shelftest::WriteBytes(top_.Path() / "answers", "ok\n");
        service_.SetScenario(shelftest::Scenario()
                                 .Route("POST " + shelftest::kVersionPath,
                                        shelftest::VersionReply(
                                            40000, "OK", "1.2.0.0", "https://example.invalid/refer",
                                            service_.Url(kDownload), std::nullopt))
                                 .Route("GET " + kDownload, shelftest::ViewerInstaller("1.2.0.0")));
    }

    Deployment Deploy(const std::string& name) {
        const Deployment deployment{top_.Path() / name / "base", top_.Path() / name / "home"};
        EXPECT_EQ(shelftest::InstallAsTheReadmeShows(deployment.base.string(), 022), "");
        for (const char* folder : {"config", "data", "tmp"})
            fs::create_directories(deployment.home / folder);
        fs::create_directories(deployment.base / "config");
        shelftest::WriteBytes(
            deployment.base / "config/config.ini",
            "[Setting]\nlicense_host=127.0.0.1:" + std::to_string(service_.Port()) +
                "\nlicense_port=443\nproxy_type=0\ntimeout=10\n");
        return deployment;
    }

    // Runs a command line of the page in the work folder, with the deployment's user folders and
    // the service stand-in's authority; the page's base stands for the deployment's. Its exit
    // status; its output in `output`.
    int Run(const Deployment& deployment, const std::vector<std::string>& words,
            std::string& output) const {
        std::vector<std::string> command{"env"};
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "http_proxy", "https_proxy", "HTTP_PROXY",
              "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "LC_ALL", "LC_MESSAGES", "SHELF_ACP"}) {
            command.insert(command.end(), {"-u", name});
        }
        const std::string preload = PreloadForTheLibrary();
        if (!preload.empty() && words.at(0) == "./host") command.push_back("LD_PRELOAD=" + preload);
        const fs::path& home = deployment.home;
        command.insert(command.end(),
                       {"LANG=C.UTF-8", "HOME=" + home.string(),
                        "XDG_CONFIG_HOME=" + (home / "config").string(),
                        "XDG_DATA_HOME=" + (home / "data").string(),
                        "TMPDIR=" + (home / "tmp").string(), "SSL_CERT_FILE=" + service_.CaFile(),
                        "SHELF_UI_SCRIPT=" + (top_.Path() / "answers").string(),
                        "SHELF_UI_TRANSCRIPT=" + (top_.Path() / "transcript").string(), "sh", "-c",
                        "cd \"$0\" && exec \"$@\"", work_.string()});
        for (const std::string& word : words) {
            command.push_back(word.rfind(kPageBase, 0) == 0
                                  ? deployment.base.string() +
                                        word.substr(std::string(kPageBase).size())
                                  : word);
        }
        return shelftest::RunAndCapture(command, output);
    }

    // The requests the service stand-in got, "METHOD PATH" each.
    std::vector<std::string> Asked() const {
        std::vector<std::string> asked;
        for (const shelftest::RecordedRequest& request : service_.Requests())
            asked.push_back(request.method + " " + request.path);
        return asked;
    }

    const std::string kDownload = "/download/viewer";
    shelftest::ServicePeer service_;
    shelftest::TempFolder top_;
    const fs::path work_ = top_.Path() / "work";
};

TEST_F(HostPage, TheMinimalHostBuildsAndWalksTheRoadAsPrinted) {
    const std::vector<std::string> sources = shelftest::FencedBlocks(kPage, "c");
    ASSERT_EQ(sources.size(), 1u) << kPage << " shows no host in C";
    shelftest::WriteBytes(work_ / "host.c", sources[0]);
    const std::vector<std::string> build = shelftest::DocumentCommand(kPage, "cc ");
    const std::vector<std::string> run = shelftest::DocumentCommand(kPage, "./host ");
    ASSERT_FALSE(build.empty() || run.empty()) << kPage << " shows no build or run command";
    const std::vector<std::string> printed = shelftest::FencedBlocks(kPage, "text");
    ASSERT_FALSE(printed.empty());
    const Deployment deployment = Deploy("first");

    std::string output;
    ASSERT_EQ(Run(deployment, build, output), 0) << output;
    EXPECT_EQ(Run(deployment, run, output), 0);
    EXPECT_EQ(output, printed.back());
    // What the request asked was done: the service was asked for the version, the installer
    // came and ran with its two switches.
    const std::vector<std::string> road{"POST " + shelftest::kVersionPath, "GET " + kDownload};
    EXPECT_EQ(Asked(), road);
    const fs::path config = deployment.home / "config";
    EXPECT_EQ(shelftest::ReadBytes(config / "installer-args"), "/VERYSILENT\n/SP-\n");
    EXPECT_TRUE(fs::exists(config / "tessary/epubviewer.ini"));
}

// The custom.ini that the page on it shows, in a fresh deployment: its request key seals the
// files, so the built-in key opens no request there and the host given that key walks the road.
TEST_F(HostPage, TheKeyOfTheCustomIniPageIsTheOneThatSealsTheFiles) {
    const std::vector<std::string> custom = shelftest::FencedBlocks("docs/custom-ini.md", "ini");
    ASSERT_EQ(custom.size(), 1u) << "docs/custom-ini.md shows no custom.ini";
    const std::string field = "request_file_key=";
    const size_t at = custom[0].find(field);
    ASSERT_NE(at, std::string::npos);
    const std::string key = custom[0].substr(at + field.size(), 32);
    shelftest::WriteBytes(work_ / "host.c", shelftest::FencedBlocks(kPage, "c").at(0));
    const std::vector<std::string> run = shelftest::DocumentCommand(kPage, "./host ");
    const Deployment deployment = Deploy("custom");
    shelftest::WriteBytes(deployment.base / "app/lib/custom.ini", custom[0]);

    std::string output;
    ASSERT_EQ(Run(deployment, shelftest::DocumentCommand(kPage, "cc "), output), 0) << output;
    EXPECT_EQ(Run(deployment, run, output), 1);
    EXPECT_EQ(output.rfind("error:\n", 0), 0u) << output;
    EXPECT_TRUE(Asked().empty()) << "a request that does not open asked the service";
    std::vector<std::string> withKey = run;
    withKey.push_back(key);
    EXPECT_EQ(Run(deployment, withKey, output), 0);
    EXPECT_EQ(output, shelftest::FencedBlocks(kPage, "text").back());
    EXPECT_EQ(Asked().size(), 2u);
}

}  // namespace
