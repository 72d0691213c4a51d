// A small program the process tests start (often as copies under unique names): it takes a
// named mutex or event, or starts threads, says "ready" on standard output and then waits to
// be killed; or it ends at once with a given exit code.
//
// With "args" it prints what the option reader finds in its own arguments, one line each.
//
// With "fds" it writes the descriptors it started with, one number a line, into a file. With
// "exec" it says "ready", and on SIGUSR1 runs PROGRAM in its place (same process id) in "wait".
//
//   process_helper wait | mutex NAME | event NAME | threads N | exit CODE | fds FILE |
//                  exec PROGRAM | args ...
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/util.h"

namespace {

volatile sig_atomic_t g_execRequested = 0;

[[noreturn]] void ReadyAndWait() {
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "wait";
    const std::string value = argc > 2 ? argv[2] : "";
    if (mode == "exit") return std::atoi(value.c_str());
    if (mode == "mutex") {
        platform::UniqueFd handle = Util::CreateNamedMutex(value);
        if (!handle) return 2;
        ReadyAndWait();
    }
    if (mode == "event") {
        Util::SetNamedEvent(value, true);
        ReadyAndWait();
    }
    if (mode == "threads") {
        // Never joined: the process waits until it is killed.
        static std::vector<std::thread> threads;
        for (int i = 0; i < std::atoi(value.c_str()); ++i) {
            threads.emplace_back([] {
                for (;;) ::pause();
            });
        }
        ReadyAndWait();
    }
    if (mode == "exec") {
        struct sigaction action {};
        action.sa_handler = [](int) { g_execRequested = 1; };
        ::sigaction(SIGUSR1, &action, nullptr);
        std::printf("ready\n");
        std::fflush(stdout);
        while (g_execRequested == 0) ::pause();
        char* arguments[] = {argv[2], const_cast<char*>("wait"), nullptr};
        ::execv(argv[2], arguments);
        return 2;
    }
    if (mode == "fds") {
        // Listed before this program opens anything of its own but the listing itself.
        std::string list;
        DIR* folder = ::opendir("/proc/self/fd");
        if (folder == nullptr) return 2;
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(folder)) continue;
            list += std::string(entry->d_name) + "\n";
        }
        ::closedir(folder);
        FILE* out = std::fopen(value.c_str(), "w");
        if (out == nullptr) return 3;
        std::fputs(list.c_str(), out);
        return std::fclose(out) == 0 ? 0 : 4;
    }
    if (mode == "args") {
        std::printf("full=%s\n", Util::GetFullCommandLine().c_str());
        std::printf("arguments=%s\n", Util::GetCommandLineArguments().c_str());
        std::printf("from3=%s\n", Util::JoinCommandLine(3).c_str());
        std::printf("int=%d\n", Util::GetArgInt("-n", 7));
        std::printf("wideint=%d\n", Util::GetArgInt(L"-N", 7));
        std::printf("string=%s\n", Util::GetArgString("-s", "default").c_str());
        std::printf("widestring=%ls\n", Util::GetArgString(L"-S", L"default").c_str());
        std::printf("has=%d wide=%d\n", Util::HasArg("-flag") ? 1 : 0,
                    Util::HasArg(L"-FLAG") ? 1 : 0);
        return 0;
    }
    ReadyAndWait();
}
