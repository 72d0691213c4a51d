// The viewer program: whether it is installed, where its files are, and the two flows that
// install it or keep it current with the service's version, through a download dialog whose
// worker fetches the viewer's installer and runs it.
//
// The viewer's installer writes the viewer's ini file, "tessary/epubviewer.ini" in the user's
// roaming application-data folder, with section "App", keys "Version" (the installed version)
// and "RootPath" (the install folder). The program is config.ini "epub_viewer" when that is set,
// else "RootPath" followed by "electron/tessary-viewer".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/AppSettings.h"
#include "core/DownloadDialogWindow.h"
#include "foundation/progress.h"

// Seconds between two update checks.
constexpr uint32_t kViewerUpdateCheckInterval = 86400;

// The viewer's paths and version; empty texts when unknown.
std::string getViewerIniPath();
std::string getInstalledViewerVersion();
std::string getViewerRootPath();
std::string getViewerExePath();
// True when the program path is not empty and something exists there.
bool isViewerInstalled();

// Installs the viewer: asks the service for the installer's address, asks the user, and runs
// the download dialog. A failed version request (after an information box), a refusal, a
// download dialog that did not end cleanly or a failed download end with the cancel error.
// `parentWindow` (X11 window id, 0 = none) owns the boxes and the dialog.
void installViewer(uint64_t parentWindow);

// Updates the viewer at most once per day: asks the service for its version (a failure is
// ignored), stores the check time, and when the service's version is greater than the installed
// one asks the user (unless the service forces the update) and runs the download dialog, whose
// outcome is not looked at.
void updateViewer(uint64_t parentWindow);

// The dialog's progress sink: the bar's position and the text "Downloading... ( p%)" with the
// bytes done and in total on a second line.
class DownloadTessaryViewerProgressImpl : public VorlaneLib::Progress::IControlImplBase {
public:
    explicit DownloadTessaryViewerProgressImpl(std::shared_ptr<DownloadDialogLink> link)
        : m_link(std::move(link)) {}

    void SetProgress(int32_t percent, const VorlaneLib::Progress::TransferInfo* info) override;
    void SetMessage(const char*, const VorlaneLib::Progress::TransferInfo*) override {}

    // The text for a percentage (shown when above 0) and an optional transfer record (UTF-8).
    static std::string ProgressText(int32_t percent,
                                    const VorlaneLib::Progress::TransferInfo* info);

private:
    std::shared_ptr<DownloadDialogLink> m_link;
};

// The modal download dialog of the viewer's installer. Its worker, started once the dialog is
// up:
// 1. refuses an installer address that is not HTTPS (a program runs only when it came over a
//    verified connection), then reserves a new file in the process's private temporary folder
//    (created exclusively);
// 2. downloads the installer into it with the identification header, showing the progress;
// 3. makes it executable and runs it with the two arguments "/VERYSILENT /SP-", waiting for it;
// 4. deletes it and ends the dialog with 0.
// A failure sets the error flag, is shown through AppUtil::dispAlertbox (box and warning log,
// nothing for a cancel) and ends the dialog with 1. Enter ends the dialog with 1 at once: the
// transfer stops at its next piece and the installer is not started; DoModal returns only once
// the worker has ended, and the worker never touches a dialog that is gone.
class DownloadTessaryViewerDlg {
public:
    DownloadTessaryViewerDlg(std::string url, uint64_t parentWindow);

    // Shows the dialog; returns its ending result after the worker has returned.
    int DoModal();
    // 1 when the download or the run failed (or was stopped), else 0.
    int ErrorFlag() const;

private:
    std::string m_url;
    DownloadDialogWindow m_window;
};
