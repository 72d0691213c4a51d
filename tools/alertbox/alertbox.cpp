// alertbox: shows one message box for another process and ends when it is closed.
//
//   alertbox -m TEXT [-c CAPTION] [-t STYLE] [-p WINDOW]
//
// STYLE is the message-box style word (buttons, icon, default button); WINDOW an X11 window id
// the box belongs to, used only when such a window exists. Without -m nothing is shown. The
// box comes from the project's UI layer, so without a display its text goes to standard error
// and with SHELF_UI_SCRIPT the answer is scripted. The button pressed is not reported: the exit
// code is always 0.
#include <cstdint>
#include <string>

#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/ui.h"

int main() {
    // The options come from the process's own arguments, as the foundation reads them.
    const int32_t owner = Util::GetArgInt("-p", 0);
    const std::string message = Util::GetArgString("-m", "");
    const std::string caption = Util::GetArgString("-c", "");
    const int32_t style = Util::GetArgInt("-t", 0);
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
