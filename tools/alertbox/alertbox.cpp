// alertbox: shows one message box for another process and ends when it is closed.
//
//   alertbox -m TEXT [-c CAPTION] [-t STYLE] [-p WINDOW]
//
// STYLE is the message-box style word (buttons, icon, default button); WINDOW an X11 window id
// the box belongs to, used only when such a window exists. Each option takes the argument after
// it as its value, whatever it is, so a message "-t" is a message. Without -m nothing is shown. The
// box comes from the project's UI layer, so without a display its text goes to standard error
// and with SHELF_UI_SCRIPT the answer is scripted. The button pressed is not reported: the exit
// code is always 0.
#include <cstdint>
#include <map>
#include <string>

#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/ui.h"

int main() {
    // The options come from the process's own arguments. Every option takes a value, so they are
    // read in pairs: a message or caption equal to an option name ("-c", "-t") stays a text and
    // is never taken for that option.
    const std::map<std::string, std::string> options =
        Util::ReadOptionValues({"-p", "-m", "-c", "-t"});
    const auto text = [&](const char* name) {
        const auto found = options.find(name);
        return found != options.end() ? found->second : std::string();
    };
    const auto number = [&](const char* name) {
        const auto found = options.find(name);
        return found != options.end() ? Util::ParseDecimal(found->second) : 0;
    };
    const int32_t owner = number("-p");
    const std::string message = text("-m");
    const std::string caption = text("-c");
    const int32_t style = number("-t");
    if (!message.empty()) {
        // The texts arrive in the ANSI code page; the UI layer shows UTF-8.
        const std::string text =
            Util::ToNarrowString(Util::ToWideString(message, 0), Util::CodePageUtf8);
        const std::string title =
            Util::ToNarrowString(Util::ToWideString(caption, 0), Util::CodePageUtf8);
        platform::ui::MessageBox(text, static_cast<uint32_t>(style), title,
                                 static_cast<uint32_t>(owner));
    }
    return 0;
}
