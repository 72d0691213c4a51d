// What the tests of the exported functions share: a deployment tree in a temporary folder
// (BASE/app/lib/ holds a copy of libshelfcore.so and the archiver link, BASE/app/bin/ the test
// host, BASE/config/ and BASE/contents/ the data), a user's own folders inside it, the scripted
// answers of the user interface, encrypted request files, and runs of the test host as a child
// process with that environment.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/SQLiteLib.h"
#include "foundation/binary_data.h"
#include "foundation/crypt.h"
#include "platform/ui_script.h"
#include "tests/support/service.h"
#include "tests/support/service_replies.h"

extern char** environ;

namespace hosttest {

namespace fs = std::filesystem;

inline constexpr const char* kBuiltInKey = "5D0C7A19E2B4F80a6C3E91D7B25A4F08";
inline const std::string kDownloadPath = "/download/viewer";

// What a run of a program gave: its exit code (-1 when it had to be killed) and its output.
struct RunResult {
    int exitCode = -1;
    std::string output;

    // The output lines that begin with `prefix` followed by a blank, without that start.
    std::vector<std::string> Values(const std::string& prefix) const {
        std::vector<std::string> values;
        size_t start = 0;
        while (start < output.size()) {
            size_t end = output.find('\n', start);
            if (end == std::string::npos) end = output.size();
            const std::string line = output.substr(start, end - start);
            if (line.compare(0, prefix.size() + 1, prefix + " ") == 0) {
                values.push_back(line.substr(prefix.size() + 1));
            }
            start = end + 1;
        }
        return values;
    }
};

// Runs a program from an argument list with `environment` as its whole environment, collecting
// its standard output (standard error stays the test's). A program still running after
// `limit` is killed: every run is bounded.
inline RunResult RunProgram(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& environment,
                            std::chrono::seconds limit = std::chrono::seconds(180)) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
    std::vector<char*> env;
    for (const std::string& e : envText) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!killed) {
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return result;
}

inline std::string ReadText(const std::string& path) {
    return shelftest::ReadFileText(path);
}

inline void WriteText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    shelftest::WriteFileText(path, text);
}

// Every file below a folder (relative paths, sorted); none for a missing folder.
inline std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    if (!fs::exists(folder, error)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file() || entry.is_symlink()) {
            files.push_back(fs::relative(entry.path(), folder).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline BinaryData Cipher(const BinaryData& data, const std::string& keyText, bool encrypt) {
    const BinaryData key = Util::HexDecode(keyText);
    AES_CBC cipher(key, key);
    return encrypt ? cipher.Encrypt(data) : cipher.Decrypt(data);
}

// The text of a request file.
inline std::string RequestXml(const std::optional<std::string>& type,
                              const std::string& responsePath) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Request>\n";
    if (type) xml += "  " + shelftest::XmlElement("Type", *type) + "\n";
    xml += "  <DownloadID></DownloadID>\n";
    xml += "  " + shelftest::XmlElement("ResponseXmlFilePath", responsePath) + "\n</Request>\n";
    return xml;
}

// The exact response text for a status.
inline std::string ResponseXml(int status, const std::string& description) {
    return "<?xml version=\"1.0\" ?>\n<EncryptedContents version=\"0.1\">\n  <Status>" +
           std::to_string(status) + "</Status>\n  <StatusDescription>" + description +
           "</StatusDescription>\n</EncryptedContents>\n";
}

// One record of the user interface's transcript: kind, caption, text, answer, ...
using TranscriptRecord = std::vector<std::string>;

class HostTree {
public:
    HostTree() : dir_("shelfhost-test") {
        root_ = dir_.Path();
        fs::create_directories(LibDir());
        fs::create_directories(BinDir());
        fs::create_directories(root_ + "/home/cfg");
        fs::create_directories(root_ + "/home/data");
        fs::create_directories(TempDir());
        // A second name of the built file where the file system allows it (no test changes
        // the library), else a copy: either way the library's own folder is the tree's.
        std::error_code linked;
        fs::create_hard_link(SHELF_CORE_LIBRARY, Library(), linked);
        if (linked) fs::copy_file(SHELF_CORE_LIBRARY, Library());
        fs::create_symlink("/usr/bin/7za", LibDir() + "/7za");
        fs::copy_file(SHELF_EXPORT_HOST, Host());
        WriteText(Script(), "");
    }

    const std::string& Root() const { return root_; }
    std::string LibDir() const { return root_ + "/app/lib"; }
    std::string BinDir() const { return root_ + "/app/bin"; }
    std::string Library() const { return LibDir() + "/libshelfcore.so"; }
    std::string Host() const { return BinDir() + "/export_host"; }
    std::string ConfigIni() const { return root_ + "/config/config.ini"; }
    std::string CustomIni() const { return LibDir() + "/custom.ini"; }
    std::string LibraryDb() const { return root_ + "/contents/contents"; }
    std::string ConfigHome() const { return root_ + "/home/cfg"; }
    std::string ViewerIni() const { return ConfigHome() + "/tessary/epubviewer.ini"; }
    std::string InstallerArgs() const { return ConfigHome() + "/installer-args"; }
    std::string TempDir() const { return root_ + "/tmp"; }
    std::string LogDir() const { return BinDir() + "/_WARNINGLOG"; }
    std::string Script() const { return root_ + "/ui-script"; }
    std::string Transcript() const { return root_ + "/ui-transcript"; }
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

    // config.ini for the service stand-in (direct connection, a short time-out unless one is
    // given), followed by further lines of section "Setting".
    void UseService(const shelftest::ServicePeer& service, const std::string& extra = "",
                    int timeoutSeconds = 10) {
        UseHost("127.0.0.1:" + std::to_string(service.Port()), extra, timeoutSeconds);
        caFile_ = service.CaFile();
    }
    void UseHost(const std::string& host, const std::string& extra = "", int timeoutSeconds = 10) {
        WriteText(ConfigIni(), "[Setting]\nlicense_host=" + host +
                                   "\nlicense_port=443\nproxy_type=0\ntimeout=" +
                                   std::to_string(timeoutSeconds) + "\n" + extra);
    }

    void SetScript(const std::vector<std::string>& answers) {
        std::string text;
        for (const std::string& a : answers) text += a + "\n";
        WriteText(Script(), text);
    }

    std::vector<TranscriptRecord> TranscriptRecords() const {
        std::vector<TranscriptRecord> records;
        const std::string text = ReadText(Transcript());
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) {
                records.push_back(platform::ui::SplitScriptLine(text.substr(start, end - start)));
            }
            start = end + 1;
        }
        return records;
    }
    std::vector<TranscriptRecord> RecordsOfKind(const std::string& kind) const {
        std::vector<TranscriptRecord> chosen;
        for (const TranscriptRecord& r : TranscriptRecords()) {
            if (!r.empty() && r[0] == kind) chosen.push_back(r);
        }
        return chosen;
    }

    // The viewer as its installer leaves it: program file and ini file.
    void PutViewer(const std::string& version) {
        const std::string root = ConfigHome() + "/viewer";
        WriteText(root + "/electron/tessary-viewer", "#!/bin/sh\nexit 0\n");
        WriteText(ViewerIni(), "[App]\nVersion=" + version + "\nRootPath=" + root + "\n");
    }

    // An encrypted request file; the response goes to Path("response.xml").
    std::string WriteRequest(const std::optional<std::string>& type,
                             const std::string& key = kBuiltInKey) {
        return WriteRequestText(RequestXml(type, ResponsePath()), key);
    }
    std::string WriteRequestText(const std::string& xml, const std::string& key = kBuiltInKey) {
        const std::string path = Path("request.bin");
        const BinaryData encrypted = Cipher(BinaryData(xml), key, true);
        WriteText(path, encrypted.ToString());
        return path;
    }
    std::string ResponsePath() const { return Path("response.xml"); }
    bool HasResponse() const { return fs::exists(ResponsePath()); }
    std::string Response(const std::string& key = kBuiltInKey) const {
        return Cipher(BinaryData(ReadText(ResponsePath())), key, false).ToString();
    }

    // The environment of the test host: the tree's own folders, the scripted answers, the
    // stand-in's authority, English texts, no proxy.
    std::map<std::string, std::string> Environment() const {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const size_t eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
              "all_proxy", "ALL_PROXY", "DISPLAY", "LC_ALL", "LC_MESSAGES", "SHELF_ACP"}) {
            env.erase(name);
        }
        env["LANG"] = "C.UTF-8";
        env["HOME"] = root_ + "/home";
        env["XDG_CONFIG_HOME"] = ConfigHome();
        env["XDG_DATA_HOME"] = root_ + "/home/data";
        env["TMPDIR"] = TempDir();
        env["SHELF_UI_SCRIPT"] = Script();
        env["SHELF_UI_TRANSCRIPT"] = Transcript();
        if (!caFile_.empty()) env["SSL_CERT_FILE"] = caFile_;
        for (const auto& [name, value] : extraEnv_) env[name] = value;
        return env;
    }
    void SetEnv(const std::string& name, const std::string& value) { extraEnv_[name] = value; }

    // Runs the test host over the steps (see export_host.cpp).
    RunResult Run(const std::vector<std::string>& steps) const {
        std::vector<std::string> argv = {Host(), Library()};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return RunProgram(argv, Environment());
    }

    // Runs the test host in the background; its result comes when it ends. With the steps
    // "touch" and "await" a test changes things between two calls of one host process.
    std::future<RunResult> RunInBackground(const std::vector<std::string>& steps) const {
        return std::async(std::launch::async, [this, steps] { return Run(steps); });
    }

    // Runs the library's start-up once (it creates the databases), then runs statements on the
    // library database.
    void SeedLibrary(const std::vector<std::string>& statements) {
        if (!fs::exists(LibraryDb())) {
            const RunResult started = Run({});
            if (started.exitCode != 0) throw std::runtime_error("start-up run failed");
        }
        CSQLiteLib db;
        db.openDB(LibraryDb());
        for (const std::string& sql : statements) db.execSQL(sql);
    }
    // The rows of a query, each row's values joined by "|".
    std::vector<std::string> Query(const std::string& sql) const {
        CSQLiteLib db;
        db.openDB(LibraryDb());
        SQLiteTable table = db.getTable(sql);
        std::vector<std::string> rows;
        for (int r = 1; r <= table.rows(); ++r) {
            std::string row;
            for (int c = 0; c < table.columns(); ++c) {
                if (c > 0) row += "|";
                row += table.value(r, c);
            }
            rows.push_back(row);
        }
        return rows;
    }

private:
    shelftest::TempDir dir_;
    std::string root_;
    std::string caFile_;
    std::map<std::string, std::string> extraEnv_;
};

// Waits until a file exists, polling for at most `limit`; false when it never came.
inline bool WaitForFile(const std::string& path,
                        std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The version reply of the service for `version`, with the stand-in's installer address.
inline shelftest::Reply VersionOk(const shelftest::ServicePeer& service, const std::string& version,
                                  const std::optional<std::string>& force = std::nullopt) {
    return shelftest::VersionReply(40000, "OK", version, "https://example.invalid/refer",
                                   service.Url(kDownloadPath), force);
}

// The requests to one path (the query left out).
inline std::vector<shelftest::RecordedRequest> RequestsTo(const shelftest::ServicePeer& service,
                                                          const std::string& path) {
    std::vector<shelftest::RecordedRequest> chosen;
    for (const shelftest::RecordedRequest& r : service.Requests()) {
        if (r.path.substr(0, r.path.find('?')) == path) chosen.push_back(r);
    }
    return chosen;
}

// The text that TS_GetErrorMessage handed out in an "error hex=..." line of the test host.
inline std::string ErrorBytes(const std::string& value) {
    const size_t start = value.find("hex=") + 4;
    const size_t end = value.find(' ', start);
    const std::string hex = value.substr(start, end - start);
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// The error text as a whole (the bytes up to the first zero byte).
inline std::string ErrorText(const std::string& value) {
    const std::string bytes = ErrorBytes(value);
    return bytes.substr(0, bytes.find('\0'));
}

}  // namespace hosttest
