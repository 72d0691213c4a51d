/*
 * Runs the download progress dialog modally through the platform runner, fed by a new progress
 * channel on each call.
 */
#include "core/ProgressDlg.h"

#include "core/TessaryMessages.h"

namespace {

constexpr int kCaptionDownload = 11003;

}  // namespace

CProgressDlg::CProgressDlg(void*) : m_channel(platform::ui::ProgressChannel::Create()) {}

int CProgressDlg::DoModal(const std::function<void()>& onShown) {
    // A channel taken from Channel() before this call is not the one this dialog reads.
    m_channel = platform::ui::ProgressChannel::Create();
    m_channel->SetItemText(platform::ui::kProgressText, "");
    m_channel->SetItemText(platform::ui::kProgressSecondText, "");
    platform::ui::ProgressDialogOptions options;
    options.templateId = platform::ui::kTemplateProgress;
    options.caption = getMessageString(kCaptionDownload);
    return platform::ui::RunProgressDialog(options, m_channel, onShown, 0);
}
