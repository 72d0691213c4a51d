// Starting programs and waiting for them: posix_spawn with argument lists, never a shell.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

// Show commands of a started program. SW_HIDE discards its standard output; the others leave
// it to show itself as it likes.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;

// Flags of the shell's execute record: keep the process handle; no error interface.
inline constexpr uint32_t SEE_MASK_NOCLOSEPROCESS = 0x40u;
inline constexpr uint32_t SEE_MASK_FLAG_NO_UI = 0x400u;

// Splits a parameters text into arguments by the Windows command-line rules: arguments are
// separated by blanks and tabs; a double-quoted part belongs to one argument (quotes removed);
// 2n backslashes before a double quote give n backslashes and the quote opens or closes a
// quoted part, 2n + 1 backslashes give n backslashes and a literal quote; inside a quoted part
// two double quotes give one literal quote and the part stays quoted; other backslashes are
// literal; "" is an empty argument.
// These are the C run-time's rules (of its 2008 and later versions), not the older rule of the
// shell's own splitting function, under which a "" inside quotes also ends the quoted part: a
// started program splits its command line with that run-time, so these rules give each
// argument back to it exactly as it will read it.
std::vector<std::string> SplitCommandLine(const std::string& text);

// The argument written so that SplitCommandLine gives it back as exactly one argument: unchanged
// when it is not empty and holds no blank, tab, line end or double quote; otherwise in double
// quotes with inner quotes and the backslashes before them escaped.
std::string QuoteCommandLineArgument(const std::string& argument);

// A started child process, held by its process handle from its start (platform/spawn.h). The
// object owns the right to collect the child's end: a child that was not waited for when its
// object is destroyed is collected in the background, so no ended child stays behind as a
// zombie.
class ChildProcess {
public:
    ChildProcess(pid_t pid, UniqueFd handle);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Id() const { return pid_; }

    // The process handle (a pidfd) held since the start; -1 where the system has none.
    int Handle() const { return handle_.Get(); }

    // Waits without time limit for the child to end. The exit code is the program's exit
    // status, or 128 + the signal number for a child ended by a signal. A second call gives the
    // same code again. False when the wait fails (error number set): ECHILD when the child has
    // ended but its exit code is gone, because the host's own handling of SIGCHLD took it (a
    // handler that collects any child, or SIGCHLD ignored, under which the system keeps no exit
    // code at all). The wait still ends when the child ends, whoever took its exit code.
    bool Wait(int32_t& exitCode);

private:
    pid_t pid_;
    UniqueFd handle_;
    bool ended_ = false;
    int32_t error_ = 0;  // ECHILD once the exit code is known to be gone
    int32_t exitCode_ = 0;
};

// Starts `program` (a path; without "/" it is looked up in PATH) with the given arguments (the
// program's own name is put first), in the folder `directory` when it is not null, with this
// process's environment and with default signal handling. The program gets this process's
// standard input, output and error and no other descriptor. Paths and arguments are in the ANSI
// code page. False on failure with the error number (ENOENT for a missing program, EACCES,
// ENOEXEC, ...).
bool SpawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const char* directory, std::unique_ptr<ChildProcess>& child);

// The shell's "execute" of a file: verb "open" (or empty) of an executable file starts it with
// the parameters text split by SplitCommandLine; of any other existing file or folder it starts
// xdg-open with the path as its one argument. Other verbs fail with EINVAL; a missing file
// fails with ENOENT. A file name without "/" is looked up in PATH first, then in the current
// folder.
// With `hidden` the program runs as a hidden window would: its standard output is discarded
// instead of landing in this process's own (its error output stays, for diagnosis). As with
// SpawnProcess, no descriptor but the standard three is passed on.
bool ShellExecute(const std::string& verb, const std::string& file, const char* parameters,
                  const char* directory, std::unique_ptr<ChildProcess>& child, bool hidden = false);

}  // namespace platform
