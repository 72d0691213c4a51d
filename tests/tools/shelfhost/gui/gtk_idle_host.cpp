// A host program with a GTK main loop of its own, as a desktop host has: it shows its window,
// then calls TS_CallTessaryApp from an idle callback of that loop, so the library runs on the
// thread that owns the main context while the host's loop is running.
//   gtk_idle_host LIBRARY REQUEST   -> "call <result>", then the loop ends and the program exits 0
// Exit 2 when the display, the library or the export is missing.

#include <gtk/gtk.h>
// clang-format off
#include <gdk/gdkx.h>
// clang-format on

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/dynlib.h"

namespace {

using CallFunction = int (*)(uint64_t, const char*);

struct HostState {
    CallFunction call = nullptr;
    const char* request = nullptr;
    GtkWidget* window = nullptr;
};

gboolean CallFromIdle(gpointer data) {
    auto* state = static_cast<HostState*>(data);
    const uint64_t parent = gdk_x11_window_get_xid(gtk_widget_get_window(state->window));
    std::printf("call %d\n", state->call(parent, state->request));
    std::fflush(stdout);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gtk_idle_host LIBRARY REQUEST\n");
        return 2;
    }
    gdk_set_allowed_backends("x11");
    // Under a loaded test machine the display's first connection has been seen to fail once in
    // many runs while the display itself was up; the host tries again before it gives up, and
    // says so on stderr.
    bool opened = false;
    for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
        if (attempt > 0) {
            std::fprintf(stderr, "gtk_idle_host: display not opened (%s), trying again\n",
                         std::strerror(errno));
            g_usleep(500000);
        }
        errno = 0;
        opened = gtk_init_check(&argc, &argv);
    }
    if (!opened) {
        std::printf("no display\n");
        return 2;
    }
    // A library that a GTK program loads must not upset its GTK: a warning or critical message
    // from GTK while the library works ends this host.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
    platform::DynLibHandle library = platform::DynLibOpen(argv[1]);
    if (library == nullptr) {
        std::printf("load failed: %s\n", platform::DynLibError().c_str());
        return 2;
    }
    HostState state;
    state.call =
        reinterpret_cast<CallFunction>(platform::DynLibSymbol(library, "TS_CallTessaryApp"));
    if (state.call == nullptr) {
        std::printf("export missing\n");
        return 2;
    }
    state.request = argv[2];
    state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(state.window), "GTK host");
    gtk_window_set_default_size(GTK_WINDOW(state.window), 480, 320);
    gtk_widget_show_all(state.window);
    g_idle_add(&CallFromIdle, &state);
    gtk_main();
    gtk_widget_destroy(state.window);
    return 0;
}
