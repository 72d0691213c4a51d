#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/child_reaper.h"
#include "platform/paths.h"
#include "platform/spawn_setup.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace platform {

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

ChildProcess::ChildProcess(pid_t pid) : pid_(pid) {}

ChildProcess::~ChildProcess() {
    if (!ended_) AdoptUnwaitedChild(pid_);
}

bool ChildProcess::Wait(int32_t& exitCode) {
    if (!ended_) {
        int status = 0;
        if (RetryOnInterrupt([&] { return ::waitpid(pid_, &status, 0); }) < 0) return false;
        ended_ = true;
        if (WIFEXITED(status)) {
            exitCode_ = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            exitCode_ = 128 + WTERMSIG(status);
        } else {
            exitCode_ = -1;
        }
    }
    exitCode = exitCode_;
    return true;
}

namespace {

// Starts a program with arguments in the file system's encoding.
bool Spawn(const std::string& program, const std::vector<std::string>& arguments,
           const std::string* directory, std::unique_ptr<ChildProcess>& child,
           bool discardOutput = false) {
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    SpawnSetup setup;
    if (setup.Error() != 0) {
        errno = setup.Error();
        return false;
    }
    posix_spawn_file_actions_t& actions = setup.actions;
    posix_spawnattr_t& attributes = setup.attributes;
    // The program gets standard input, output and error and nothing else: a descriptor of this
    // process opened without close-on-exec (by the host or a library) is not passed on.
    int error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (error == 0 && discardOutput) {
        error = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (error == 0 && directory != nullptr) {
        error = posix_spawn_file_actions_addchdir_np(&actions, directory->c_str());
    }
    pid_t pid = 0;
    if (error == 0) {
        if (program.find('/') == std::string::npos) {
            error = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, pointers.data(),
                                   environ);
        } else {
            error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, pointers.data(),
                                  environ);
        }
    }
    if (error != 0) {
        errno = error;
        return false;
    }
    child = std::make_unique<ChildProcess>(pid);
    return true;
}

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
        if (folder.empty()) folder.assign(1, '.');
        std::string candidate = folder + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::string();
}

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
        path = found.empty() ? "./" + fsFile : found;
    }
    // A relative path names a file of the folder the program will start in.
    std::string checked = path;
    if (path[0] != '/' && chdirTo != nullptr) checked = fsDirectory + "/" + path;
    struct stat info {};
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
