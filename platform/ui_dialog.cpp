/*
 * Builds the credentials, download and progress windows from fixed templates laid out in dialog
 * units, and runs them modal with the GTK helpers in ui.cpp. The credentials dialog is a plain
 * modal run that copies its entries back only on OK. The download and progress dialogs have no
 * buttons and are driven from other threads through a ProgressChannel: the setters store values
 * under the channel's mutex and queue a single sync source on the main context, and the dialog's
 * thread applies those values to the widgets or ends the run. In script mode neither kind opens a
 * window; answers come from the script and each outcome goes to the transcript.
 */
#include "platform/ui_dialog.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

#include "platform/ui.h"
#include "platform/ui_gtk.h"
#include "platform/ui_script.h"

namespace platform::ui {

namespace {

// One control of a template: id, kind, position and size in dialog units.
enum class ControlKind {
    TextLeft,
    TextRight,
    TextCentred,
    Edit,
    Password,
    Button,
    DefaultButton,
    Progress
};

// Position and size are in dialog units. BuildTemplateWindow converts them with the window's
// measured base units.
struct ControlLayout {
    int id;
    ControlKind kind;
    int x, y, width, height;
};

struct TemplateLayout {
    int width, height;
    bool resizable;
    bool taskbar;  // shown as an application window of its own
    std::vector<ControlLayout> controls;
};

// Any id other than the credentials or progress template gets the download layout. List order also
// sets the tab order of entries and buttons, so the credentials tab stops run OK, Cancel, user id,
// password.
const TemplateLayout& TemplateFor(int templateId) {
    static const TemplateLayout credentials{
        222,
        103,
        true,
        false,
        {{IDOK, ControlKind::DefaultButton, 120, 78, 43, 19},
         {IDCANCEL, ControlKind::Button, 168, 78, 43, 19},
         {kCredentialsMessage, ControlKind::TextLeft, 6, 12, 204, 24},
         {kCredentialsUserId, ControlKind::Edit, 84, 42, 78, 12},
         {kCredentialsUserIdLabel, ControlKind::TextRight, 31, 44, 48, 8},
         {kCredentialsPassword, ControlKind::Password, 84, 60, 78, 12},
         {kCredentialsPasswordLabel, ControlKind::TextRight, 31, 62, 48, 8}}};
    static const TemplateLayout download{
        223,
        59,
        true,
        true,
        {{kDownloadMessage, ControlKind::TextLeft, 11, 9, 201, 19},
         {kDownloadProgress, ControlKind::Progress, 11, 34, 200, 8}}};
    static const TemplateLayout progress{
        223,
        61,
        false,
        false,
        {{kProgressBar, ControlKind::Progress, 12, 39, 200, 10},
         {kProgressText, ControlKind::TextCentred, 41, 8, 147, 8},
         {kProgressSecondText, ControlKind::TextCentred, 41, 24, 147, 8}}};
    switch (templateId) {
        case kTemplateCredentials:
            return credentials;
        case kTemplateProgress:
            return progress;
        default:
            return download;
    }
}

// A window built from a template; the controls are found by id.
struct TemplateWindow {
    GtkWidget* window = nullptr;
    std::map<int, GtkWidget*> controls;
    std::vector<GtkWidget*> tabStops;  // in template order
    int width = 0;
    int height = 0;

    // Returns nullptr for an id the template lacks, so callers such as SetControlText may pass the
    // result on unchecked.
    GtkWidget* Control(int id) const {
        auto it = controls.find(id);
        return it == controls.end() ? nullptr : it->second;
    }
};

// The window is built hidden; the caller shows, places and runs it. Base units are measured on the
// new window, so they follow its font.
TemplateWindow BuildTemplateWindow(int templateId, const std::string& caption) {
    const TemplateLayout& layout = TemplateFor(templateId);
    TemplateWindow built;
    built.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(built.window);
    gtk_window_set_title(window, detail::ValidUtf8(caption).c_str());
    gtk_window_set_resizable(window, layout.resizable ? TRUE : FALSE);
    gtk_window_set_type_hint(
        window, layout.taskbar ? GDK_WINDOW_TYPE_HINT_NORMAL : GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_skip_taskbar_hint(window, layout.taskbar ? FALSE : TRUE);
    // Window and controls are named by their numeric ids. The shelf-template class picks up the
    // compact CSS that EnsureGtk installs.
    gtk_widget_set_name(built.window, std::to_string(templateId).c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(built.window), "shelf-template");

    detail::BaseUnits units = detail::DialogBaseUnits(built.window);
    built.width = units.PixelsX(layout.width);
    built.height = units.PixelsY(layout.height);

    // A layout, not a GtkFixed: its size is the template's whatever its wrapping labels would
    // ask for without a width, and each child still gets the height for its template width.
    GtkWidget* area = gtk_layout_new(nullptr, nullptr);
    gtk_widget_set_size_request(area, built.width, built.height);
    gtk_container_add(GTK_CONTAINER(built.window), area);

    for (const ControlLayout& control : layout.controls) {
        GtkWidget* widget = nullptr;
        switch (control.kind) {
            case ControlKind::TextLeft:
            case ControlKind::TextRight:
            case ControlKind::TextCentred: {
                widget = gtk_label_new("");
                GtkLabel* label = GTK_LABEL(widget);
                gtk_label_set_line_wrap(label, TRUE);
                gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
                // The label takes the template's width and wraps inside it.
                gtk_label_set_max_width_chars(label, 1);
                gtk_label_set_yalign(label, 0.0f);
                if (control.kind == ControlKind::TextRight) {
                    gtk_label_set_xalign(label, 1.0f);
                    gtk_label_set_justify(label, GTK_JUSTIFY_RIGHT);
                } else if (control.kind == ControlKind::TextCentred) {
                    gtk_label_set_xalign(label, 0.5f);
                    gtk_label_set_justify(label, GTK_JUSTIFY_CENTER);
                } else {
                    gtk_label_set_xalign(label, 0.0f);
                }
                detail::SetLabelLanguage(widget);
                break;
            }
            case ControlKind::Edit:
            case ControlKind::Password:
                widget = gtk_entry_new();
                // As with the labels, a width of one character lets the size request set the
                // entry's width. Enter in an entry activates the window's default button.
                gtk_entry_set_width_chars(GTK_ENTRY(widget), 1);
                gtk_entry_set_activates_default(GTK_ENTRY(widget), TRUE);
                if (control.kind == ControlKind::Password) {
                    gtk_entry_set_visibility(GTK_ENTRY(widget), FALSE);
                    gtk_entry_set_input_purpose(GTK_ENTRY(widget), GTK_INPUT_PURPOSE_PASSWORD);
                }
                built.tabStops.push_back(widget);
                break;
            case ControlKind::Button:
            case ControlKind::DefaultButton:
                widget = gtk_button_new_with_label("");
                // A DefaultButton becomes the window's default, so Enter in any entry clicks it;
                // in the credentials template that is OK.
                gtk_widget_set_can_default(widget, TRUE);
                if (control.kind == ControlKind::DefaultButton)
                    gtk_window_set_default(window, widget);
                built.tabStops.push_back(widget);
                break;
            case ControlKind::Progress:
                widget = gtk_progress_bar_new();
                break;
        }
        gtk_widget_set_name(widget, std::to_string(control.id).c_str());
        gtk_widget_set_size_request(widget, units.PixelsX(control.width),
                                    units.PixelsY(control.height));
        gtk_layout_put(GTK_LAYOUT(area), widget, units.PixelsX(control.x),
                       units.PixelsY(control.y));
        // The map keeps one widget per id; a repeated id would keep only the last one.
        built.controls[control.id] = widget;
    }
    gtk_window_set_default_size(window, built.width, built.height);
    return built;
}

void SetControlText(GtkWidget* widget, const std::string& raw) {
    // A null widget is ignored, and so are kinds without text such as a progress bar.
    if (widget == nullptr) return;
    std::string text = detail::ValidUtf8(raw);
    if (GTK_IS_LABEL(widget)) {
        gtk_label_set_text(GTK_LABEL(widget), text.c_str());
    } else if (GTK_IS_ENTRY(widget)) {
        gtk_entry_set_text(GTK_ENTRY(widget), text.c_str());
    } else if (GTK_IS_BUTTON(widget)) {
        gtk_button_set_label(GTK_BUTTON(widget), text.c_str());
    }
}

// Moves the focus along the template's tab stops (Tab forward, Shift+Tab back).
void MoveFocus(const TemplateWindow& built, bool forward) {
    if (built.tabStops.empty()) return;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(built.window));
    size_t count = built.tabStops.size();
    // Focus outside the tab stops counts as being on the last one. With three stops and no match,
    // forward gives (2+1)%3 = 0 and back gives (2+3-1)%3 = 1.
    size_t index = count - 1;
    for (size_t i = 0; i < count; ++i)
        if (built.tabStops[i] == focus) index = i;
    size_t next = forward ? (index + 1) % count : (index + count - 1) % count;
    gtk_widget_grab_focus(built.tabStops[next]);
}

bool IsEnterKey(guint key) {
    return key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter;
}

bool IsTabKey(guint key) {
    // Shift+Tab arrives as ISO_Left_Tab on X11, so it is matched here; the credentials handler
    // reads it as backward.
    return key == GDK_KEY_Tab || key == GDK_KEY_ISO_Left_Tab || key == GDK_KEY_KP_Tab;
}

// ---- The credentials dialog ----

struct CredentialsState {
    TemplateWindow built;
    std::string userId;
    std::string password;
};

int GtkCredentialsDialog(const CredentialsTexts& texts, std::string& userId, std::string& password,
                         uint64_t parent) {
    CredentialsState state;
    state.built = BuildTemplateWindow(kTemplateCredentials, texts.caption);
    TemplateWindow& built = state.built;
    GtkWindow* window = GTK_WINDOW(built.window);
    SetControlText(built.Control(IDOK), texts.ok);
    SetControlText(built.Control(IDCANCEL), texts.cancel);
    SetControlText(built.Control(kCredentialsMessage), texts.message);
    SetControlText(built.Control(kCredentialsUserIdLabel), texts.userIdLabel);
    SetControlText(built.Control(kCredentialsPasswordLabel), texts.passwordLabel);
    // The caller's values prefill the entries; empty ones leave the entries blank.
    if (!userId.empty()) SetControlText(built.Control(kCredentialsUserId), userId);
    if (!password.empty()) SetControlText(built.Control(kCredentialsPassword), password);

    g_signal_connect(
        built.Control(IDOK), "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
            auto* s = static_cast<CredentialsState*>(data);
            // The entries are read at the click, before EndModal, so the values outlive the
            // window.
            s->userId = gtk_entry_get_text(GTK_ENTRY(s->built.Control(kCredentialsUserId)));
            s->password = gtk_entry_get_text(GTK_ENTRY(s->built.Control(kCredentialsPassword)));
            detail::EndModal(GTK_WINDOW(s->built.window), IDOK);
        }),
        &state);
    g_signal_connect(built.Control(IDCANCEL), "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         auto* s = static_cast<CredentialsState*>(data);
                         detail::EndModal(GTK_WINDOW(s->built.window), IDCANCEL);
                     }),
                     &state);
    // Closing from the title bar cancels. Returning TRUE keeps GTK from destroying the window,
    // which is destroyed only after RunModal returns.
    g_signal_connect(built.window, "delete-event",
                     G_CALLBACK(+[](GtkWidget* self, GdkEvent*, gpointer) -> gboolean {
                         detail::EndModal(GTK_WINDOW(self), IDCANCEL);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(
        built.window, "key-press-event",
        G_CALLBACK(+[](GtkWidget* self, GdkEventKey* event, gpointer data) -> gboolean {
            auto* s = static_cast<CredentialsState*>(data);
            if (event->keyval == GDK_KEY_Escape) {
                detail::EndModal(GTK_WINDOW(self), IDCANCEL);
                return TRUE;
            }
            // Tab is handled here, so focus cycles only through the template's tab stops in
            // template order. Shift with Tab, or ISO_Left_Tab, moves backward.
            if (IsTabKey(event->keyval)) {
                bool back =
                    event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK) != 0;
                MoveFocus(s->built, !back);
                return TRUE;
            }
            return FALSE;
        }),
        &state);

    // Shown and then hidden again, so every child is visible but the window is not yet mapped.
    // Realizing it gives PlaceWindow a GdkWindow to mark as transient before RunModal shows it.
    gtk_widget_show_all(built.window);
    gtk_widget_hide(built.window);
    gtk_widget_realize(built.window);
    detail::PlaceWindow(window, parent, built.width, built.height);
    // The first tab stop of the template takes the focus, as the dialog manager gives it.
    gtk_widget_grab_focus(built.tabStops.front());
    int result = detail::RunModal(window);
    gtk_widget_destroy(built.window);
    // The caller's strings change only on OK. Cancel, Escape and closing the window leave them as
    // they were given.
    if (result == IDOK) {
        userId = state.userId;
        password = state.password;
    }
    return result;
}

int ScriptedCredentialsDialog(const CredentialsTexts& texts, std::string& userId,
                              std::string& password) {
    // Only ok or cancel fit; any other word is reported and the dialog cancels. On OK the answer's
    // first field replaces the user id and the second replaces the password, each only when
    // present.
    ScriptAnswer answer = NextScriptAnswer();
    int result = IDCANCEL;
    if (answer.present) {
        int wanted = ResultForWord(answer.answer);
        if (wanted == IDOK || wanted == IDCANCEL) {
            result = wanted;
        } else {
            std::fprintf(stderr, "ui script: answer \"%s\" does not fit the dialog \"%s\"\n",
                         answer.answer.c_str(), texts.caption.c_str());
        }
    }
    if (result == IDOK) {
        if (answer.fields.size() > 0) userId = answer.fields[0];
        if (answer.fields.size() > 1) password = answer.fields[1];
    }
    // The transcript shows (hidden) for a non-empty password and never its text; the user id is
    // written as it is.
    AppendTranscript({"proxy", texts.caption, texts.message, ResultWord(result), userId,
                      password.empty() ? std::string() : std::string("(hidden)")});
    return result;
}

}  // namespace

int CredentialsDialog(const CredentialsTexts& texts, std::string& userId, std::string& password,
                      uint64_t parent) {
    // In script mode no window is built and no work goes through RunOnUiThread.
    if (ScriptActive()) return ScriptedCredentialsDialog(texts, userId, password);
    int result = IDCANCEL;
    detail::RunOnUiThread([&] {
        // No display: the message goes to stderr and the result stays IDCANCEL.
        if (!detail::EnsureGtk()) {
            std::fprintf(stderr, "%s: %s (no display: cancelled)\n", texts.caption.c_str(),
                         texts.message.c_str());
            return;
        }
        result = GtkCredentialsDialog(texts, userId, password, parent);
    });
    return result;
}

// ---- The dialogs without buttons ----

// What the dialog's thread keeps while a channel's dialog shows: the window, or in script mode
// only the loop that waits for the end.
struct ProgressDialogRunner {
    TemplateWindow built;  // empty in script mode
    GMainLoop* loop = nullptr;
    // Chooses which bar Apply drives, kProgressBar or kDownloadProgress.
    int templateId = kTemplateDownload;

    static int Run(const ProgressDialogOptions& options,
                   const std::shared_ptr<ProgressChannel>& channel,
                   const std::function<void()>& onShown, uint64_t parent);
    static gboolean Sync(gpointer data);
    static void Apply(ProgressChannel& channel);
    static void EndFromKey(ProgressChannel& channel, int result);
};

std::shared_ptr<ProgressChannel> ProgressChannel::Create() {
    return std::shared_ptr<ProgressChannel>(new ProgressChannel());
}

ProgressChannel::~ProgressChannel() = default;

void ProgressChannel::RequestSyncLocked() {
    // Called with mutex_ held. It queues at most one sync at a time (syncSource_ holds its id),
    // and none unless the dialog shows; changes made before then are picked up by the Apply that
    // Run performs as it starts showing.
    if (phase_ != Phase::Showing || syncSource_ != 0) return;
    // The source carries a plain pointer, not an owning copy made here: the dialog's run holds
    // the channel while a sync can be queued (only while it shows, and closing removes the one
    // still queued under this mutex). A copy made on this thread and read on the dialog's thread
    // would be ordered only by GLib's queue, which nothing in our code states.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &ProgressDialogRunner::Sync, this, nullptr);
    syncSource_ = g_source_attach(source, detail::DefaultContext());
    g_source_unref(source);
    // Wakes the owner if it is blocked in an iteration, so the sync runs promptly.
    g_main_context_wakeup(detail::DefaultContext());
}

void ProgressChannel::SetItemText(int id, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;  // an ended dialog keeps what it showed last
    texts_[id] = text;
    RequestSyncLocked();
}

void ProgressChannel::SetRange(int lower, int upper) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;  // an ended dialog keeps what it showed last
    lower_ = lower;
    upper_ = upper;
    RequestSyncLocked();
}

void ProgressChannel::SetPosition(int position) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;  // an ended dialog keeps what it showed last
    position_ = position;
    RequestSyncLocked();
}

void ProgressChannel::End(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first result wins and a second End is ignored, but it still requests a sync so the
    // dialog's thread sees the end.
    if (ended_) return;
    ended_ = true;
    result_ = result;
    RequestSyncLocked();
}

void ProgressChannel::EndAndWait(int result) {
    End(result);
    // The dialog's own thread cannot wait for itself: its loop closes the dialog later.
    if (g_main_context_is_owner(detail::DefaultContext())) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits only while the dialog shows. A channel still waiting for Run, or already closed,
    // returns at once. Run notifies closed_ when it leaves Showing.
    closed_.wait(lock, [&] { return phase_ != Phase::Showing; });
}

bool ProgressChannel::IsEnded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

int ProgressChannel::Result() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return result_;
}

std::string ProgressChannel::ItemText(int id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = texts_.find(id);
    // An id that was never set reads as empty.
    return it == texts_.end() ? std::string() : it->second;
}

int ProgressChannel::Position() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return position_;
}

// Brings the window up to date with the channel; runs on the dialog's thread only.
void ProgressDialogRunner::Apply(ProgressChannel& channel) {
    // Snapshots the channel under its mutex, then works on GTK without holding it, so setters on
    // other threads never wait for widget updates. With no runner attached (before Showing or
    // after closing) it does nothing.
    std::map<int, std::string> texts;
    int lower, upper, position;
    bool ended;
    int result;
    ProgressDialogRunner* runner;
    {
        std::lock_guard<std::mutex> lock(channel.mutex_);
        runner = static_cast<ProgressDialogRunner*>(channel.window_);
        if (runner == nullptr) return;
        texts = channel.texts_;
        lower = channel.lower_;
        upper = channel.upper_;
        position = channel.position_;
        ended = channel.ended_;
        result = channel.result_;
    }
    if (runner->built.window != nullptr) {
        for (const auto& [id, text] : texts) {
            GtkWidget* widget = runner->built.Control(id);
            // Only labels are updated, and only when the text differs from what they show, so
            // repeated syncs with the same text cause no relayout.
            if (widget != nullptr && GTK_IS_LABEL(widget) &&
                std::string(gtk_label_get_text(GTK_LABEL(widget))) != detail::ValidUtf8(text))
                SetControlText(widget, text);
        }
        int barId = runner->templateId == kTemplateProgress ? kProgressBar : kDownloadProgress;
        if (GtkWidget* bar = runner->built.Control(barId)) {
            double fraction = 0.0;
            // Range 0 to 200 at position 50 gives 0.25. An empty or inverted range shows 0, and
            // positions outside the range are clamped to 0 or 1.
            if (upper > lower) fraction = static_cast<double>(position - lower) / (upper - lower);
            if (fraction < 0.0) fraction = 0.0;
            if (fraction > 1.0) fraction = 1.0;
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), fraction);
        }
        // EndModal records the result and quits RunModal's loop. If the run has not reached its
        // loop yet, the loop is skipped instead.
        if (ended) detail::EndModal(GTK_WINDOW(runner->built.window), result);
    } else if (ended && runner->loop != nullptr) {
        // Script mode has no window, so an ended channel quits the loop that Run waits in.
        g_main_loop_quit(runner->loop);
    }
}

gboolean ProgressDialogRunner::Sync(gpointer data) {
    ProgressChannel& channel = *static_cast<ProgressChannel*>(data);
    {
        std::lock_guard<std::mutex> lock(channel.mutex_);
        // Cleared before Apply reads the channel, so a change made after this point queues a new
        // sync instead of being lost.
        channel.syncSource_ = 0;
    }
    Apply(channel);
    return G_SOURCE_REMOVE;
}

void ProgressDialogRunner::EndFromKey(ProgressChannel& channel, int result) {
    {
        std::lock_guard<std::mutex> lock(channel.mutex_);
        if (!channel.ended_) {
            channel.ended_ = true;
            channel.result_ = result;
        }
    }
    Apply(channel);
}

namespace {

// Handed by pointer to the key handler; it lives on Run's stack for the whole modal run.
struct KeyContext {
    ProgressChannel* channel;
    int templateId;
};

}  // namespace

int ProgressDialogRunner::Run(const ProgressDialogOptions& options,
                              const std::shared_ptr<ProgressChannel>& channel,
                              const std::function<void()>& onShown, uint64_t parent) {
    // The mode is fixed once, before the hand-off, so it holds for both the run and the
    // transcript.
    bool scripted = ScriptActive();
    int result = IDCANCEL;
    bool shown = false;
    detail::RunOnUiThread([&] {
        // No display: the channel is ended with IDCANCEL and closed right away, which releases any
        // EndAndWait callers. onShown never runs and no transcript record is written.
        if (!scripted && !detail::EnsureGtk()) {
            std::fprintf(stderr, "%s: %s (no display: cancelled)\n", options.caption.c_str(),
                         channel
                             ->ItemText(options.templateId == kTemplateProgress ? kProgressText
                                                                                : kDownloadMessage)
                             .c_str());
            channel->End(IDCANCEL);
            std::lock_guard<std::mutex> lock(channel->mutex_);
            channel->phase_ = ProgressChannel::Phase::Closed;
            channel->closed_.notify_all();
            return;
        }
        ProgressDialogRunner runner;
        runner.templateId = options.templateId;
        {
            std::lock_guard<std::mutex> lock(channel->mutex_);
            // A channel serves one dialog. One that was ended before this point returns its stored
            // result without a window: a worker that already called End(IDOK) makes the run return
            // IDOK at once.
            if (channel->ended_ || channel->phase_ != ProgressChannel::Phase::Waiting) {
                // Ended before it was shown, or a channel that already served a dialog.
                channel->phase_ = ProgressChannel::Phase::Closed;
                result = channel->result_;
                channel->closed_.notify_all();
                return;
            }
        }
        KeyContext keys{channel.get(), options.templateId};
        if (!scripted) {
            runner.built = BuildTemplateWindow(options.templateId, options.caption);
            GtkWidget* window = runner.built.window;
            // The window cannot be closed: it has no close button, and gtk_true swallows
            // delete-event.
            gtk_window_set_deletable(GTK_WINDOW(window), FALSE);
            g_signal_connect(window, "delete-event", G_CALLBACK(gtk_true), nullptr);
            g_signal_connect(
                window, "key-press-event",
                G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                    auto* k = static_cast<KeyContext*>(data);
                    // Enter ends only the download dialog, with IDOK, and is swallowed in the
                    // progress dialog. Escape and Tab are swallowed as well, so neither closes the
                    // window nor moves focus; other keys go on to GTK.
                    if (IsEnterKey(event->keyval)) {
                        // The download dialog's OK operation ends it with 1.
                        if (k->templateId == kTemplateDownload)
                            ProgressDialogRunner::EndFromKey(*k->channel, IDOK);
                        return TRUE;
                    }
                    return event->keyval == GDK_KEY_Escape || IsTabKey(event->keyval);
                }),
                &keys);
            gtk_widget_show_all(window);
            gtk_widget_hide(window);
            gtk_widget_realize(window);
            detail::PlaceWindow(GTK_WINDOW(window), parent, runner.built.width,
                                runner.built.height);
        }
        {
            std::lock_guard<std::mutex> lock(channel->mutex_);
            // From here on the setters queue syncs and Apply finds the runner. The runner lives on
            // this frame until window_ is cleared below.
            channel->window_ = &runner;
            channel->phase_ = ProgressChannel::Phase::Showing;
        }
        // Catches up on everything set before the dialog showed, including an End that arrived
        // after the check above; RunModal then returns at once.
        ProgressDialogRunner::Apply(*channel);
        // The caller's start hook runs once the dialog is up, from inside its loop.
        struct Start {
            const std::function<void()>* onShown;
        } start{&onShown};
        // Queued as an idle source so the hook runs from inside the modal loop, after the window
        // is presented. Start stays on this frame, and its source is removed below if the run ends
        // before it fires.
        guint startSource = g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            [](gpointer data) -> gboolean {
                auto* s = static_cast<Start*>(data);
                if (*s->onShown) (*s->onShown)();
                return G_SOURCE_REMOVE;
            },
            &start, nullptr);
        shown = true;
        if (!scripted) {
            result = detail::RunModal(GTK_WINDOW(runner.built.window));
        } else {
            runner.loop = g_main_loop_new(nullptr, FALSE);
            // Skipped when the channel has already ended. An End that arrives later queues a sync,
            // and that sync's Apply quits this loop.
            if (!channel->IsEnded()) g_main_loop_run(runner.loop);
            g_main_loop_unref(runner.loop);
            runner.loop = nullptr;
            result = channel->Result();
        }
        // If the run ended before the idle source fired, the hook is cancelled, so onShown may
        // never run and Start is never read after this frame.
        if (GSource* pending = g_main_context_find_source_by_id(nullptr, startSource))
            g_source_destroy(pending);
        {
            std::lock_guard<std::mutex> lock(channel->mutex_);
            channel->window_ = nullptr;
            channel->phase_ = ProgressChannel::Phase::Closed;
            // A queued sync carries a raw channel pointer and would find no runner. It is removed
            // under the same mutex that the setters take, and Closed stops new ones from being
            // queued.
            if (channel->syncSource_ != 0) {
                if (GSource* pending =
                        g_main_context_find_source_by_id(nullptr, channel->syncSource_))
                    g_source_destroy(pending);
                channel->syncSource_ = 0;
            }
            // Releases the EndAndWait callers.
            channel->closed_.notify_all();
        }
        // The window is destroyed only after the channel has let go of the runner.
        if (runner.built.window != nullptr) gtk_widget_destroy(runner.built.window);
    });
    if (scripted && shown) {
        if (options.templateId == kTemplateProgress) {
            // The result is written as a number here, not as a word. The progress record carries
            // both texts and the final position; the download record carries one text and the
            // position.
            AppendTranscript({"progress", options.caption, channel->ItemText(kProgressText),
                              std::to_string(result), channel->ItemText(kProgressSecondText),
                              std::to_string(channel->Position())});
        } else {
            AppendTranscript({"download", options.caption, channel->ItemText(kDownloadMessage),
                              std::to_string(result), std::to_string(channel->Position())});
        }
    }
    return result;
}

int RunProgressDialog(const ProgressDialogOptions& options,
                      const std::shared_ptr<ProgressChannel>& channel,
                      const std::function<void()>& onShown, uint64_t parent) {
    return ProgressDialogRunner::Run(options, channel, onShown, parent);
}

}  // namespace platform::ui
