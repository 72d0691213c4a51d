#include "core/Log.h"

#include <boost/xpressive/xpressive.hpp>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <mutex>

#include "core/DialogText.h"
#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/debugout.h"
#include "platform/file.h"
#include "platform/pidfd.h"
#include "platform/stackaccess.h"
#include "platform/ui.h"

namespace LOG {

namespace {

constexpr size_t kMaxTextLength = 4096;
constexpr int kTimeFormat = 1;  // "%04u/%02u/%02u %02u:%02u:%02u %03u"

std::mutex g_mutex;
Clock g_clock = nullptr;
DebugSink g_debugSink = nullptr;
std::string g_folder;  // empty until the first line needs it

SYSTEMTIME Now() {
    Clock clock;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        clock = g_clock;
    }
    return clock != nullptr ? clock() : Util::GetCurrentLocalTime();
}

void Debug(const char* text) {
    DebugSink sink;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        sink = g_debugSink;
    }
    if (sink != nullptr) {
        sink(text);
    } else {
        platform::DebugOutput(text);
    }
}

std::string TimeText(const SYSTEMTIME& time) {
    return Util::FormatDateTime(time, kTimeFormat);
}

std::string FormatText(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

}  // namespace

std::string maskKeys(const std::string& text) {
    using boost::xpressive::sregex;
    // Each match ends at the first closing after its opening; an opening without a closing runs
    // to the end of the text, so that no cut can leave part of a key behind.
    static const sregex key = sregex::compile("<Key>.*?(</Key>|(?![\\s\\S]))");
    static const sregex hexKey = sregex::compile("hex_key\\[.*?(\\]|(?![\\s\\S]))");
    std::string masked = boost::xpressive::regex_replace(text, key, std::string("<Key>XXX$1"));
    return boost::xpressive::regex_replace(masked, hexKey, std::string("hex_key[XXX$1"));
}

void setClock(Clock clock) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_clock = clock;
}

void setDebugSink(DebugSink sink) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_debugSink = sink;
}

void setLogFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_folder = folder;
}

std::string logFolder() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_folder.empty()) {
        try {
            g_folder = Util::GetModuleRelativePath(nullptr, "_WARNINGLOG");
        } catch (const std::exception&) {
            return {};  // the program's file name cannot be read: tried again next time
        }
    }
    return g_folder;
}

void writeLogFile(const char* time, const char* text) {
    try {
        std::string folder = logFolder();
        if (folder.empty()) return;
        if (!platform::IsDirectory(folder)) platform::CreateDirectory(folder, 0700);
        SYSTEMTIME now = Now();
        std::string path =
            Util::FormatString("%s%04u%02u%02u.log", Util::AddBackslash(folder).c_str(), now.wYear,
                               now.wMonth, now.wDay);
        std::string line =
            std::string(time != nullptr ? time : "") + " " + (text != nullptr ? text : "") + "\n";
        // Private to the user, and never through a link put in the file's place.
        platform::AppendToFile(path, line);
    } catch (...) {
        // Logging never fails visibly: the line is lost.
    }
}

void error(const char* format, ...) {
    if (format == nullptr) return;
    try {
        std::string time = TimeText(Now());
        va_list args;
        va_start(args, format);
        std::string text = FormatText(format, args);
        va_end(args);
        // Masked before the cut, so that a cut key is still masked.
        std::string masked = maskKeys(text);
        if (masked.size() > kMaxTextLength) masked.resize(kMaxTextLength);
        Debug((time + " [ERROR]" + masked + "\n").c_str());
        writeLogFile(time.c_str(), masked.c_str());
    } catch (...) {
    }
}

void MyStackWalker::WriteLine(const char* text) {
    if (text == nullptr) return;
    try {
        std::string time = TimeText(Now());
        std::string trimmed = Util::RemoveLastNewline(text);
        writeLogFile(time.c_str(), trimmed.c_str());
        Debug(text);
    } catch (...) {
    }
}

}  // namespace LOG

namespace AppUtil {

void dispAlertbox(const char* text) {
    std::string message = text != nullptr ? text : "";
    if (VorlaneLib::IsCancelText(message)) return;
    LOG::error("%s alertbox[%s]", "AppUtil::dispAlertbox", message.c_str());
    {
        // This process and this thread, nothing else: no context, no memory-read function.
        LOG::MyStackWalker walker(StackWalker::OptionsAll, nullptr, platform::CurrentProcessId(),
                                  StackWalker::NoProcessHandle);
        walker.WalkCallStack(platform::CurrentThreadId(), nullptr, nullptr, nullptr);
    }
    // The box shows what the log shows: no key in the clear.
    platform::ui::MessageBox(DialogText::AnsiToUtf8(LOG::maskKeys(message)),
                             platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
}

}  // namespace AppUtil
