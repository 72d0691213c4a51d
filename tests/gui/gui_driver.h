// Helpers of the GUI tests: they run under xvfb-run without a window manager, find the layer's
// windows through the thread that owns them, and drive them with xdotool as a user would.
#pragma once

// GoogleTest first: the X11 headers define macros (None, Bool, ...) that clash with it.
#include <gtest/gtest.h>
// clang-format off
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
// clang-format on
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui.h"
#include "platform/ui_gtk.h"
#include "tests/support/env.h"
#include "tests/support/eventually.h"

extern char** environ;

namespace gui {

using shelftest::Eventually;

// Runs a program with an argument list and returns its standard output; `status` gets the exit
// status (-1 when it could not be started).
inline std::string RunTool(const std::vector<std::string>& args, int* status = nullptr) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string out;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
    }
    close(pipeFds[0]);
    int code = -1;
    if (rc == 0) {
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    if (status != nullptr) *status = code;
    return out;
}

// A visible top-level window of the layer with this title, looked up on the window's own thread.
inline GtkWindow* FindWindowOnUiThread(const std::string& title) {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        const char* text = gtk_window_get_title(window);
        if (text != nullptr && title == text && gtk_widget_get_mapped(GTK_WIDGET(window)))
            found = window;
    }
    g_list_free(windows);
    return found;
}

// Waits (bounded) until the window with this title is on screen; returns its X11 id, 0 if it
// never came.
inline unsigned long WaitForWindow(const std::string& title) {
    unsigned long id = 0;
    Eventually(
        [&] {
            platform::ui::detail::RunOnUiThread([&] {
                if (!platform::ui::detail::EnsureGtk()) return;
                if (GtkWindow* window = FindWindowOnUiThread(title))
                    id = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
            });
            return id != 0;
        },
        std::chrono::milliseconds(50));
    return id;
}

// Waits (bounded) until no window of the layer with this title is on screen.
inline bool WaitUntilClosed(const std::string& title) {
    return Eventually([&] {
        bool open = false;
        platform::ui::detail::RunOnUiThread([&] { open = FindWindowOnUiThread(title) != nullptr; });
        return !open;
    });
}

// Lets the window's thread take in every X event sent so far and handle it.
inline void FlushEvents() {
    platform::ui::detail::RunOnUiThread([] { gdk_display_sync(gdk_display_get_default()); });
    platform::ui::detail::RunOnUiThread([] {});
    platform::ui::detail::RunOnUiThread([] {});
}

inline void Focus(unsigned long window) {
    RunTool({"xdotool", "windowfocus", "--sync", std::to_string(window)});
}

inline void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"xdotool", "key", "--delay", "30"};
    args.insert(args.end(), keys.begin(), keys.end());
    RunTool(args);
}

inline void Type(const std::string& text) {
    RunTool({"xdotool", "type", "--delay", "30", text});
}

// Ends every window of the layer with Cancel: the way out when a driver step failed, so that a
// broken test fails instead of waiting forever.
inline void CancelAllWindows() {
    platform::ui::detail::RunOnUiThread([] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr; item = item->next)
            platform::ui::detail::EndModal(GTK_WINDOW(item->data), platform::ui::IDCANCEL);
        g_list_free(windows);
    });
}

// Saves the whole screen as a test artifact and returns its path.
inline std::string Screenshot(const std::string& name) {
    std::filesystem::path folder =
        std::filesystem::path(SHELF_BINARY_DIR) / "test-artifacts" / "gui";
    std::filesystem::create_directories(folder);
    std::string path = (folder / (name + ".png")).string();
    FlushEvents();
    int status = 0;
    RunTool({"import", "-window", "root", path}, &status);
    EXPECT_EQ(status, 0) << "screenshot " << path;
    return path;
}

// The text of a label or entry inside a window, read on the window's thread.
inline std::string ControlText(const std::string& title, const std::string& id) {
    std::string text;
    platform::ui::detail::RunOnUiThread([&] {
        GtkWindow* window = FindWindowOnUiThread(title);
        if (window == nullptr) return;
        std::vector<GtkWidget*> stack{GTK_WIDGET(window)};
        while (!stack.empty()) {
            GtkWidget* widget = stack.back();
            stack.pop_back();
            if (id == gtk_widget_get_name(widget)) {
                if (GTK_IS_LABEL(widget)) text = gtk_label_get_text(GTK_LABEL(widget));
                if (GTK_IS_ENTRY(widget)) text = gtk_entry_get_text(GTK_ENTRY(widget));
                if (GTK_IS_BUTTON(widget)) text = gtk_button_get_label(GTK_BUTTON(widget));
                if (GTK_IS_PROGRESS_BAR(widget))
                    text = std::to_string(static_cast<int>(
                        gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(widget)) * 100 + 0.5));
                return;
            }
            if (GTK_IS_CONTAINER(widget)) {
                GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
                for (GList* child = children; child != nullptr; child = child->next)
                    stack.push_back(GTK_WIDGET(child->data));
                g_list_free(children);
            }
        }
    });
    return text;
}

// The text of the entry that has the keyboard focus in the window with this title; nothing when
// the focus is elsewhere.
inline std::optional<std::string> FocusedEntry(const std::string& title) {
    std::optional<std::string> text;
    platform::ui::detail::RunOnUiThread([&] {
        GtkWindow* window = FindWindowOnUiThread(title);
        GtkWidget* focus = window != nullptr ? gtk_window_get_focus(window) : nullptr;
        if (focus != nullptr && GTK_IS_ENTRY(focus)) text = gtk_entry_get_text(GTK_ENTRY(focus));
    });
    return text;
}

// Types `text` into the entry that has the focus and waits (bounded) until the entry holds
// exactly that: on a slow run the window takes the keys in well after they were sent. A failure
// is reported with what the entry held.
inline bool TypeIntoFocusedEntry(const std::string& title, const std::string& text) {
    Type(text);
    if (Eventually([&] { return FocusedEntry(title) == text; })) return true;
    ADD_FAILURE() << "the entry holds \"" << FocusedEntry(title).value_or("") << "\", not \""
                  << text << "\"";
    return false;
}

// Waits (bounded) until a control shows the expected text.
inline bool WaitForControlText(const std::string& title, const std::string& id,
                               const std::string& expected) {
    return Eventually([&] { return ControlText(title, id) == expected; });
}

// Runs `drive` on a thread of its own while the calling thread shows a modal window; when the
// driver fails, the windows are cancelled so that the test ends.
class Driver {
public:
    template <typename F>
    explicit Driver(F drive)
        : thread_([this, drive] {
              bool ok = drive();
              if (!ok) {
                  failed_ = true;
                  CancelAllWindows();
              }
          }) {}
    ~Driver() {
        if (thread_.joinable()) thread_.join();
    }
    void Join() { thread_.join(); }
    bool Failed() const { return failed_; }

private:
    bool failed_ = false;
    std::thread thread_;
};

// English for the life of the object, with neither LC_ALL nor LC_MESSAGES above LANG; the old
// values come back afterwards.
class EnglishLocale {
private:
    shelftest::ScopedEnv lang_{"LANG", "C.UTF-8"};
    shelftest::ScopedEnv lcAll_{"LC_ALL", std::nullopt};
    shelftest::ScopedEnv lcMessages_{"LC_MESSAGES", std::nullopt};
};

// The settings every GUI test program starts with.
inline void PrepareEnvironment() {
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_THEME", "Adwaita", 1);
    unsetenv("SHELF_UI_SCRIPT");
    unsetenv("SHELF_UI_TRANSCRIPT");
}

}  // namespace gui
