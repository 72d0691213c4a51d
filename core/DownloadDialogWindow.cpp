/*
 * DownloadDialogLink forwards each call to a ProgressChannel it creates. Each DoModal first joins
 * any earlier worker, then makes a fresh link and sets its bar and text. It then runs the dialog,
 * starts the worker from the dialog's start callback, and joins the worker before returning.
 */
#include "core/DownloadDialogWindow.h"

#include "core/TessaryMessages.h"
#include "platform/ui.h"

namespace {

constexpr int kCaptionInstallViewer = 11024;

}  // namespace

DownloadDialogLink::DownloadDialogLink() : m_channel(platform::ui::ProgressChannel::Create()) {}

void DownloadDialogLink::SetText(const std::string& text) {
    m_channel->SetItemText(platform::ui::kDownloadMessage, text);
}

void DownloadDialogLink::SetProgress(int percent) {
    m_channel->SetPosition(percent);
}

void DownloadDialogLink::End(int result) {
    m_channel->End(result);
}

void DownloadDialogLink::EndAndWait(int result) {
    m_channel->EndAndWait(result);
}

bool DownloadDialogLink::IsEnded() const {
    return m_channel->IsEnded();
}

DownloadDialogWindow::DownloadDialogWindow(uint64_t parentWindow)
    : m_parent(parentWindow), m_link(std::make_shared<DownloadDialogLink>()) {}

DownloadDialogWindow::~DownloadDialogWindow() {
    JoinWorker();
}

void DownloadDialogWindow::JoinWorker() {
    platform::ui::JoinDispatching(m_worker, m_workerDone);
}

int DownloadDialogWindow::DoModal(const std::string& initialText, const Worker& worker) {
    // Assigning to a still-joinable std::thread would call std::terminate, so an earlier worker
    // must be finished first.
    JoinWorker();
    // With a fresh link, a link still held by an earlier worker cannot end or change this dialog.
    m_link = std::make_shared<DownloadDialogLink>();
    std::shared_ptr<DownloadDialogLink> link = m_link;
    link->Channel()->SetRange(0, 100);
    link->Channel()->SetPosition(0);
    link->SetText(initialText);

    platform::ui::ProgressDialogOptions options;
    options.templateId = platform::ui::kTemplateDownload;
    options.caption = getMessageString(kCaptionInstallViewer);
    int result = platform::ui::RunProgressDialog(
        options, link->Channel(),
        [&] {
            if (!worker) return;
            try {
                // The flag is reset before the start so that JoinDispatching waits for this
                // worker.
                m_workerDone = false;
                // The link is captured by value, so the worker keeps it after the dialog ends. The
                // pointer to m_workerDone stays valid because DoModal and the destructor join
                // first.
                m_worker = std::thread([worker, link, done = &m_workerDone] {
                    worker(link);
                    done->store(true);
                    // The flag is set before the wake, so the dispatching join sees the worker as
                    // done.
                    platform::ui::WakeUiThread();
                });
            } catch (...) {
                // Without a worker nobody would end the dialog: it ends at once as failed.
                link->SetError();
                link->End(1);
            }
        },
        m_parent);
    JoinWorker();
    return result;
}
