// What the message boxes and the template dialogs share inside the user-interface layer: the
// thread that owns the GTK main context, the lazy start of GTK, dialog units, placement and the
// modal loop. Only the layer's own sources include this header.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

namespace platform::ui::detail {

// The GLib default main context. GLib makes it on first use behind its own once-guard, which a
// race detector cannot see; taking it through here orders that first use before every later one
// by a guard it does see.
GMainContext* DefaultContext();

// Runs `job` on the thread that owns the GLib default main context: at once on the calling
// thread when it can own the context (no other thread runs a box or dialog), else the job is
// handed to the owning thread's loop and this call waits for it. Exceptions of the job are
// passed on to the caller.
void RunOnUiThread(const std::function<void()>& job);

// Starts GTK on the X11 backend the first time it is called and tells whether a display is
// open. Call it only from inside RunOnUiThread. GTK does not change the process's locale.
bool EnsureGtk();

// True when the user's language is Japanese, French (for the layer's own button texts).
enum class Language { English, Japanese, French };
Language UserLanguage();

// Dialog units to pixels for a window's font: x * baseX / 4, y * baseY / 8.
struct BaseUnits {
    int x = 0;
    int y = 0;
    int PixelsX(int units) const { return (units * x + 2) / 4; }
    int PixelsY(int units) const { return (units * y + 4) / 8; }
};
BaseUnits DialogBaseUnits(GtkWidget* widget);

// Makes `window` transient for the X11 window `parent` (0 = none; an id that names no window
// counts as none) and moves it so that a window of the given size is centred on the parent, or
// on the screen without one. Call after the window is realised and before it is shown.
void PlaceWindow(GtkWindow* window, uint64_t parent, int width, int height);

// Shows `window` modally and runs a nested main loop until EndModal is called for it. Returns
// the result given to EndModal.
int RunModal(GtkWindow* window);
void EndModal(GtkWindow* window, int result);
bool IsModalRunning(GtkWindow* window);

// The text as valid UTF-8 for GTK: invalid bytes become U+FFFD.
std::string ValidUtf8(const std::string& text);

// Puts a label's language (for the choice of glyphs) to the user's language.
void SetLabelLanguage(GtkWidget* label);

}  // namespace platform::ui::detail
