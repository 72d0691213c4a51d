// config.ini: the settings block's defaults and odd values, `save` with the sealed proxy
// password, the debug keys, and the two values read on demand.
#include "core/AppSettings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/CustomIni.h"
#include "core/myCrypt.h"
#include "foundation/binary_data.h"
#include "foundation/errorhandler.h"
#include "platform/unique_fd.h"
#include "tests/support/command.h"
#include "tests/support/profile_write.h"

namespace {

namespace fs = std::filesystem;

class AppSettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = fs::temp_directory_path() / ("shelfcore-settings-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        SetCustomIniPath((folder_ / "custom.ini").string());
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    void SetUp() override {
        fs::remove(folder_ / "custom.ini");
        fs::remove(folder_ / "config.ini");
        settings_.path = (folder_ / "config.ini").string();
        AppSettings::SetDebugKeysProbe(nullptr);
        AppSettings::SetBeep(nullptr);
        beeps_.clear();
    }
    void TearDown() override {
        AppSettings::SetDebugKeysProbe(nullptr);
        AppSettings::SetBeep(nullptr);
    }

    static void WriteFile(const char* name, const std::string& content) {
        std::ofstream((folder_ / name).string(), std::ios::binary) << content;
    }
    static std::string ReadFile(const char* name) {
        std::ifstream in((folder_ / name).string(), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // The keys of config.ini as written (no profile rules: the test reads the raw lines).
    static std::map<std::string, std::string> ConfigKeys() {
        std::map<std::string, std::string> keys;
        std::istringstream lines(ReadFile("config.ini"));
        std::string line;
        while (std::getline(lines, line)) {
            size_t equals = line.find('=');
            if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return keys;
    }

    static fs::path folder_;
    static std::vector<std::pair<uint32_t, uint32_t>> beeps_;
    AppSettings settings_;
};

fs::path AppSettingsTest::folder_;
std::vector<std::pair<uint32_t, uint32_t>> AppSettingsTest::beeps_;

TEST_F(AppSettingsTest, WithoutEitherFileTheBlockHoldsItsDefaults) {
    settings_.load();
    const SettingsBlock& b = settings_.block;
    EXPECT_EQ(b.debugMode, 0);
    EXPECT_EQ(b.thumbSize, 120);
    EXPECT_EQ(b.timeout, 30);
    EXPECT_EQ(b.openActivex, 0);
    EXPECT_EQ(b.showToolbar, 1);
    EXPECT_EQ(b.showNavipanes, 0);
    EXPECT_EQ(b.showFullscreen, 1);
    EXPECT_STREQ(b.licenseHost, DefaultLicenseHost(0).c_str());
    EXPECT_EQ(b.licensePort, 443);
    EXPECT_STREQ(b.xmdfViewer, "");
    EXPECT_EQ(b.proxyType, 2);
    EXPECT_STREQ(b.proxyHost, "");
    EXPECT_STREQ(b.proxyPort, "");
    EXPECT_FALSE(b.proxyAuth);
    EXPECT_STREQ(b.proxyUserId, "");
    EXPECT_STREQ(b.proxyPassword, "");
    EXPECT_EQ(b.updateInterval, 86400);
    EXPECT_EQ(b.updateSameVer, 0);
    EXPECT_EQ(b.httpsSocketS3, 1);
    EXPECT_STREQ(b.lastLabel, "");
    EXPECT_EQ(b.divisionDownload, 10);
    EXPECT_EQ(b.maxDataNumGet, 50);
    EXPECT_EQ(b.maxDataNumSet, 100);
    EXPECT_STREQ(b.epubViewer, "");
    EXPECT_EQ(b.weblibMaxContents, 20);
    EXPECT_STREQ(b.tscViewer, "");
    EXPECT_EQ(b.retryWait, 3);
    EXPECT_EQ(b.retryCount, 0);
    EXPECT_STREQ(b.epubxViewer, "");
    EXPECT_STREQ(b.epubxfViewer, "");
    EXPECT_STREQ(b.mcmViewer, "");
    EXPECT_NE(DefaultLicenseHost(0), DefaultLicenseHost(1));
    // Loading writes nothing.
    EXPECT_FALSE(fs::exists(folder_ / "config.ini"));
    EXPECT_TRUE(beeps_.empty());
}

TEST_F(AppSettingsTest, DefaultsComeFromCustomIniThroughTheCaller) {
    WriteFile("custom.ini", "[Custom]\ndefault_acro_toolbar=0\n");
    WriteFile("config.ini", "[Other]\ntimeout=99\n");  // no section "Setting"
    settings_.load(AppSettings::Defaults{45, 7, 2});
    EXPECT_EQ(settings_.block.timeout, 45);
    EXPECT_EQ(settings_.block.retryWait, 7);
    EXPECT_EQ(settings_.block.retryCount, 2);
    EXPECT_EQ(settings_.block.showToolbar, 0);
    EXPECT_EQ(settings_.block.thumbSize, 120);
}

struct OddCase {
    const char* name;
    std::string lines;  // lines of section "Setting"
    std::function<void(const SettingsBlock&)> check;
};

class AppSettingsOdd : public AppSettingsTest, public ::testing::WithParamInterface<OddCase> {};

TEST_P(AppSettingsOdd, LoadsTheValueAsTheFileSaysIt) {
    WriteFile("config.ini", std::string("[Setting]\n") + GetParam().lines);
    settings_.load();
    GetParam().check(settings_.block);
}

INSTANTIATE_TEST_SUITE_P(
    Values, AppSettingsOdd,
    ::testing::Values(
        // Any text counts as on, "0" included; only a missing or empty value is off.
        OddCase{"ProxyAuthZero", "proxy_auth=0\n",
                [](const SettingsBlock& b) { EXPECT_TRUE(b.proxyAuth); }},
        OddCase{"ProxyAuthEmpty", "proxy_auth=\n",
                [](const SettingsBlock& b) { EXPECT_FALSE(b.proxyAuth); }},
        OddCase{"PortNotANumber", "license_port=abc\n",
                [](const SettingsBlock& b) { EXPECT_EQ(b.licensePort, 0); }},
        OddCase{"PortLeadingDigits", "license_port=8443x\n",
                [](const SettingsBlock& b) { EXPECT_EQ(b.licensePort, 8443); }},
        OddCase{"PortHuge", "license_port=99999999999999\n",
                [](const SettingsBlock& b) { EXPECT_EQ(b.licensePort, 2147483647); }},
        OddCase{"NegativeThumb", "thumb_size=-5\n",
                [](const SettingsBlock& b) { EXPECT_EQ(b.thumbSize, -5); }},
        OddCase{"ProxyTypeNamed", "proxy_type=1\nproxy_host=proxy.lan\nproxy_port=3128\n",
                [](const SettingsBlock& b) {
                    ProxyRecord r = b.proxyRecord();
                    EXPECT_EQ(r.proxyType, 1);
                    EXPECT_EQ(r.proxyHost, "proxy.lan");
                    EXPECT_EQ(r.proxyPort, "3128");
                }},
        OddCase{"DebugModeSelectsTheSecondHost", "debug_mode=1\n",
                [](const SettingsBlock& b) {
                    EXPECT_EQ(b.debugMode, 1);
                    EXPECT_STREQ(b.licenseHost, DefaultLicenseHost(1).c_str());
                }},
        OddCase{"HostSetInDebugMode", "debug_mode=2\nlicense_host=svc.local\n",
                [](const SettingsBlock& b) { EXPECT_STREQ(b.licenseHost, "svc.local"); }},
        OddCase{"ViewerPaths",
                "epub_viewer=/opt/v/e\ntsc_viewer=/opt/v/t\nepubx_viewer=/opt/v/x\n"
                "epubxf_viewer=/opt/v/f\nmcm_viewer=/opt/v/m\nxmdf_viewer=/opt/v/d\n"
                "last_label=Work\n",
                [](const SettingsBlock& b) {
                    EXPECT_STREQ(b.epubViewer, "/opt/v/e");
                    EXPECT_STREQ(b.tscViewer, "/opt/v/t");
                    EXPECT_STREQ(b.epubxViewer, "/opt/v/x");
                    EXPECT_STREQ(b.epubxfViewer, "/opt/v/f");
                    EXPECT_STREQ(b.mcmViewer, "/opt/v/m");
                    EXPECT_STREQ(b.xmdfViewer, "/opt/v/d");
                    EXPECT_STREQ(b.lastLabel, "Work");
                }},
        OddCase{"Limits",
                "update_interval=3600\nupdate_same_ver=1\nhttps_socket_s3=0\n"
                "division_download=4\nmax_data_num_get=7\nmax_data_num_set=8\n"
                "weblib_max_contents=9\nopen_activex=1\nshow_navipanes=1\nshow_fullscreen=0\n",
                [](const SettingsBlock& b) {
                    EXPECT_EQ(b.updateInterval, 3600);
                    EXPECT_EQ(b.updateSameVer, 1);
                    EXPECT_EQ(b.httpsSocketS3, 0);
                    EXPECT_EQ(b.divisionDownload, 4);
                    EXPECT_EQ(b.maxDataNumGet, 7);
                    EXPECT_EQ(b.maxDataNumSet, 8);
                    EXPECT_EQ(b.weblibMaxContents, 9);
                    EXPECT_EQ(b.openActivex, 1);
                    EXPECT_EQ(b.showNavipanes, 1);
                    EXPECT_EQ(b.showFullscreen, 0);
                }},
        // A value longer than its field is cut to the field, never past it.
        OddCase{"LongHostIsCut", "license_host=" + std::string(1500, 'h') + "\n",
                [](const SettingsBlock& b) {
                    EXPECT_EQ(std::strlen(b.licenseHost), 1023u);
                    EXPECT_EQ(b.licenseHost[1022], 'h');
                }},
        OddCase{"LongViewerPathIsCut", "epub_viewer=" + std::string(6000, 'p') + "\n",
                [](const SettingsBlock& b) {
                    EXPECT_EQ(std::strlen(b.epubViewer), 4095u);
                    EXPECT_EQ(b.epubxViewer[0], '\0');
                }},
        // The integer rule reads hexadecimal; the text rule's decimal conversion stops at "x".
        OddCase{"IntegerAndTextRules", "timeout=0x10\nthumb_size=0x10\n",
                [](const SettingsBlock& b) {
                    EXPECT_EQ(b.timeout, 16);
                    EXPECT_EQ(b.thumbSize, 0);
                }},
        OddCase{"EmptyIntegerTakesItsDefault", "timeout=\nretry_wait=\nthumb_size=\n",
                [](const SettingsBlock& b) {
                    EXPECT_EQ(b.timeout, 30);
                    EXPECT_EQ(b.retryWait, 3);
                    EXPECT_EQ(b.thumbSize, 0);
                }},
        // The first key of any case and the first section of the name win; quotes go.
        OddCase{"FirstKeyAndSectionWinAndLoseTheirQuotes",
                "THUMB_SIZE=\"90\"\nthumb_size=50\nproxy_host='p.lan'\n[setting]\ntimeout=7\n",
                [](const SettingsBlock& b) {
                    EXPECT_EQ(b.thumbSize, 90);
                    EXPECT_STREQ(b.proxyHost, "p.lan");
                    EXPECT_EQ(b.timeout, 30);
                }},
        // "é" is two bytes: 1022 ASCII bytes and then "é" would need 1024; the "é" goes whole.
        OddCase{"CutKeepsWholeCharacters", "last_label=" + std::string(1022, 'a') + "\xC3\xA9\n",
                [](const SettingsBlock& b) {
                    EXPECT_EQ(std::strlen(b.lastLabel), 1022u);
                    EXPECT_EQ(b.lastLabel[1021], 'a');
                }}),
    [](const ::testing::TestParamInfo<OddCase>& info) { return std::string(info.param.name); });

TEST_F(AppSettingsTest, SaveWritesTheListedKeysAndSealsThePassword) {
    WriteFile("config.ini", "; user comment\n[Setting]\nlicense_host=svc.local\ndebug_mode=0\n");
    settings_.load();
    SettingsBlock& b = settings_.block;
    b.proxyType = 1;
    SetSettingText(b.proxyHost, "proxy.lan");
    SetSettingText(b.proxyPort, "3128");
    b.proxyAuth = true;
    SetSettingText(b.proxyUserId, "alice");
    SetSettingText(b.proxyPassword, "p@ss word=1");
    settings_.save();

    std::map<std::string, std::string> keys = ConfigKeys();
    const std::map<std::string, std::string> expected = {
        {"license_host", "svc.local"}, {"debug_mode", "0"},
        {"thumb_size", "120"},         {"timeout", "30"},
        {"show_toolbar", "1"},         {"show_navipanes", "0"},
        {"show_fullscreen", "1"},      {"proxy_type", "1"},
        {"proxy_host", "proxy.lan"},   {"proxy_port", "3128"},
        {"proxy_auth", "1"},           {"proxy_auth_userid", "alice"},
        {"xmdf_viewer", ""},           {"division_download", "10"},
        {"retry_wait", "3"},           {"retry_count", "0"},
    };
    for (const auto& [key, value] : expected) {
        ASSERT_EQ(keys.count(key), 1u) << key;
        EXPECT_EQ(keys[key], value) << key;
    }
    // Nothing else is written; the password is a sealed value in Base64 on one line.
    EXPECT_EQ(keys.size(), expected.size() + 1);
    const std::string sealed = keys["proxy_auth_passwd"];
    EXPECT_EQ(sealed.find("p@ss"), std::string::npos);
    EXPECT_EQ(sealed.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(myCrypt::decrypt(Util::Base64Decode(sealed), BinaryData()), "p@ss word=1");
    EXPECT_EQ(ReadFile("config.ini").rfind("; user comment\n", 0), 0u);

    AppSettings again;
    again.path = settings_.path;
    again.load();
    EXPECT_EQ(again.block.proxyType, 1);
    EXPECT_TRUE(again.block.proxyAuth);
    EXPECT_STREQ(again.block.proxyUserId, "alice");
    EXPECT_STREQ(again.block.proxyPassword, "p@ss word=1");
    EXPECT_STREQ(again.block.licenseHost, "svc.local");
}

TEST_F(AppSettingsTest, SaveWithoutPasswordLeavesTheStoredOneAndWritesAuthOffAsEmpty) {
    WriteFile("config.ini", "[Setting]\nproxy_auth_passwd=kept-as-it-was\n");
    AppSettings fresh;
    fresh.path = settings_.path;  // not loaded: the password field is empty
    fresh.save();
    std::map<std::string, std::string> keys = ConfigKeys();
    EXPECT_EQ(keys["proxy_auth_passwd"], "kept-as-it-was");
    EXPECT_EQ(keys["proxy_auth"], "");
}

TEST_F(AppSettingsTest, PasswordWrittenInPlainTextFailsTheLoad) {
    for (const char* stored : {"hunter2", "aGVsbG8gd29ybGQ=", "AQICBQQAAAAA"}) {
        WriteFile("config.ini", std::string("[Setting]\nproxy_auth_passwd=") + stored + "\n");
        try {
            settings_.load();
            ADD_FAILURE() << "loaded " << stored;
        } catch (const std::exception& error) {
            // The error names what went wrong, never the value as written.
            EXPECT_EQ(std::string(error.what()).find(stored), std::string::npos) << error.what();
        }
    }
}

TEST_F(AppSettingsTest, DebugKeysTurnDebugModeOnInTheFileAndBeep) {
    WriteFile("config.ini", "[Setting]\nthumb_size=90\n");
    AppSettings::SetDebugKeysProbe([] { return true; });
    AppSettings::SetBeep([](uint32_t frequency, uint32_t milliseconds) {
        beeps_.emplace_back(frequency, milliseconds);
    });
    settings_.load();
    EXPECT_EQ(settings_.block.debugMode, 1);
    EXPECT_STREQ(settings_.block.licenseHost, DefaultLicenseHost(1).c_str());
    EXPECT_EQ(ConfigKeys()["debug_mode"], "1");
    ASSERT_EQ(beeps_.size(), 1u);
    EXPECT_EQ(beeps_[0], std::make_pair(100u, 100u));

    // The mode stays on in later runs without the keys.
    AppSettings::SetDebugKeysProbe([] { return false; });
    AppSettings later;
    later.path = settings_.path;
    later.load();
    EXPECT_EQ(later.block.debugMode, 1);
    EXPECT_EQ(later.block.thumbSize, 90);
    EXPECT_EQ(beeps_.size(), 2u);
}

TEST_F(AppSettingsTest, ViewerUpdateCheckDefaultsTo2000AndRoundTrips) {
    SYSTEMTIME first = settings_.getViewerUpdateCheck();
    EXPECT_EQ(first.wYear, 2000);
    EXPECT_EQ(first.wMonth, 1);
    EXPECT_EQ(first.wDay, 1);
    EXPECT_EQ(first.wHour, 0);
    EXPECT_EQ(first.wMinute, 0);
    EXPECT_EQ(first.wSecond, 0);

    SYSTEMTIME when{};
    when.wYear = 2024;
    when.wMonth = 5;
    when.wDay = 1;
    when.wHour = 13;
    when.wMinute = 2;
    when.wSecond = 3;
    when.wMilliseconds = 45;
    settings_.setViewerUpdateCheck(when);
    EXPECT_EQ(ConfigKeys()["tessary_viewer_update_check"], "20240501130203");
    SYSTEMTIME back = settings_.getViewerUpdateCheck();
    EXPECT_EQ(back.wYear, 2024);
    EXPECT_EQ(back.wMonth, 5);
    EXPECT_EQ(back.wDay, 1);
    EXPECT_EQ(back.wHour, 13);
    EXPECT_EQ(back.wMinute, 2);
    EXPECT_EQ(back.wSecond, 3);
    EXPECT_EQ(back.wMilliseconds, 0);
}

TEST_F(AppSettingsTest, PdfViewerTypeDefaultFollowsCustomIni) {
    EXPECT_EQ(settings_.getPdfViewerType(), 1);
    WriteFile("custom.ini", "[Custom]\ndefault_pdf_viewer=2\n");
    EXPECT_EQ(settings_.getPdfViewerType(), 2);
    WriteFile("custom.ini", "[Custom]\ndefault_pdf_viewer=3\n");
    EXPECT_EQ(settings_.getPdfViewerType(), 1);
    WriteFile("config.ini", "[Setting]\npdf_viewer_type=3\n");
    EXPECT_EQ(settings_.getPdfViewerType(), 3);
}

// Another program that may write config.ini holds the readers' lock exclusively (a script that
// rewrites it in place and hangs, say) while the settings load. The load waits for the file
// once, not once for every setting, and gives every setting its default. A later save writes
// only what the program set since: every other setting keeps the value the file holds, whether
// the lock is still held at the save or was let go before.
TEST_F(AppSettingsTest, ALoadWaitsForAHeldFileOnceAndSavesNoDefaultOverAValueItCouldNotRead) {
    const std::string stored =
        "[Setting]\nthumb_size=200\nproxy_type=1\nproxy_host=proxy.lan\nretry_count=5\n"
        "timeout=60\n";
    constexpr std::chrono::milliseconds kBound(300);
    const shelftest::ShortProfileWaits shortWaits(kBound);
    for (const bool heldAtSave : {false, true}) {
        SCOPED_TRACE(heldAtSave ? "the lock still held at the save" : "the lock let go first");
        WriteFile("config.ini", stored);
        platform::UniqueFd held(::open(settings_.path.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(held);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(held.Get(), F_OFD_SETLK, &whole), 0);

        AppSettings settings;
        settings.path = settings_.path;
        const auto start = std::chrono::steady_clock::now();
        settings.load();
        // One wait of the bound; one for each of the 31 settings would be 31 of them.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5 * kBound);
        EXPECT_EQ(settings.block.thumbSize, 120);
        EXPECT_EQ(settings.block.proxyType, 2);
        EXPECT_STREQ(settings.block.proxyHost, "");
        EXPECT_EQ(settings.block.retryCount, 0);
        EXPECT_EQ(settings.block.timeout, 30);

        if (!heldAtSave) held.Reset();
        SetSettingText(settings.block.proxyUserId, "alice");
        settings.block.retryWait = 9;
        settings.save();
        held.Reset();
        EXPECT_EQ(ReadFile("config.ini"), stored + "proxy_auth_userid=alice\nretry_wait=9\n");

        // A load that reads the file takes its values, and its save writes them all again.
        settings.load();
        EXPECT_EQ(settings.block.thumbSize, 200);
        EXPECT_EQ(settings.block.retryWait, 9);
        settings.save();
        EXPECT_EQ(ConfigKeys().size(), 14u);
        EXPECT_EQ(ConfigKeys()["proxy_host"], "proxy.lan");
    }
}

// Runs the shipped settings-lock script with a command, as another program changes config.ini:
// its exit code.
int RunSettingsLock(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"/bin/sh",
                                 std::string(SHELF_SOURCE_DIR) + "/scripts/settings-lock"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::string ignored;
    return shelftest::RunAndCapture(all, ignored);
}

// The application loads its settings; another program then changes two of them, adds one the
// file lacked and removes one, through the shipped settings-lock and sed -i; then the
// application takes the proxy credentials the user entered and saves. The save writes what the
// application changed, and the settings the file lacked at the load; nothing of the other
// program's change goes back.
TEST_F(AppSettingsTest, ASaveKeepsAnotherProgramsChangeMadeSinceTheLoad) {
    WriteFile("config.ini",
              "[Setting]\nthumb_size=200\ntimeout=60\nshow_toolbar=1\nshow_navipanes=1\n"
              "show_fullscreen=1\nproxy_type=1\nproxy_host=proxy.lan\nproxy_port=3128\n"
              "retry_wait=3\nretry_count=5\n");
    settings_.load();
    const std::string file = settings_.path;
    ASSERT_EQ(RunSettingsLock({file, "sed", "-i", "-e", "s/^retry_count=.*/retry_count=9/", "-e",
                               "s/^timeout=.*/timeout=77/", "-e", "/^show_navipanes=/d", "-e",
                               "$a division_download=25", file}),
              0);

    SettingsBlock& b = settings_.block;
    b.proxyAuth = true;
    SetSettingText(b.proxyUserId, "alice");
    SetSettingText(b.proxyPassword, "secret");
    settings_.save();

    std::map<std::string, std::string> keys = ConfigKeys();
    EXPECT_EQ(keys["retry_count"], "9");
    EXPECT_EQ(keys["timeout"], "77");
    EXPECT_EQ(keys["division_download"], "25") << "added by the other program";
    EXPECT_EQ(keys.count("show_navipanes"), 0u) << "removed by the other program";
    EXPECT_EQ(keys["proxy_auth"], "1");
    EXPECT_EQ(keys["proxy_auth_userid"], "alice");
    EXPECT_EQ(keys.count("xmdf_viewer"), 1u) << "lacked at the load";
    EXPECT_EQ(keys["thumb_size"], "200");
    AppSettings again;
    again.path = file;
    again.load();
    EXPECT_STREQ(again.block.proxyPassword, "secret");
    EXPECT_EQ(again.block.retryCount, 9);
    EXPECT_EQ(again.block.timeout, 77);
}

// Two hosts load the one config.ini, each changes settings of its own, and both save, one after
// the other: the file holds the changes of both.
TEST_F(AppSettingsTest, TwoHostsWithOneFileLoseNothingOfEachOthers) {
    WriteFile("config.ini", "[Setting]\ntimeout=60\nretry_count=5\nproxy_type=2\n");
    AppSettings first;
    AppSettings second;
    first.path = second.path = settings_.path;
    first.load();
    second.load();
    first.block.timeout = 90;
    first.block.retryCount = 2;
    second.block.proxyType = 1;
    SetSettingText(second.block.proxyHost, "proxy.lan");
    first.save();
    second.save();

    std::map<std::string, std::string> keys = ConfigKeys();
    EXPECT_EQ(keys["timeout"], "90");
    EXPECT_EQ(keys["retry_count"], "2");
    EXPECT_EQ(keys["proxy_type"], "1");
    EXPECT_EQ(keys["proxy_host"], "proxy.lan");
}

// A write that config.ini does not take is reported, with the file and the setting, and not
// passed off as done.
TEST_F(AppSettingsTest, WriteThatFailsIsReportedWithTheFileAndTheSetting) {
    AppSettings settings;
    settings.path = (folder_ / "missing-folder" / "config.ini").string();
    struct Write {
        const char* name;
        std::function<void()> run;
        const char* setting;
    };
    const Write writes[] = {
        {"save", [&] { settings.save(); }, "thumb_size"},
        {"update check",
         [&] {
             settings.setViewerUpdateCheck(SYSTEMTIME{2024, 5, 5, 3, 1, 2, 3, 0});
         },
         "tessary_viewer_update_check"},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(w.name);
        try {
            w.run();
            ADD_FAILURE() << "no error";
        } catch (const VorlaneException& error) {
            EXPECT_EQ(error.code, 0xE100FFF1u);
            EXPECT_EQ(error.systemError, ENOENT);
            const std::string text = error.what();
            EXPECT_NE(text.find(settings.path), std::string::npos) << text;
            EXPECT_NE(text.find(w.setting), std::string::npos) << text;
        }
    }
    EXPECT_FALSE(fs::exists(folder_ / "missing-folder"));
}

// A write that another program's lock held up for the whole wait says so, beside the file and
// the setting (the system's own text for the error number speaks of a connection); config.ini
// stays as it was.
TEST_F(AppSettingsTest, AWriteHeldUpByAnotherProgramsLockSaysSo) {
    WriteFile("config.ini", "[Setting]\nthumb_size=90\n");
    const shelftest::ShortProfileWaits shortWaits(std::chrono::milliseconds(200));
    // Held through a descriptor of its own, as another program holds it.
    const platform::UniqueFd held(::open(settings_.path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
    try {
        settings_.save();
        ADD_FAILURE() << "no error";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.systemError, ETIMEDOUT);
        const std::string text = error.what();
        EXPECT_NE(text.find(settings_.path), std::string::npos) << text;
        EXPECT_NE(text.find("thumb_size"), std::string::npos) << text;
        EXPECT_NE(text.find("lock was held by another program"), std::string::npos) << text;
    }
    EXPECT_EQ(ReadFile("config.ini"), "[Setting]\nthumb_size=90\n");
}

}  // namespace
