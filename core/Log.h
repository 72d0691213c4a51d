// The warning log and the error display. shelfcore writes one diagnostic log, and only when it
// shows an error to the user: AppUtil::dispAlertbox writes the error and the calling thread's
// stack to the log and the debugger output, then shows the error in a warning box.
//
// The log lies in the folder "_WARNINGLOG" beside the host program, created when missing; one
// file per local day named YYYYMMDD.log; every line is the local time
// ("YYYY/MM/DD hh:mm:ss mmm"), a blank and the text. Key material is masked before a text is
// logged or shown: "<Key>...</Key>" becomes "<Key>XXX</Key>", "hex_key[...]" becomes
// "hex_key[XXX]", and an opening without its end is masked to the end of the text.
#pragma once

#include <string>

#include "foundation/stackwalker.h"
#include "platform/time.h"

namespace AppUtil {

// Unless the text (ANSI code page) begins with the cancel marker "[VLCancelException]": logs
// "AppUtil::dispAlertbox alertbox[<text>]" and the call stack, then shows the masked text in a
// warning box (modal; from a worker thread the box goes to the thread that runs the dialogs).
// The box is shown even when nothing could be logged.
void dispAlertbox(const char* text);

}  // namespace AppUtil

namespace LOG {

// Formats the text (a null format does nothing), masks it, cuts it to 4,096 characters and
// writes it to the debugger output (time, " [ERROR]", text) and as one log line. Never throws.
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text with key material replaced (see above).
std::string maskKeys(const std::string& text);

// Appends "<time> <text>\n" to the day's log file, opening and closing it; a folder that
// cannot be created or a file that cannot be opened loses the line silently.
void writeLogFile(const char* time, const char* text);

// The stack walker whose lines go to the log: no module lines; every other line is logged
// without its line end (not masked) and goes to the debugger output as it came.
class MyStackWalker : public StackWalker {
public:
    explicit MyStackWalker(int32_t options = OptionsAll, const char* symbolPath = nullptr,
                           uint32_t processId = 0, int processHandle = NoProcessHandle)
        : StackWalker(options, symbolPath, processId, processHandle) {}

    void WriteLine(const char* text) override;

protected:
    void ReportModule(const char*, const char*, uint64_t, uint32_t, uint32_t, const char*,
                      const char*, uint64_t) override {}
};

// What the log reads from the outside, replaceable for tests: the local clock, the debugger
// output and the log folder. A null clock or sink, or an empty folder, restores the default
// (the current local time; the system log; "_WARNINGLOG" beside the program).
using Clock = SYSTEMTIME (*)();
using DebugSink = void (*)(const char* text);
void setClock(Clock clock);
void setDebugSink(DebugSink sink);
void setLogFolder(const std::string& folder);

// The folder the log writes into (computed on first use).
std::string logFolder();

}  // namespace LOG
