/*
 * Shows message boxes that take the Windows style word and result values on GTK3, and supplies the
 * GTK helpers that the template dialogs use as well. MessageBox takes one of three paths: a
 * scripted answer plus a transcript record, a line on stderr with the decline result when no
 * display opens, or a GtkDialog built from the style word. All GTK work goes through
 * RunOnUiThread, which runs it at once when the calling thread can own the GLib default main
 * context, and otherwise queues it to the owner and waits. A modal run keeps its loop and result
 * on the window itself, so an EndModal from any handler ends the matching RunModal.
 */
#include "platform/ui.h"

#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/locale.h"
#include "platform/ui_gtk.h"
#include "platform/ui_script.h"

namespace platform::ui {

namespace {

// Guards the two fields below. ApplicationName fills the name lazily, so readers and
// SetApplicationName must both take this lock.
std::mutex g_nameMutex;
std::string g_applicationName;
// True once a name exists, even an empty one from a failed module lookup, so the lookup is never
// repeated.
bool g_applicationNameSet = false;

// The file name of the module that carries this code, without folder and extension.
std::string ModuleBaseName() {
    // dladdr on one of this module's own functions gives the file of the loaded object that holds
    // it. A failed lookup gives an empty name.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleBaseName), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string name = info.dli_fname;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    size_t so = name.find(".so");
    // Shared library: the leading lib and everything from the first .so are dropped, so
    // libshelfcore.so.1 gives shelfcore. The check so > 3 keeps a bare lib.so out of this branch;
    // it takes the other one and gives lib.
    if (so != std::string::npos && name.compare(0, 3, "lib") == 0 && so > 3) {
        name = name.substr(3, so - 3);
    } else {
        // Any other file loses only its last extension, so shelf.bin gives shelf. A name whose
        // only dot is its first character, such as .hidden, is kept whole.
        size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0) name.erase(dot);
    }
    return name;
}

// The label of each result id in the three languages that UserLanguage can report. An underscore
// marks the letter that GTK underlines as the button's mnemonic.
struct ButtonText {
    int id;
    const char* english;
    const char* japanese;
    const char* french;
};

constexpr ButtonText kButtonTexts[] = {
    {IDOK, "OK", "OK", "OK"},
    {IDCANCEL, "Cancel", "キャンセル", "Annuler"},
    {IDABORT, "_Abort", "中止(_A)", "_Abandonner"},
    {IDRETRY, "_Retry", "再試行(_R)", "_Réessayer"},
    {IDIGNORE, "_Ignore", "無視(_I)", "_Ignorer"},
    {IDYES, "_Yes", "はい(_Y)", "_Oui"},
    {IDNO, "_No", "いいえ(_N)", "_Non"},
    {IDTRYAGAIN, "_Try Again", "再実行(_T)", "Re_commencer"},
    {IDCONTINUE, "_Continue", "続行(_C)", "_Continuer"},
};

// Linear lookup by result id. An id missing from the table gives an empty string rather than null,
// because the label goes straight to gtk_dialog_add_button.
const char* ButtonLabel(int id) {
    detail::Language language = detail::UserLanguage();
    for (const ButtonText& text : kButtonTexts) {
        if (text.id != id) continue;
        if (language == detail::Language::Japanese) return text.japanese;
        if (language == detail::Language::French) return text.french;
        return text.english;
    }
    return "";
}

bool HasButton(uint32_t style, int id) {
    for (int button : ButtonsOfStyle(style))
        if (button == id) return true;
    return false;
}

// The result of Escape or closing the window: Cancel, OK for a box with only OK, else none (0).
int EscapeResult(uint32_t style) {
    if (HasButton(style, IDCANCEL)) return IDCANCEL;
    std::vector<int> buttons = ButtonsOfStyle(style);
    if (buttons.size() == 1 && buttons[0] == IDOK) return IDOK;
    // Example: MB_YESNO has neither Cancel nor a lone OK, so Escape gives 0 and the box stays
    // open.
    return 0;
}

// The icon nibble chooses a themed icon name. Any other value, including none, gives null, and the
// box then shows no image.
const char* IconName(uint32_t style) {
    switch (style & MB_ICONMASK) {
        case MB_ICONHAND:
            return "dialog-error";
        case MB_ICONQUESTION:
            return "dialog-question";
        case MB_ICONEXCLAMATION:
            return "dialog-warning";
        case MB_ICONASTERISK:
            return "dialog-information";
        default:
            return nullptr;
    }
}

std::string StyleText(uint32_t style) {
    // Eleven bytes are needed: "0x", eight hex digits and the terminator, so 16 always fits. For
    // example, 0x40024 prints as 0x00040024.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08x", style);
    return buffer;
}

int ScriptedMessageBox(const std::string& text, uint32_t style, const std::string& caption) {
    // Each box takes the next answer of the script, in call order. With no answer, or with a word
    // that names no button of this box (yes for an MB_OKCANCEL box), the box answers its decline
    // result; a mismatch is also reported on stderr.
    ScriptAnswer answer = NextScriptAnswer();
    int result = DeclineResult(style);
    if (answer.present) {
        int wanted = ResultForWord(answer.answer);
        if (HasButton(style, wanted)) {
            result = wanted;
        } else {
            std::fprintf(stderr, "ui script: answer \"%s\" does not fit the box \"%s\"\n",
                         answer.answer.c_str(), caption.c_str());
        }
    }
    // Transcript record: kind, caption, text, the result's word, and the style in hex.
    AppendTranscript({"messagebox", caption, text, ResultWord(result), StyleText(style)});
    return result;
}

// Reached only through RunOnUiThread, so it runs on the thread that owns the main context. Builds
// the box, runs it modal and destroys it before returning the button's id.
int GtkMessageBox(const std::string& text, uint32_t style, const std::string& caption,
                  uint64_t parent) {
    GtkWidget* dialog = gtk_dialog_new();
    GtkWindow* window = GTK_WINDOW(dialog);
    gtk_window_set_title(window, detail::ValidUtf8(caption).c_str());
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_keep_above(window, (style & MB_TOPMOST) != 0);

    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    gtk_container_set_border_width(GTK_CONTAINER(row), 12);
    if (const char* icon = IconName(style)) {
        GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
        gtk_widget_set_valign(image, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
    }
    // Caption and text pass through ValidUtf8 because GTK takes only valid UTF-8. The label wraps
    // at word or character boundaries once it reaches about 70 characters.
    GtkWidget* label = gtk_label_new(detail::ValidUtf8(text).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 70);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
    gtk_widget_set_name(label, "65535");
    detail::SetLabelLanguage(label);
    gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(content), row, TRUE, TRUE, 0);

    std::vector<int> buttons = ButtonsOfStyle(style);
    // The default button comes from bits 8 to 11, so MB_DEFBUTTON2 gives index 1. An index past
    // the last button falls back to the first: MB_DEFBUTTON3 on MB_YESNO gives 2, which becomes 0.
    // The list is never empty, because ButtonsOfStyle returns at least OK.
    size_t defaultIndex = (style & MB_DEFMASK) >> 8;
    if (defaultIndex >= buttons.size()) defaultIndex = 0;
    GtkWidget* defaultButton = nullptr;
    for (size_t i = 0; i < buttons.size(); ++i) {
        // Each button's response id is its result id, so a click reaches the response handler with
        // a positive value. The widget name carries the same id.
        GtkWidget* button =
            gtk_dialog_add_button(GTK_DIALOG(dialog), ButtonLabel(buttons[i]), buttons[i]);
        gtk_widget_set_name(button, std::to_string(buttons[i]).c_str());
        if (i == defaultIndex) defaultButton = button;
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), buttons[defaultIndex]);

    // Lives on this stack frame for as long as the handlers can fire, since the dialog is
    // destroyed before the frame ends.
    struct Context {
        uint32_t style;
    } context{style};
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
                         auto* ctx = static_cast<Context*>(data);
                         int result = response;
                         // Negative responses are GTK's own codes and never one of the button ids,
                         // which are all positive. They are answered like Escape, and a result of
                         // 0 leaves the box open.
                         if (response < 0) result = EscapeResult(ctx->style);
                         if (result > 0) detail::EndModal(GTK_WINDOW(self), result);
                     }),
                     &context);
    // Closing the window is answered like Escape; it never destroys the box by itself.
    g_signal_connect(dialog, "delete-event",
                     G_CALLBACK(+[](GtkWidget* self, GdkEvent*, gpointer data) -> gboolean {
                         auto* ctx = static_cast<Context*>(data);
                         int result = EscapeResult(ctx->style);
                         if (result > 0) detail::EndModal(GTK_WINDOW(self), result);
                         return TRUE;
                     }),
                     &context);

    // Only the content is shown here. The dialog is realized and measured while still hidden, so
    // PlaceWindow can position it and set its transient parent before RunModal maps it.
    gtk_widget_show_all(content);
    gtk_widget_realize(dialog);
    GtkRequisition size{};
    gtk_widget_get_preferred_size(dialog, nullptr, &size);
    detail::PlaceWindow(window, parent, size.width, size.height);
    if (defaultButton != nullptr) gtk_widget_grab_focus(defaultButton);
    // Blocks in a nested main loop until one of the handlers above calls EndModal.
    int result = detail::RunModal(window);
    gtk_widget_destroy(dialog);
    return result;
}

}  // namespace

void SetApplicationName(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_nameMutex);
    g_applicationName = name;
    g_applicationNameSet = true;
}

// The default is computed on the first read, under the lock. A name set later replaces it, and a
// name set earlier means ModuleBaseName never runs.
std::string ApplicationName() {
    std::lock_guard<std::mutex> lock(g_nameMutex);
    if (!g_applicationNameSet) {
        g_applicationName = ModuleBaseName();
        g_applicationNameSet = true;
    }
    return g_applicationName;
}

// Only the low four bits count. Values 7 to 15 name no button set and fall back to a lone OK, like
// MB_OK.
std::vector<int> ButtonsOfStyle(uint32_t style) {
    switch (style & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL:
            return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO:
            return {IDYES, IDNO};
        case MB_RETRYCANCEL:
            return {IDRETRY, IDCANCEL};
        case MB_CANCELTRYCONTINUE:
            return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
        default:
            return {IDOK};
    }
}

// The first of Cancel, No and Abort that the box has, else OK. MB_YESNOCANCEL gives Cancel,
// MB_YESNO gives No, MB_ABORTRETRYIGNORE gives Abort and MB_OK gives OK.
int DeclineResult(uint32_t style) {
    std::vector<int> buttons = ButtonsOfStyle(style);
    for (int wanted : {IDCANCEL, IDNO, IDABORT})
        for (int button : buttons)
            if (button == wanted) return wanted;
    return IDOK;
}

std::string ResultWord(int result) {
    switch (result) {
        case IDOK:
            return "ok";
        case IDCANCEL:
            return "cancel";
        case IDABORT:
            return "abort";
        case IDRETRY:
            return "retry";
        case IDIGNORE:
            return "ignore";
        case IDYES:
            return "yes";
        case IDNO:
            return "no";
        case IDTRYAGAIN:
            return "tryagain";
        case IDCONTINUE:
            return "continue";
        default:
            return "";
    }
}

// Scans the known ids for the one whose word matches exactly, case included. An empty or unknown
// word gives 0, since no known id has an empty word.
int ResultForWord(const std::string& word) {
    for (int result :
         {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO, IDTRYAGAIN, IDCONTINUE})
        if (ResultWord(result) == word) return result;
    return 0;
}

// An active script wins without touching GTK. Otherwise EnsureGtk runs on the owning thread and
// may open the display here for the first time.
Mode CurrentMode() {
    if (ScriptActive()) return Mode::Script;
    bool display = false;
    detail::RunOnUiThread([&] { display = detail::EnsureGtk(); });
    return display ? Mode::Display : Mode::NoDisplay;
}

int MessageBox(const std::string& text, uint32_t style, const std::string& caption,
               uint64_t parent) {
    // The title defaults before the script check, so the transcript records the caption the box
    // would have shown.
    std::string title = caption.empty() ? ApplicationName() : caption;
    if (ScriptActive()) return ScriptedMessageBox(text, style, title);
    int result = 0;
    detail::RunOnUiThread([&] {
        // No display: the caption and text go to stderr and the box answers as declined.
        if (!detail::EnsureGtk()) {
            std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
            result = DeclineResult(style);
            return;
        }
        result = GtkMessageBox(text, style, title, parent);
    });
    return result;
}

void JoinDispatching(std::thread& worker, const std::atomic<bool>& finished) {
    // An unjoinable worker returns at once. Only the context's owner dispatches events while it
    // waits, so a box that the worker queues through RunOnUiThread can run here; the loop also
    // stops if this thread no longer owns the context. Any other thread joins straight away.
    if (!worker.joinable()) return;
    GMainContext* context = detail::DefaultContext();
    // A wake-up sent between the look at `finished` and the wait is not lost: the context's
    // wake-up stays pending until the next wait takes it.
    while (!finished.load() && g_main_context_is_owner(context)) {
        g_main_context_iteration(context, TRUE);
    }
    worker.join();
}

void WakeUiThread() {
    g_main_context_wakeup(detail::DefaultContext());
}

namespace detail {

namespace {

// One job handed to the thread that owns the main context. Whoever claims it first runs it:
// the owning thread's loop, or the waiting caller once it can own the context itself.
struct UiJob {
    std::function<void()> work;
    // Exactly one of the source's callback and the waiting caller wins this exchange, so the work
    // runs at most once.
    std::atomic<bool> claimed{false};
    std::mutex mutex;
    std::condition_variable done;
    // The waiter's condition. It is written and read only under the mutex.
    bool finished = false;
    // Set before finished is published under the mutex, so the waiter reads it only after it sees
    // finished.
    std::exception_ptr error;

    void Run() {
        // An exception is kept for the caller to rethrow, instead of escaping into a GLib callback
        // or the fallback path.
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        done.notify_all();
    }
};

// Guards the handle of a job while it crosses to the owning thread inside a GLib source. GLib's
// queue already orders the hand-off, but with a lock of its own that a race detector cannot see;
// taking this one on both sides states the order in our code (the job's fields were written
// before the handle was made).
std::mutex g_handOffMutex;

std::mutex g_gtkMutex;
bool g_gtkTried = false;
bool g_gtkOpen = false;

// One window's modal run: the nested loop while it runs, the result, and whether EndModal has
// already been called, which may happen before RunModal starts.
struct ModalState {
    GMainLoop* loop = nullptr;
    int result = 0;
    bool ended = false;
};

// The key under which a ModalState hangs on the window's GObject data.
constexpr const char* kModalKey = "shelf-modal-state";

}  // namespace

GMainContext* DefaultContext() {
    static GMainContext* const context = g_main_context_default();
    return context;
}

void RunOnUiThread(const std::function<void()>& job) {
    GMainContext* context = DefaultContext();
    // Acquiring succeeds when no thread owns the context or this thread already does. A box asked
    // for from a running dialog's own handlers therefore runs inline, and the guard releases the
    // context even if the job throws.
    if (g_main_context_acquire(context)) {
        struct Release {
            GMainContext* context;
            ~Release() { g_main_context_release(context); }
        } release{context};
        job();
        return;
    }
    auto shared = std::make_shared<UiJob>();
    shared->work = job;
    GSource* source = g_idle_source_new();
    // Raised from idle priority to default, so the owner's loop takes the job along with ordinary
    // events rather than only when nothing else is pending.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    std::shared_ptr<UiJob>* handle;
    {
        std::lock_guard<std::mutex> lock(g_handOffMutex);
        // The source owns this heap copy of the shared pointer and its destroy notify deletes it.
        // The job therefore lives until both the source and this waiter are done with it,
        // whichever finishes last.
        handle = new std::shared_ptr<UiJob>(shared);
    }
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            std::shared_ptr<UiJob> item;
            {
                std::lock_guard<std::mutex> lock(g_handOffMutex);
                item = *static_cast<std::shared_ptr<UiJob>*>(data);
            }
            // Claims before running. If the waiting caller has already taken the job over, the
            // callback only removes the source.
            if (!item->claimed.exchange(true)) item->Run();
            return G_SOURCE_REMOVE;
        },
        handle,
        [](gpointer data) {
            std::lock_guard<std::mutex> lock(g_handOffMutex);
            delete static_cast<std::shared_ptr<UiJob>*>(data);
        });
    g_source_attach(source, context);
    // Wakes an owner that is blocked in an iteration, so it dispatches the new source.
    g_main_context_wakeup(context);
    // The owner may stop running its loop before it reaches the job; the caller then takes the
    // context over and runs the job itself.
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (!shared->finished) {
        // Waits up to 20 ms at a time. The job mutex is dropped before trying the context, because
        // Run takes that mutex itself.
        if (shared->done.wait_for(lock, std::chrono::milliseconds(20),
                                  [&] { return shared->finished; }))
            break;
        lock.unlock();
        // Once this thread can own the context, it claims the job, destroys the queued source so
        // its callback never runs, and runs the job here as the owner.
        if (g_main_context_acquire(context)) {
            if (!shared->claimed.exchange(true)) {
                g_source_destroy(source);
                shared->Run();
            }
            g_main_context_release(context);
        }
        lock.lock();
    }
    lock.unlock();
    // Drops the reference from g_idle_source_new; the context held its own reference while the
    // source was attached.
    g_source_unref(source);
    // An exception thrown by the job, on either thread, surfaces here in the caller.
    if (shared->error) std::rethrow_exception(shared->error);
}

bool EnsureGtk() {
    // The start runs once per process and its outcome is cached. A failure is not retried, so a
    // display that appears later stays unused.
    std::lock_guard<std::mutex> lock(g_gtkMutex);
    if (!g_gtkTried) {
        g_gtkTried = true;
        if (gdk_display_get_default() != nullptr) {
            // A host that runs GTK itself has started it already: its display is used as it
            // is, and the settings that only count before the start are not touched.
            g_gtkOpen = true;
        } else {
            // Window ids are X11 ids; the host's locale stays as the host set it.
            gdk_set_allowed_backends("x11");
            gtk_disable_setlocale();
            g_gtkOpen = gtk_init_check(nullptr, nullptr) != FALSE;
        }
        if (g_gtkOpen) {
            GtkCssProvider* css = gtk_css_provider_new();
            // Template dialogs place their controls in dialog units: keep the controls as
            // small as the template makes them.
            gtk_css_provider_load_from_data(
                css,
                ".shelf-template entry { min-height: 0; padding-top: 1px; padding-bottom: 1px; }"
                ".shelf-template button { min-height: 0; min-width: 0; padding: 1px 4px; }"
                ".shelf-template progressbar trough,"
                ".shelf-template progressbar progress { min-height: 12px; }",
                -1, nullptr);
            gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                                      GTK_STYLE_PROVIDER(css),
                                                      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            // Only the local reference is dropped; the provider stays added to the screen.
            g_object_unref(css);
        }
    }
    return g_gtkOpen;
}

Language UserLanguage() {
    // Japanese when the user's locale id equals LocaleJapanese, French for the five ids listed
    // below, English for every other id.
    uint32_t lcid = platform::UserDefaultLCID();
    if (lcid == platform::LocaleJapanese) return Language::Japanese;
    switch (lcid) {
        case 1036:
        case 2060:
        case 3084:
        case 4108:
        case 5132:
            return Language::French;
        default:
            return Language::English;
    }
}

std::string ValidUtf8(const std::string& text) {
    // Valid text comes back unchanged. Otherwise g_utf8_make_valid replaces each invalid sequence,
    // and its GLib copy is freed once it has been copied into the result.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result = valid;
    g_free(valid);
    return result;
}

// Tags the whole label with the user's language, so Pango picks fonts and line breaks for it. Only
// this function's reference to the attribute list is dropped at the end.
void SetLabelLanguage(GtkWidget* label) {
    const char* tag = nullptr;
    switch (UserLanguage()) {
        case Language::Japanese:
            tag = "ja";
            break;
        case Language::French:
            tag = "fr";
            break;
        default:
            tag = "en";
            break;
    }
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_language_new(pango_language_from_string(tag)));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
}

BaseUnits DialogBaseUnits(GtkWidget* widget) {
    PangoLayout* layout = gtk_widget_create_pango_layout(
        widget, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    BaseUnits units;
    // The sample has 52 letters, so width / 26 is twice the mean letter width, and adding 1 before
    // halving rounds it. A 364-pixel sample gives 364 / 26 = 14, then 15 / 2 = 7. A layout that
    // measures 0 falls back to 7 by 16.
    units.x = (width / 26 + 1) / 2;
    units.y = height;
    if (units.x <= 0) units.x = 7;
    if (units.y <= 0) units.y = 16;
    return units;
}

void PlaceWindow(GtkWindow* window, uint64_t parent, int width, int height) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* owner = nullptr;
    // Centres on parent when that X11 window can be found, and marks the window transient for it.
    // Otherwise it centres on the primary monitor, or monitor 0.
    if (parent != 0 && GDK_IS_X11_DISPLAY(display)) {
        // Foreign windows are looked up with X errors trapped: a stale id gives null.
        owner = gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(parent));
    }
    int x = 0;
    int y = 0;
    if (owner != nullptr) {
        int ownerX = 0;
        int ownerY = 0;
        gdk_window_get_origin(owner, &ownerX, &ownerY);
        // Owner at 100,50 sized 800 by 600 with a 300 by 200 box: x = 100 + 250 = 350 and y = 50 +
        // 200 = 250.
        x = ownerX + (gdk_window_get_width(owner) - width) / 2;
        y = ownerY + (gdk_window_get_height(owner) - height) / 2;
        GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
        if (own != nullptr) gdk_window_set_transient_for(own, owner);
    } else {
        GdkRectangle area{0, 0, 0, 0};
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
        if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &area);
        // With no monitor at all the area stays zero, and the negative centre is clamped to 0,0
        // below.
        x = area.x + (area.width - width) / 2;
        y = area.y + (area.height - height) / 2;
    }
    // A window larger than its owner or screen, or one centred past the left or top edge, is
    // placed at 0 on that axis instead of off screen.
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    gtk_window_move(window, x, y);
    // The foreign window came with a reference of its own, dropped once placement is done.
    if (owner != nullptr) g_object_unref(owner);
}

namespace {

// Creates the state on first use. The window's data table owns it and deletes it along with the
// window.
ModalState* GetModalState(GtkWindow* window) {
    auto* state = static_cast<ModalState*>(g_object_get_data(G_OBJECT(window), kModalKey));
    if (state == nullptr) {
        state = new ModalState;
        g_object_set_data_full(G_OBJECT(window), kModalKey, state,
                               [](gpointer data) { delete static_cast<ModalState*>(data); });
    }
    return state;
}

}  // namespace

int RunModal(GtkWindow* window) {
    ModalState* state = GetModalState(window);
    gtk_window_set_modal(window, TRUE);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
    // If EndModal has already run for this window, no loop starts and the stored result comes back
    // at once. The loop runs on the default context, so the owner keeps dispatching every source,
    // queued jobs included, while the window waits. The state stays ended afterwards, so running
    // the same window modal a second time returns the first result immediately.
    if (!state->ended) {
        state->loop = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(state->loop);
        g_main_loop_unref(state->loop);
        state->loop = nullptr;
    }
    gtk_widget_hide(GTK_WIDGET(window));
    // Off the screen now: the caller may go on with long work (wait for a download's worker)
    // without running the loop that would otherwise send the unmap to the X server.
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
    return state->result;
}

void EndModal(GtkWindow* window, int result) {
    ModalState* state = GetModalState(window);
    // The first call wins and later results are ignored. Called before RunModal, it only records
    // the result, and RunModal then skips its loop.
    if (state->ended) return;
    state->ended = true;
    state->result = result;
    if (state->loop != nullptr) g_main_loop_quit(state->loop);
}

bool IsModalRunning(GtkWindow* window) {
    // A window that has no modal state yet, because it never passed through RunModal or EndModal,
    // counts as not running.
    auto* state = static_cast<ModalState*>(g_object_get_data(G_OBJECT(window), kModalKey));
    return state != nullptr && !state->ended;
}

}  // namespace detail

}  // namespace platform::ui
