// The user interface: message boxes with the Windows style word and result values, on GTK3 and
// X11. Dialogs built from templates are in platform/ui_dialog.h; scripted answers in
// platform/ui_script.h.
//
// Threads: every box and dialog is modal on the thread that runs it. GTK is touched only by the
// thread that owns the GLib default main context; a box asked for from another thread while a
// dialog runs is handed to that dialog's thread through the main context and waited for.
// Nothing opens a display before the first box or dialog: GTK is started on first use.
//
// Texts are UTF-8. Without a display (and without a script) a message box writes its caption and
// text to stderr and answers its cancel or no button (OK for a box with only OK); a dialog
// answers IDCANCEL.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace platform::ui {

// Message-box style word: buttons (low four bits).
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_RETRYCANCEL = 0x5;
constexpr uint32_t MB_CANCELTRYCONTINUE = 0x6;
constexpr uint32_t MB_TYPEMASK = 0xF;
// Icons.
constexpr uint32_t MB_ICONHAND = 0x10;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONSTOP = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONASTERISK = 0x40;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_ICONMASK = 0xF0;
// Default button.
constexpr uint32_t MB_DEFBUTTON1 = 0x000;
constexpr uint32_t MB_DEFBUTTON2 = 0x100;
constexpr uint32_t MB_DEFBUTTON3 = 0x200;
constexpr uint32_t MB_DEFBUTTON4 = 0x300;
constexpr uint32_t MB_DEFMASK = 0xF00;
// Modality and placement (accepted; every box is modal for its thread, MB_TOPMOST keeps it above
// other windows).
constexpr uint32_t MB_APPLMODAL = 0x0000;
constexpr uint32_t MB_SYSTEMMODAL = 0x1000;
constexpr uint32_t MB_TASKMODAL = 0x2000;
constexpr uint32_t MB_SETFOREGROUND = 0x10000;
constexpr uint32_t MB_TOPMOST = 0x40000;

// Results of boxes and dialogs.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;

// The caption of a box whose caller gives none. Until a caller sets one it is the file name of
// the module that carries this code, without folder and extension (and without the "lib" of a
// shared library's file name): "shelfcore" for libshelfcore.so.
void SetApplicationName(const std::string& name);
std::string ApplicationName();

// Shows a message box: `text`, `style` (the MB_ bits above), `caption` (empty: the application
// name), `parent` (an X11 window id the box belongs to and is centred on; 0 = none: centred on
// the screen). Returns the ID value of the button that ended it. Escape or closing the window
// answers Cancel when the box has a Cancel button, OK when it has only OK, and does nothing
// otherwise.
int MessageBox(const std::string& text, uint32_t style, const std::string& caption = {},
               uint64_t parent = 0);

// Joins a worker thread that may ask for a box or dialog while it runs. The thread that owns
// the GLib default main context (a box's or dialog's thread, or a host that calls from its own
// GTK main loop) must not simply block: the worker's box could then never be shown. So while
// `finished` is false that thread goes on dispatching the context, as a modal loop does; any
// other thread just joins. The worker sets `finished` as its last step and then calls
// WakeUiThread.
void JoinDispatching(std::thread& worker, const std::atomic<bool>& finished);
void WakeUiThread();

// The word of a result in the script and the transcript ("ok", "cancel", ...; "" for none), and
// back (0 for an unknown word).
std::string ResultWord(int result);
int ResultForWord(const std::string& word);

// The ID values of the buttons of a style, left to right, and the value a box of that style
// answers when it is declined (no display, no answer in the script).
std::vector<int> ButtonsOfStyle(uint32_t style);
int DeclineResult(uint32_t style);

// What the user interface does now: answers from the script, windows on a display, or neither.
// Asking opens the display on first use (unless a script is active).
enum class Mode { Script, Display, NoDisplay };
Mode CurrentMode();

}  // namespace platform::ui
