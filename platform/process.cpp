// Starting programs and waiting for them: argument lists split by the Windows command-line
// rules, children started with a handle of their own (platform/spawn.h), never through a shell.
#include "platform/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/child_reaper.h"
#include "platform/paths.h"
#include "platform/pidfd.h"
#include "platform/spawn.h"
#include "platform/unique_fd.h"

namespace platform {

// Walks the text once; inArgument, not a non-empty `current`, decides each push, so `a "" b` gives
// three arguments, the middle one empty. An unclosed quote runs to the end of the text.
std::vector<std::string> SplitCommandLine(const std::string& text) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool inQuotes = false;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (!inQuotes && (c == ' ' || c == '\t')) {
            if (inArgument) {
                arguments.push_back(current);
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        inArgument = true;
        // A run of backslashes is taken whole because its meaning depends on what follows: three
        // and a quote give one backslash and a literal quote (3 / 2 = 1, remainder 1); four and a
        // quote give two, and the next pass reads the quote.
        if (c == '\\') {
            size_t end = i;
            while (end < n && text[end] == '\\') ++end;
            const size_t count = end - i;
            if (end < n && text[end] == '"') {
                current.append(count / 2, '\\');
                if (count % 2 == 1) {
                    current += '"';
                    i = end + 1;
                } else {
                    i = end;  // the quote opens or closes a quoted part
                }
            } else {
                current.append(count, '\\');
                i = end;
            }
            continue;
        }
        if (c == '"') {
            // Only inside quotes does `""` give a literal quote and keep the part open: `"a""b"`
            // gives `a"b`.
            if (inQuotes && i + 1 < n && text[i + 1] == '"') {
                current += '"';
                i += 2;
                continue;
            }
            inQuotes = !inQuotes;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    if (inArgument) arguments.push_back(current);
    return arguments;
}

std::string QuoteCommandLineArgument(const std::string& argument) {
    // An empty argument must be quoted as `""` or it would vanish; line ends and vertical tab are
    // quoted too, though the splitter does not separate on them.
    if (!argument.empty() && argument.find_first_of(" \t\r\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string out = "\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < argument.size() && argument[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == argument.size()) {
            // Backslashes before the closing quote are doubled so that it stays a quote.
            out.append(backslashes * 2, '\\');
            break;
        }
        if (argument[i] == '"') {
            // 2n + 1 backslashes give back n of them and a literal quote: `a\"b` becomes
            // `"a\\\"b"`.
            out.append(backslashes * 2 + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += argument[i];
        }
    }
    out += '"';
    return out;
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd handle) : pid_(pid), handle_(std::move(handle)) {}

// A child never waited for goes with its handle to AdoptUnwaitedChild; a waited one, even after
// ECHILD, is not handed over.
ChildProcess::~ChildProcess() {
    if (!ended_) AdoptUnwaitedChild(pid_, std::move(handle_));
}

// ended_ is set only after success or ECHILD, so a wait that failed any other way is retried by
// the next call, while ECHILD stays in error_ for every later call.
bool ChildProcess::Wait(int32_t& exitCode) {
    if (!ended_) {
        // The end is awaited on the handle, which the host's collecting cannot take away; only
        // then is the exit code asked for.
        if (handle_ && !WaitProcessHandle(handle_.Get())) return false;
        // With no handle (-1) the handle wait is skipped and CollectChild alone waits.
        if (!CollectChild(pid_, handle_.Get(), exitCode_)) {
            if (errno != ECHILD) return false;
            error_ = ECHILD;
        }
        ended_ = true;
    }
    if (error_ != 0) {
        errno = error_;
        return false;
    }
    exitCode = exitCode_;
    return true;
}

namespace {

// Starts a program with arguments in the file system's encoding.
bool Spawn(const std::string& program, const std::vector<std::string>& arguments,
           const std::string* directory, std::unique_ptr<ChildProcess>& child,
           bool discardOutput = false) {
    SpawnPlan plan;
    plan.program = program;
    plan.searchPath = true;
    plan.arguments.reserve(arguments.size() + 1);
    plan.arguments.push_back(program);
    plan.arguments.insert(plan.arguments.end(), arguments.begin(), arguments.end());
    plan.directory = directory;
    // Declared outside the if so /dev/null stays open until SpawnChild has used the descriptor
    // copied into plan.standardOutput.
    UniqueFd discard;
    if (discardOutput) {
        discard.Reset(RetryOnInterrupt(
            [] { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }));
        if (!discard) return false;
        plan.standardOutput = discard.Get();
    }
    SpawnedChild started;
    if (!SpawnChild(plan, started)) return false;
    child = std::make_unique<ChildProcess>(started.pid, std::move(started.handle));
    return true;
}

// stat follows symbolic links, so a link to a program counts; a folder is refused even though
// access grants it X_OK.
bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The executable file of that name in one of the folders of PATH; empty when none has it.
std::string FindInPath(const std::string& name) {
    const char* value = std::getenv("PATH");
    std::string list = value != nullptr ? value : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = list.find(':', start);
        std::string folder = list.substr(start, end == std::string::npos ? end : end - start);
        // An empty entry, as in `/bin::/usr/bin`, stands for the current folder; an unset PATH
        // uses the fixed list above.
        if (folder.empty()) folder.assign(1, '.');
        std::string candidate = folder + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::string();
}

// Empty counts as open; otherwise four letters equal to "open" ignoring ASCII case, so "OPEN"
// passes and "opens" fails on length.
bool IsOpenVerb(const std::string& verb) {
    if (verb.empty()) return true;
    if (verb.size() != 4) return false;
    const char* open = "open";
    for (size_t i = 0; i < 4; ++i) {
        char c = verb[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != open[i]) return false;
    }
    return true;
}

}  // namespace

bool SpawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const char* directory, std::unique_ptr<ChildProcess>& child) {
    std::string fsProgram;
    if (!ToFileSystemPath(program, fsProgram)) return false;
    // Every conversion happens before the start, so a failing argument or folder starts nothing.
    if (fsProgram.empty()) {
        errno = ENOENT;
        return false;
    }
    std::vector<std::string> fsArguments;
    for (const std::string& argument : arguments) {
        std::string converted;
        if (!ToFileSystemPath(argument, converted)) return false;
        fsArguments.push_back(converted);
    }
    std::string fsDirectory;
    if (directory != nullptr && !ToFileSystemPath(directory, fsDirectory)) return false;
    return Spawn(fsProgram, fsArguments, directory != nullptr ? &fsDirectory : nullptr, child);
}

bool ShellExecute(const std::string& verb, const std::string& file, const char* parameters,
                  const char* directory, std::unique_ptr<ChildProcess>& child, bool hidden) {
    // Checked before any file access, so a bad verb gives EINVAL even for a missing file.
    if (!IsOpenVerb(verb)) {
        errno = EINVAL;
        return false;
    }
    std::string fsFile;
    if (!ToFileSystemPath(file, fsFile)) return false;
    if (fsFile.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string fsDirectory;
    if (directory != nullptr && !ToFileSystemPath(directory, fsDirectory)) return false;
    const std::string* chdirTo = directory != nullptr ? &fsDirectory : nullptr;

    std::string path = fsFile;
    if (fsFile.find('/') == std::string::npos) {
        std::string found = FindInPath(fsFile);
        // Not in PATH: the current folder is tried as `./name`, so path always holds a '/' from
        // here on.
        path = found.empty() ? "./" + fsFile : found;
    }
    // A relative path names a file of the folder the program will start in.
    std::string checked = path;
    // Only the checks use the joined path; the child gets path as is and resolves it from its
    // starting folder, e.g. `run.sh` with directory `/opt/x` is checked as `/opt/x/./run.sh`.
    if (path[0] != '/' && chdirTo != nullptr) checked = fsDirectory + "/" + path;
    struct stat info {};
    // A missing file fails here with stat's errno, before anything is started.
    if (::stat(checked.c_str(), &info) != 0) return false;
    if (IsExecutableFile(checked)) {
        std::vector<std::string> arguments;
        if (parameters != nullptr) {
            for (const std::string& argument : SplitCommandLine(parameters)) {
                std::string converted;
                if (!ToFileSystemPath(argument, converted)) return false;
                arguments.push_back(converted);
            }
        }
        return Spawn(path, arguments, chdirTo, child, hidden);
    }
    // Not a program: the desktop's opener shows it.
    return Spawn("xdg-open", {path}, chdirTo, child);
}

}  // namespace platform
