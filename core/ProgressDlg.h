// The progress dialog: two centred texts and a progress bar, caption "Download" in the user's
// language, no buttons; Enter and Escape do nothing. Nothing in the system shows it; it is
// driven like the download dialog, through its channel, from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ui_dialog.h"

class CProgressDlg {
public:
    // The argument is accepted and not used.
    explicit CProgressDlg(void* unused = nullptr);

    // Shows the dialog modally with both texts empty and the bar at 0 of 0..100, runs `onShown`
    // on this thread once it is up, and returns the result its channel was ended with
    // (IDCANCEL when it cannot be shown). Each call uses a new channel.
    int DoModal(const std::function<void()>& onShown = {});

    // The channel of the current (or last) DoModal: texts 1001 and 1002, bar 1000, End.
    std::shared_ptr<platform::ui::ProgressChannel> Channel() const { return m_channel; }

private:
    std::shared_ptr<platform::ui::ProgressChannel> m_channel;
};
