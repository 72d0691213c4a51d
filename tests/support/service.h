// Test support: real peers for network tests. ServicePeer runs the service stand-in
// (tests/fixtures/service.py) over HTTPS or HTTP on 127.0.0.1, ProxyPeer runs tinyproxy with
// basic authentication on a free loopback port. Both are stopped by their process id when the
// object goes, and both die with the test program. Header-only: include it from any test or
// benchmark that is compiled with SHELF_SOURCE_DIR defined. See tests/fixtures/README.md.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef BOOST_BIND_GLOBAL_PLACEHOLDERS
#define BOOST_BIND_GLOBAL_PLACEHOLDERS  // quiets a notice of the JSON parser's headers
#endif
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/env.h"

#ifndef SHELF_SOURCE_DIR
#error "tests/support/service.h needs SHELF_SOURCE_DIR (the top of the source tree)"
#endif

namespace shelftest {

inline std::string FixturesDir() {
    return std::string(SHELF_SOURCE_DIR) + "/tests/fixtures";
}

// The Python that runs the stand-in: $SHELF_PYTHON, else Debian's /usr/bin/python3, else the
// first python3 on the PATH.
inline std::string PythonProgram() {
    const char* chosen = std::getenv("SHELF_PYTHON");
    if (chosen != nullptr && *chosen != '\0') return chosen;
    if (access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    return "python3";
}

// ---------------------------------------------------------------------------------------------
// Small helpers

// A private folder (mode 0700) under $TMPDIR or /tmp, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "shelftest") {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder from " + pattern);
        }
        path_ = buffer.data();
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes the whole file under a temporary name first, so that a reader never sees half of it.
inline void WriteFileText(const std::string& path, const std::string& text) {
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("cannot write " + temp);
    }
    std::filesystem::rename(temp, path);
}

inline std::string Base64Encode(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v =
            (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (i + 1 == bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += "=";
    }
    return out;
}

inline std::string Base64Decode(const std::string& text) {
    std::string out;
    uint32_t value = 0;
    int bits = 0;
    for (char c : text) {
        int d;
        if (c >= 'A' && c <= 'Z')
            d = c - 'A';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            d = c - '0' + 52;
        else if (c == '+')
            d = 62;
        else if (c == '/')
            d = 63;
        else
            continue;
        value = (value << 6) | uint32_t(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((value >> bits) & 0xFF);
        }
    }
    return out;
}

// A JSON string literal of UTF-8 text.
inline std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

// The body that a reply with `generate` sends: byte i is (7j + (j >> 12) + seed) & 0xFF with
// j = i mod 2^20.
inline std::string GeneratedBody(uint64_t size, int seed) {
    std::string out(size, '\0');
    for (uint64_t i = 0; i < size; ++i) {
        uint64_t j = i & ((1u << 20) - 1);
        out[i] = char((7 * j + (j >> 12) + uint64_t(seed)) & 0xFF);
    }
    return out;
}

// A port on 127.0.0.1 that was free a moment ago.
inline int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    if (port <= 0) throw std::runtime_error("no free loopback port");
    return port;
}

inline bool CanConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// A child program that gets SIGKILL when the test program ends, and SIGTERM (then SIGKILL)
// when the object goes. Its output goes to `logPath`.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const std::vector<std::string>& args, const std::string& logPath) {
        Start(args, logPath);
    }
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Start(const std::vector<std::string>& args, const std::string& logPath) {
        Stop();
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t parent = getpid();
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log < 0) throw std::runtime_error("cannot open " + logPath);
        pid_t pid = fork();
        if (pid < 0) {
            close(log);
            throw std::runtime_error("fork() failed");
        }
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            int null = open("/dev/null", O_RDONLY);
            if (null >= 0) dup2(null, STDIN_FILENO);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(log);
        pid_ = pid;
    }

    // True while the child runs; false once it has ended (and was reaped).
    bool Running() {
        if (pid_ <= 0) return false;
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return false;
        }
        return r == 0;
    }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {  // up to 5 seconds
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// ---------------------------------------------------------------------------------------------
// Scenarios: what the service stand-in answers

// How the stand-in ends a TLS connection that it closes itself.
enum class TlsEnd {
    Default,      // close_notify after a whole reply; none after truncate or drop
    CloseNotify,  // close_notify, also after a cut reply
    Bare,         // the connection just goes, also after a whole reply
};

// One reply of the service stand-in.
struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;           // sent as it is (any bytes)
    bool zlib = false;          // body compressed in the zlib format before it is sent
    bool noLength = false;      // no Content-Length: the connection closes after the body
    double delay = 0;           // seconds before the status line
    double bodyDelay = 0;       // seconds between the header lines and the body
    std::string bodyGate;       // the body waits until this file exists (at most 120 s) ...
    int64_t gateAfter = 0;      // ... after its first this many bytes
    bool drop = false;          // close the connection without any reply
    double readDelay = 0;       // seconds before the request's body is read
    int64_t truncate = -1;      // >= 0: announce the whole body (unless noLength), send this
                                // many bytes, hang up
    TlsEnd tlsEnd{};            // how TLS ends when the stand-in closes the connection
    bool echo = false;          // the body is the request's body
    uint64_t generateSize = 0;  // > 0: a generated body of this many bytes (GeneratedBody)
    int seed = 0;
    std::string sqlDatabase;  // after the request is recorded and before the reply, this
    std::string sqlScript;    // SQL script runs on this SQLite database file

    static Reply Status(int code) {
        Reply r;
        r.status = code;
        return r;
    }
    static Reply Text(const std::string& text, int code = 200) {
        Reply r = Status(code);
        r.body = text;
        return r;
    }
    Reply& Header(const std::string& name, const std::string& value) {
        headers.emplace_back(name, value);
        return *this;
    }
    // Before it answers, the stand-in runs `script` on the SQLite database at `database`, as
    // another program would while the request is in flight.
    Reply& RunSqlFirst(const std::string& database, const std::string& script) {
        sqlDatabase = database;
        sqlScript = script;
        return *this;
    }

    std::string Json() const {
        std::ostringstream out;
        out << "{\"status\": " << status << ", \"headers\": [";
        for (size_t i = 0; i < headers.size(); ++i) {
            out << (i ? ", " : "") << "[" << JsonQuote(headers[i].first) << ", "
                << JsonQuote(headers[i].second) << "]";
        }
        out << "], \"body_base64\": " << JsonQuote(Base64Encode(body));
        if (zlib) out << ", \"zlib\": true";
        if (noLength) out << ", \"length\": \"none\"";
        if (delay > 0) out << ", \"delay\": " << delay;
        if (bodyDelay > 0) out << ", \"body_delay\": " << bodyDelay;
        if (!bodyGate.empty()) out << ", \"body_gate\": " << JsonQuote(bodyGate);
        if (gateAfter > 0) out << ", \"gate_after\": " << gateAfter;
        if (drop) out << ", \"drop\": true";
        if (readDelay > 0) out << ", \"read_delay\": " << readDelay;
        if (truncate >= 0) out << ", \"truncate\": " << truncate;
        if (tlsEnd != TlsEnd::Default) {
            out << ", \"tls_end\": " << (tlsEnd == TlsEnd::Bare ? "\"bare\"" : "\"close_notify\"");
        }
        if (echo) out << ", \"echo\": true";
        if (!sqlScript.empty()) {
            out << ", \"sql\": {\"database\": " << JsonQuote(sqlDatabase)
                << ", \"script\": " << JsonQuote(sqlScript) << "}";
        }
        if (generateSize > 0) {
            out << ", \"generate\": {\"size\": " << generateSize << ", \"seed\": " << seed << "}";
        }
        out << "}";
        return out.str();
    }
};

// Routes of the stand-in: a key is "/path" (any method) or "METHOD /path"; the query is not
// part of the key. The replies of a route are given in order, the last one repeating.
// Requests that no route takes get the default reply (404 when none is set).
class Scenario {
public:
    Scenario& Route(const std::string& key, std::vector<Reply> replies) {
        routes_.emplace_back(key, std::move(replies));
        return *this;
    }
    Scenario& Route(const std::string& key, const Reply& reply) {
        return Route(key, std::vector<Reply>{reply});
    }
    Scenario& Default(const Reply& reply) {
        default_ = reply;
        return *this;
    }
    std::string Json() const {
        std::ostringstream out;
        out << "{\"routes\": {";
        for (size_t i = 0; i < routes_.size(); ++i) {
            out << (i ? ", " : "") << JsonQuote(routes_[i].first) << ": [";
            for (size_t j = 0; j < routes_[i].second.size(); ++j) {
                out << (j ? ", " : "") << routes_[i].second[j].Json();
            }
            out << "]";
        }
        out << "}";
        if (default_) out << ", \"default\": " << default_->Json();
        out << "}";
        return out.str();
    }

private:
    std::vector<std::pair<std::string, std::vector<Reply>>> routes_;
    std::optional<Reply> default_;
};

// One request as the stand-in received it.
struct RecordedRequest {
    std::string method;
    std::string path;  // as sent: path and query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool chunked = false;

    // The first value of a header, the name compared without case; empty when absent.
    std::string Header(const std::string& name) const {
        for (const auto& [n, v] : headers) {
            if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
        }
        return std::string();
    }
    bool HasHeader(const std::string& name) const {
        for (const auto& h : headers) {
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
        }
        return false;
    }
};

// ---------------------------------------------------------------------------------------------
// The peers

// The service stand-in, running until the object goes.
class ServicePeer {
public:
    struct Options {
        bool tls = true;
        // The names that the server certificate is made out for.
        std::string certNames = "IP:127.0.0.1,DNS:localhost";
    };

    ServicePeer() : ServicePeer(Options()) {}
    explicit ServicePeer(const Options& options) : dir_("shelfservice") {
        std::vector<std::string> args = {PythonProgram(), FixturesDir() + "/service.py", "--dir",
                                         dir_.Path()};
        if (!options.tls)
            args.push_back("--http");
        else {
            args.push_back("--cert-names");
            args.push_back(options.certNames);
        }
        std::string ready = dir_.File("ready.json");
        process_.Start(args, dir_.File("service.log"));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(ready)) {
            if (!process_.Running() || std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the service stand-in did not start: " +
                                         ReadFileText(dir_.File("service.log")));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        boost::property_tree::ptree tree;
        std::istringstream in(ReadFileText(ready));
        boost::property_tree::read_json(in, tree);
        port_ = tree.get<int>("port");
        scheme_ = tree.get<std::string>("scheme");
        ca_ = tree.get<std::string>("ca", "");
    }
    ServicePeer(const ServicePeer&) = delete;
    ServicePeer& operator=(const ServicePeer&) = delete;

    int Port() const { return port_; }
    const std::string& Scheme() const { return scheme_; }
    // The URL of a path on this service, such as Url("/Tessary/GetVersion").
    std::string Url(const std::string& path = "/") const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The PEM file of the certificate authority that signed the service's certificate (empty
    // for plain HTTP); point SSL_CERT_FILE at it to trust the service.
    const std::string& CaFile() const { return ca_; }
    const std::string& Dir() const { return dir_.Path(); }
    pid_t Pid() const { return process_.Pid(); }

    // Replaces the scenario; the next request is answered from it, its routes from the start.
    void SetScenario(const Scenario& scenario) { SetScenarioJson(scenario.Json()); }
    void SetScenarioJson(const std::string& json) {
        // A generation number makes every new scenario differ from the one before, so that its
        // routes start from their first reply even when the text repeats.
        std::string text = json;
        size_t brace = text.find('{');
        if (brace == std::string::npos) throw std::runtime_error("a scenario is a JSON object");
        size_t next = text.find_first_not_of(" \t\r\n", brace + 1);
        bool empty = next != std::string::npos && text[next] == '}';
        text.insert(brace + 1,
                    "\"generation\": " + std::to_string(++generation_) + (empty ? "" : ", "));
        WriteFileText(dir_.File("scenario.json"), text);
    }

    // Every request received so far, in order.
    std::vector<RecordedRequest> Requests() const {
        std::vector<RecordedRequest> out;
        std::istringstream lines(ReadFileText(dir_.File("requests.jsonl")));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty()) continue;
            boost::property_tree::ptree tree;
            std::istringstream in(line);
            boost::property_tree::read_json(in, tree);
            RecordedRequest request;
            request.method = tree.get<std::string>("method");
            request.path = tree.get<std::string>("path");
            for (const auto& header : tree.get_child("headers")) {
                auto it = header.second.begin();
                std::string name = it->second.data();
                ++it;
                request.headers.emplace_back(name, it->second.data());
            }
            request.body = Base64Decode(tree.get<std::string>("body_base64"));
            request.chunked = tree.get<bool>("chunked");
            out.push_back(std::move(request));
        }
        return out;
    }
    void ClearRequests() { WriteFileText(dir_.File("requests.jsonl"), ""); }

private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
    std::string scheme_;
    std::string ca_;
    uint64_t generation_ = 0;
};

// The HTTPS stand-in of a whole test suite, trusted through SSL_CERT_FILE for as long as it
// runs: a fixture makes one in SetUpTestSuite and deletes it in TearDownTestSuite.
class TrustedServicePeer : public ServicePeer {
private:
    ScopedEnv trust_{"SSL_CERT_FILE", CaFile()};
};

// tinyproxy on a free loopback port, asking for basic authentication when a user is given.
// When the tests run as root, it drops to the user nobody.
class ProxyPeer {
public:
    struct Options {
        std::string user;  // empty: no authentication
        std::string password;
    };

    ProxyPeer() : ProxyPeer(Options()) {}
    explicit ProxyPeer(const Options& options) : dir_("shelfproxy") {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = FreeLoopbackPort();
            std::ostringstream conf;
            conf << "Port " << port_ << "\n"
                 << "Listen 127.0.0.1\n"
                 << "Timeout 60\n"
                 << "MaxClients 50\n"
                 << "Allow 127.0.0.1\n"
                 << "LogLevel Info\n"
                 << "DisableViaHeader Yes\n";
            if (!options.user.empty()) {
                conf << "BasicAuth " << options.user << " " << options.password << "\n";
            }
            if (geteuid() == 0) conf << "User nobody\nGroup nogroup\n";
            WriteFileText(dir_.File("tinyproxy.conf"), conf.str());
            chmod(dir_.Path().c_str(), 0755);
            chmod(dir_.File("tinyproxy.conf").c_str(), 0644);
            process_.Start({"tinyproxy", "-d", "-c", dir_.File("tinyproxy.conf")},
                           dir_.File("tinyproxy.log"));
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (process_.Running() && std::chrono::steady_clock::now() < deadline) {
                if (CanConnect(port_)) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            process_.Stop();
        }
        throw std::runtime_error("tinyproxy did not start: " + LogText());
    }
    ProxyPeer(const ProxyPeer&) = delete;
    ProxyPeer& operator=(const ProxyPeer&) = delete;

    int Port() const { return port_; }
    // "127.0.0.1:port", the form a proxy setting takes.
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Url() const { return "http://" + Address(); }
    std::string LogText() const { return ReadFileText(dir_.File("tinyproxy.log")); }
    pid_t Pid() const { return process_.Pid(); }

private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
};

}  // namespace shelftest
