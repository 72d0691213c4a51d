// Modal dialogs built from the system's dialog templates, placed in dialog units of the
// window's font, on GTK3 and X11 (see platform/ui.h for threads, modes and texts):
//
// - 377, the credentials dialog: message (1015), user id (edit 1007, label 1016), hidden
//   password (edit 1014, label 1017), OK (1) and Cancel (2). Enter presses the focused button
//   (OK from the edits); Escape and closing the window answer Cancel.
// - 422, the download dialog: message (1015) and progress bar (1011), no buttons. Enter ends it
//   with 1; Escape and closing the window do nothing.
// - 310, the progress dialog: two centred texts (1001, 1002) and a progress bar (1000), no
//   buttons. Enter and Escape do nothing.
//
// The two dialogs without buttons are driven through a ProgressChannel, from any thread: its
// calls never touch a window; they change the channel's state and ask the dialog's own thread,
// through the GLib main context, to show it. The channel is shared by the dialog and whoever
// drives it, so either may end first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::ui {

// Control ids of the templates.
constexpr int kTemplateCredentials = 377;
constexpr int kTemplateDownload = 422;
constexpr int kTemplateProgress = 310;

constexpr int kCredentialsMessage = 1015;
constexpr int kCredentialsUserId = 1007;
constexpr int kCredentialsUserIdLabel = 1016;
constexpr int kCredentialsPassword = 1014;
constexpr int kCredentialsPasswordLabel = 1017;
constexpr int kDownloadMessage = 1015;
constexpr int kDownloadProgress = 1011;
constexpr int kProgressBar = 1000;
constexpr int kProgressText = 1001;
constexpr int kProgressSecondText = 1002;

// The visible texts of the credentials dialog.
struct CredentialsTexts {
    std::string caption;
    std::string message;
    std::string userIdLabel;
    std::string passwordLabel;
    std::string ok;
    std::string cancel;
};

// Shows the credentials dialog with `userId` and `password` filled in (an empty value leaves its
// field empty). IDOK writes both fields back, whole; any other result leaves them as they were.
// `parent` is an X11 window id (0 = none).
int CredentialsDialog(const CredentialsTexts& texts, std::string& userId, std::string& password,
                      uint64_t parent = 0);

// The shared state between a dialog without buttons and whoever drives it.
class ProgressChannel : public std::enable_shared_from_this<ProgressChannel> {
public:
    static std::shared_ptr<ProgressChannel> Create();
    ~ProgressChannel();

    // The text of a static control (1015; 1001, 1002). Once the dialog has ended, these three
    // change nothing.
    void SetItemText(int id, const std::string& text);
    // The range and position of the progress bar (1011; 1000). The range starts as 0..100.
    void SetRange(int lower, int upper);
    void SetPosition(int position);

    // Ends the dialog with `result`; only the first ending counts. End returns at once; EndAndWait
    // returns when the dialog's thread has closed the dialog (at once when it is not showing).
    void End(int result);
    void EndAndWait(int result);

    // True once the dialog was ended (by End, by a key, or because it could not be shown).
    bool IsEnded() const;
    // The ending result (0 until ended).
    int Result() const;

    // What the dialog shows now (for the transcript and for callers that want to look).
    std::string ItemText(int id) const;
    int Position() const;

private:
    ProgressChannel() = default;
    friend struct ProgressDialogRunner;

    // Asks the dialog's thread to bring the window up to date; called with the mutex held.
    void RequestSyncLocked();

    mutable std::mutex mutex_;
    std::condition_variable closed_;
    std::map<int, std::string> texts_;
    int lower_ = 0;
    int upper_ = 100;
    int position_ = 0;
    bool ended_ = false;
    int result_ = 0;
    enum class Phase { Waiting, Showing, Closed } phase_ = Phase::Waiting;
    void* window_ = nullptr;  // the dialog's own record, touched only on the dialog's thread
    unsigned syncSource_ = 0;
};

// The texts and kind of a dialog without buttons.
struct ProgressDialogOptions {
    int templateId = kTemplateDownload;  // kTemplateDownload or kTemplateProgress
    std::string caption;
};

// Shows a dialog without buttons modally on the calling thread until it is ended, with the texts,
// range and position the channel holds. `onShown` runs once, on the calling thread, when the
// dialog is up (the place to start a worker that drives the channel); it does not run when the
// dialog cannot be shown. Returns the ending result; without a display IDCANCEL at once. With a
// script the dialog takes no answer line and ends when the channel is ended.
int RunProgressDialog(const ProgressDialogOptions& options,
                      const std::shared_ptr<ProgressChannel>& channel,
                      const std::function<void()>& onShown, uint64_t parent = 0);

}  // namespace platform::ui
