// The window side of the viewer's download dialog: caption and message text in the user's
// language, a progress bar, no buttons; Enter ends it with 1, Escape does nothing. A worker
// thread started once the dialog is up drives it through a DownloadDialogLink and never touches
// the window. The link is shared: the worker may go on after the dialog was ended (its calls
// then change nothing), and the dialog waits for its worker before DoModal returns, so neither
// outlives the other. The wait for the worker never blocks the thread that owns the main
// context: a worker that fails after the dialog has ended still gets its warning box shown,
// also when the host calls from its own GTK main loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/ui_dialog.h"

// What the worker holds of the dialog. Every operation may be called from any thread.
class DownloadDialogLink {
public:
    DownloadDialogLink();

    // The message text (control 1015), in the core's UTF-8 message-table texts.
    void SetText(const std::string& text);
    // The bar's position in percent (control 1011; range 0..100).
    void SetProgress(int percent);
    // Ends the dialog with `result`; only the first ending counts. End returns at once (the
    // posted end message); EndAndWait returns once the dialog is closed (the sent one).
    void End(int result);
    void EndAndWait(int result);
    // True once the dialog has ended (by the worker, by Enter, or because it could not be shown):
    // a worker may stop its work early then.
    bool IsEnded() const;

    // The error flag: 0, set to 1 by the worker when the download or the run failed.
    void SetError() { m_error = 1; }
    int Error() const { return m_error; }

    const std::shared_ptr<platform::ui::ProgressChannel>& Channel() const { return m_channel; }

private:
    std::shared_ptr<platform::ui::ProgressChannel> m_channel;
    std::atomic<int> m_error{0};
};

class DownloadDialogWindow {
public:
    using Worker = std::function<void(const std::shared_ptr<DownloadDialogLink>&)>;

    // `parentWindow`: the X11 window id that owns the dialog (0 = none).
    explicit DownloadDialogWindow(uint64_t parentWindow = 0);
    ~DownloadDialogWindow();
    DownloadDialogWindow(const DownloadDialogWindow&) = delete;
    DownloadDialogWindow& operator=(const DownloadDialogWindow&) = delete;

    // Shows the dialog modally: caption message 11024, message text `initialText`, bar 0 of
    // 0..100. Once the dialog is up, `worker` starts on a thread of its own with the link.
    // Returns the ending result (the worker's End, 1 for Enter, IDCANCEL when the dialog could
    // not be shown, in which case the worker never starts) after the worker has returned.
    int DoModal(const std::string& initialText, const Worker& worker);

    // The link of the last DoModal (its error flag stays readable after the dialog is gone).
    const std::shared_ptr<DownloadDialogLink>& Link() const { return m_link; }

private:
    // Waits for the worker; the thread of the dialog keeps serving the worker's boxes meanwhile.
    void JoinWorker();

    uint64_t m_parent;
    std::shared_ptr<DownloadDialogLink> m_link;
    std::thread m_worker;
    std::atomic<bool> m_workerDone{false};
};
