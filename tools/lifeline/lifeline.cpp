// lifeline: waits for one process to end, then terminates a process given by id and every
// process of the given executable names. Reports on standard output, exactly the lines below
// and without line breaks of its own, and through its exit code (0 done, 1 failed).
//
//   lifeline -m-pid WATCHED [-t-pid TARGET] [-t-name NAME,NAME,...]
//
// Both processes given by id are opened (as pidfds) before the wait, so that an id that a new
// process takes over meanwhile is never terminated. Names are looked up after the wait; each
// process found is checked to be still the one found before any of them is killed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/paths.h"
#include "platform/pidfd.h"
#include "platform/syserror.h"

namespace {

// Error location of the watched process's open: a fixed number that logs match.
constexpr const char* kSource = "lifeline.cpp";
constexpr int32_t kLineOpenWatched = 69;

void PrintIgnored(const std::exception& error) {
    std::printf("## Ignore Exception: %s", error.what());
}

// Terminating this process itself is what ends the run: with the output so far and code 0.
[[noreturn]] void EndSelf() {
    std::fflush(stdout);
    std::_Exit(0);
}

void terminateAllNamed(const std::string& name) {
    if (name.empty()) return;
    std::vector<Util::FoundProcess> found;
    Util::FindProcessesByName(name, found);
    // Its own turn ends the run: the processes listed before it are terminated, the rest never.
    const uint32_t self = platform::CurrentProcessId();
    const auto own =
        std::find_if(found.begin(), found.end(),
                     [&](const Util::FoundProcess& process) { return process.id == self; });
    const bool endsSelf = own != found.end();
    found.erase(own, found.end());
    for (const std::optional<VorlaneException>& error :
         Util::TerminateFoundProcesses(found, false)) {
        if (error) PrintIgnored(*error);
    }
    if (endsSelf) EndSelf();
}

// The target given by id: its handle from before the wait, or the error of opening it.
struct Target {
    int32_t id = 0;
    platform::UniqueFd handle;
    std::optional<VorlaneException> openError;
};

void terminateIgnoringErrors(Target& target) {
    if (target.id <= 0) return;
    if (static_cast<uint32_t>(target.id) == platform::CurrentProcessId()) EndSelf();
    try {
        if (target.openError) throw *target.openError;
        Util::TerminateProcessHandle(target.handle.Get(), false);
    } catch (const std::exception& error) {
        PrintIgnored(error);
    }
}

// The arguments as the foundation takes them: in the ANSI code page.
std::vector<std::string> AnsiArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        std::string ansi;
        arguments.push_back(platform::FromFileSystemPath(argv[i], ansi) ? ansi : argv[i]);
    }
    return arguments;
}

int Run(int argc, char** argv) {
    const std::vector<std::string> arguments = AnsiArguments(argc, argv);
    std::vector<const char*> vector;
    for (const std::string& argument : arguments) vector.push_back(argument.c_str());
    const int32_t count = static_cast<int32_t>(vector.size());

    const int32_t watched = Util::GetArgInt(count, vector.data(), "-m-pid", 0);
    Target target;
    target.id = Util::GetArgInt(count, vector.data(), "-t-pid", 0);
    const std::string names = Util::GetArgString(count, vector.data(), "-t-name", "");
    if (watched == 0) throw std::runtime_error("-m-pid is not specified.");
    if (target.id == 0 && names.empty()) {
        throw std::runtime_error("-t-pid or -t-name is not specified.");
    }

    if (target.id > 0) {
        try {
            target.handle = Util::OpenProcessForTermination(static_cast<uint32_t>(target.id));
        } catch (const VorlaneException& error) {
            target.openError = error;  // reported when its turn comes, after the wait
        }
    }

    for (;;) {
        platform::UniqueFd handle;
        if (!platform::OpenProcessHandle(static_cast<uint32_t>(watched), handle)) {
            VorlaneLib::ThrowError(VorlaneCode::SystemCall, platform::LastError(), kSource,
                                   kLineOpenWatched);
        }
        if (platform::WaitProcessHandle(handle.Get())) {
            handle.Release();  // stays open until the program exits
            break;
        }
    }

    terminateIgnoringErrors(target);
    for (const std::string& piece : Util::SplitByString(names, ",")) {
        terminateAllNamed(Util::Trim(piece, ' '));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int code = 1;
    try {
        code = Run(argc, argv);
    } catch (const std::exception& error) {
        std::printf("## Exception: %s", error.what());
        code = 1;
    }
    std::fflush(stdout);
    return code;
}
