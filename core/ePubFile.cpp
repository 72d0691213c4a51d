/*
 * Finds the viewer program through its ini file or the configured path, and drives its install and
 * daily update. Each flow asks the service for the installer's address with a CPelmoxActivate
 * request, stores the check time in the settings, asks the user, then runs the download dialog.
 * The dialog copies what its worker needs into a shared DownloadJob. The worker downloads through
 * a StoppableReceiver wrapped round a file receiver, so ending the dialog stops the transfer, then
 * runs the installer and deletes it. Progress reaches the dialog through
 * DownloadTessaryViewerProgressImpl, which shares the dialog link with the worker.
 */
#include "core/ePubFile.h"

#include <exception>
#include <utility>

#include "core/AppData.h"
#include "core/DialogText.h"
#include "core/Log.h"
#include "core/PelmoxActivate.h"
#include "core/TessaryMessages.h"
#include "core/myUtil.h"
#include "foundation/errorhandler.h"
#include "foundation/socket.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/file.h"
#include "platform/filemode.h"
#include "platform/process.h"
#include "platform/syserror.h"
#include "platform/ui.h"

namespace {

// Each error raised here carries this source name and one of these location numbers, one per place
// it is raised, so refusals and stops that all use the cancel code can still be told apart.
constexpr const char* kSource = "ePubFile.cpp";
constexpr int32_t kLineVersionFailed = 769;
constexpr int32_t kLineInstallRefused = 780;
constexpr int32_t kLineDownloadFailed = 787;
constexpr int32_t kLineTransferStopped = 842;
constexpr int32_t kLineNotExecutable = 851;
constexpr int32_t kLineUnverifiedSource = 858;
constexpr int32_t kLineInstallerFailed = 866;

// Ids for getMessageString, which picks the Japanese or English text for the user's locale.
constexpr int32_t kMsgInstallQuestion = 10106;
constexpr int32_t kMsgNoConnection = 10108;
constexpr int32_t kMsgUpdateQuestion = 10109;
constexpr int32_t kMsgDownloading = 10110;
constexpr int32_t kMsgInstalling = 10111;
constexpr int32_t kMsgCompleted = 10012;
constexpr int32_t kMsgInstallCaption = 11024;

constexpr const char* kViewerIniName = "tessary/epubviewer.ini";
constexpr const char* kViewerProgram = "electron/tessary-viewer";
constexpr const char* kInstallerArguments = "/VERYSILENT /SP-";

// Every refusal and stop in this file ends with this one cancel error, told apart only by the
// location number.
[[noreturn]] void ThrowCancel(int32_t line) {
    throw VorlaneLib::MakeError(VorlaneKindCancel, VorlaneCode::Cancel, 0, kSource, line);
}

// Takes the body for the file receiver, and stops the transfer at its next piece once the
// dialog has ended (Enter), so that the worker comes back soon and the dialog can go.
class StoppableReceiver final : public VorlaneLib::Socket::IDataReceiver {
public:
    StoppableReceiver(VorlaneLib::Socket::IDataReceiver& target, const DownloadDialogLink& link)
        : m_target(target), m_link(link) {}

    // The check comes before the piece is handed on, so once the dialog has ended no further byte
    // reaches the file.
    void Begin() override {
        CheckEnded();
        m_target.Begin();
    }
    void Write(const BinaryData& piece) override {
        CheckEnded();
        m_target.Write(piece);
    }
    void End() override { m_target.End(); }
    int32_t GetType() override { return m_target.GetType(); }

private:
    void CheckEnded() const {
        if (m_link.IsEnded()) ThrowCancel(kLineTransferStopped);
    }
    // Held by reference: the receiver must not outlive the file receiver or the link, which
    // DownloadWorker keeps in the same block.
    VorlaneLib::Socket::IDataReceiver& m_target;
    const DownloadDialogLink& m_link;
};

// What the worker needs, copied before it starts: it reads nothing of the flow's objects.
struct DownloadJob {
    std::string url;
    SettingsBlock settings;
    std::string infoHeader;
};

// A program is only run when it came over a connection whose peer was verified: the installer's
// address must be an HTTPS one.
void CheckInstallerSource(const std::string& url) {
    // Any other address, an empty one included, throws an invalid-argument error carrying the URL
    // before a temporary file is reserved.
    if (Util::StringEquals("https://", url, false, true)) return;
    VorlaneLib::ThrowError(VorlaneCode::InvalidArgument, 0, kSource, kLineUnverifiedSource,
                           {VorlaneError::AddInfo(L"URL: ", Util::ToWideString(url, 0))});
}

void RunInstaller(const std::string& installer) {
    // A file that cannot be made executable throws with the system error and the quoted path, and
    // nothing is run.
    if (!platform::MakeExecutableForOwner(installer)) {
        VorlaneException error =
            VorlaneLib::MakeError(VorlaneKindError, VorlaneCode::SystemCall, platform::LastError(),
                                  kSource, kLineNotExecutable);
        error.PushAddInfo(VorlaneError::AddInfo(
            L"", VorlaneLib::QuotedPathInfo(Util::ToWideString(installer, 0))));
        throw error;
    }
    // The last-but-one true argument makes the call wait, so the exit code below is the
    // installer's own.
    const int32_t exitCode = Util::ExecuteProgram(
        0, "open", installer.c_str(), kInstallerArguments, nullptr, platform::SW_SHOWNORMAL, true,
        nullptr, platform::SEE_MASK_NOCLOSEPROCESS | platform::SEE_MASK_FLAG_NO_UI);
    // An installer that failed or was killed (128 + signal) left no working viewer behind: the
    // caller must not be told that the install went well.
    if (exitCode != 0) {
        VorlaneException error = VorlaneLib::MakeError(VorlaneKindError, VorlaneCode::SystemCall,
                                                       exitCode, kSource, kLineInstallerFailed);
        error.PushAddInfo(VorlaneError::AddInfo(
            L"", VorlaneLib::QuotedPathInfo(Util::ToWideString(installer, 0))));
        error.PushAddInfo(
            VorlaneError::AddInfo(L"installer exit code: ", std::to_wstring(exitCode)));
        throw error;
    }
}

// The dialog's worker thread. Never lets an exception escape.
void DownloadWorker(const std::shared_ptr<DownloadDialogLink>& link, const DownloadJob& job) {
    // Stays empty until the temporary name is reserved, so the deletion at the end runs only once
    // a file may exist.
    std::string installer;
    try {
        try {
            CheckInstallerSource(job.url);
            installer = Util::CreateTempFileName("TS", "");
            {
                // These three are destroyed at the end of the block in reverse order: receiver,
                // then file, then progress sink.
                DownloadTessaryViewerProgressImpl progress(link);
                VorlaneLib::Socket::FileReceiver file(installer, false);
                StoppableReceiver receiver(file, *link);
                downloadFile(receiver, job.url, &progress, job.settings, job.infoHeader);
            }  // the installer's file is closed here: a file open for writing cannot run
            // A dialog ended after the last piece is not seen by the receiver, so the check is
            // made again before anything runs.
            if (link->IsEnded()) ThrowCancel(kLineTransferStopped);
            link->SetText(getMessageString(kMsgInstalling));
            RunInstaller(installer);
            link->SetText(getMessageString(kMsgCompleted));
        } catch (const std::exception& error) {
            // The flag is set before the alert so that ErrorFlag reads 1 even while the box is
            // still up.
            link->SetError();
            const std::string text = error.what();
            AppUtil::dispAlertbox(text.c_str());
            link->EndAndWait(1);
        }
    } catch (...) {
        // Only the display of the error itself can fail here; the dialog still ends.
        link->SetError();
        try {
            link->EndAndWait(1);
        } catch (...) {
        }
    }
    // Deleted on success, failure and stop alike, since each path reaches this line.
    if (!installer.empty()) platform::DeleteFile(installer);
    try {
        // Runs on every path; on success it is what gives the dialog its result 0.
        link->End(0);
    } catch (...) {
        // The end of a dialog that is gone already changes nothing.
    }
}

// The message text serves as the format for two text arguments, each converted from ANSI to UTF-8
// first.
std::string FormatMessage2(int32_t id, const std::string& first, const std::string& second) {
    const std::string format = getMessageString(id);
    return Util::FormatString(format.c_str(), DialogText::AnsiToUtf8(first).c_str(),
                              DialogText::AnsiToUtf8(second).c_str());
}

}  // namespace

std::string getViewerIniPath() {
    // A roaming folder R gives R plus a separator plus "tessary/epubviewer.ini".
    return Util::AddBackslash(Util::GetSpecialFolderPath(Util::SpecialFolderRoamingAppData)) +
           kViewerIniName;
}

std::string getInstalledViewerVersion() {
    return Util::ReadIniString("App", "Version", "", getViewerIniPath());
}

std::string getViewerRootPath() {
    return Util::ReadIniString("App", "RootPath", "", getViewerIniPath());
}

std::string getViewerExePath() {
    // A configured path is returned without checking that it exists; isViewerInstalled makes that
    // check.
    const std::string configured = AppData::instance().settings.block.epubViewer;
    if (!configured.empty()) return configured;
    const std::string root = getViewerRootPath();
    // An empty "RootPath" gives an empty path rather than the program name alone, so
    // isViewerInstalled then returns false.
    if (root.empty()) return std::string();
    return Util::AddBackslash(root) + kViewerProgram;
}

bool isViewerInstalled() {
    const std::string path = getViewerExePath();
    return !path.empty() && platform::PathExists(path);
}

void installViewer(uint64_t parentWindow) {
    AppData& app = AppData::instance();
    std::string url;
    try {
        // Asked with an empty installed version; only the download address is used.
        CPelmoxActivate request(app.settings.block);
        request.getVersionForTessaryViewer("");
        url = request.m_downloadUrl;
    } catch (const std::exception& error) {
        const std::string text = error.what();
        platform::ui::MessageBox(
            getMessageString(kMsgNoConnection) + "\n\n" + DialogText::AnsiToUtf8(text),
            platform::ui::MB_ICONINFORMATION, std::string(), parentWindow);
        // The check time is not stored on this path, so updateViewer is not held back by a failed
        // install.
        ThrowCancel(kLineVersionFailed);
    }

    // Stored before the user is asked, so a refusal still counts as the day's check for
    // updateViewer.
    app.settings.setViewerUpdateCheck(Util::GetCurrentSystemTime());

    const int answer =
        platform::ui::MessageBox(getMessageString(kMsgInstallQuestion),
                                 platform::ui::MB_OKCANCEL | platform::ui::MB_ICONINFORMATION,
                                 getMessageString(kMsgInstallCaption), parentWindow);
    if (answer != platform::ui::IDOK) ThrowCancel(kLineInstallRefused);

    DownloadTessaryViewerDlg dialog(url, parentWindow);
    const int result = dialog.DoModal();
    // Either a nonzero result (Enter or failure) or the worker's error flag counts as a failed
    // install.
    if (result != 0 || dialog.ErrorFlag() != 0) ThrowCancel(kLineDownloadFailed);
}

void updateViewer(uint64_t parentWindow) {
    AppData& app = AppData::instance();
    const SYSTEMTIME lastCheck = app.settings.getViewerUpdateCheck();
    const SYSTEMTIME now = Util::GetCurrentSystemTime();
    // Last check 10:00, now 09:59 the next day: 86340 s is under 86400, so the call returns; from
    // 10:00 the comparison is no longer negative and the check goes on.
    if (Util::CompareSystemTime(now, Util::AddSeconds(lastCheck, kViewerUpdateCheckInterval)) < 0) {
        return;
    }

    const std::string installed = getInstalledViewerVersion();
    std::string version;
    std::string url;
    bool forced = false;
    try {
        CPelmoxActivate request(app.settings.block);
        request.getVersionForTessaryViewer(installed);
        version = request.m_version;
        url = request.m_downloadUrl;
        forced = Util::StringEquals(request.m_forceUpdate, "true", false, false);
    } catch (const std::exception&) {
        return;  // the next call asks again
    }

    // Stored only after a successful request, so a failed one is retried on the next call instead
    // of waiting a day.
    app.settings.setViewerUpdateCheck(Util::GetCurrentSystemTime());

    // Service 1.10.0 against installed 1.9.2 goes on; an equal or older service version ends here.
    if (Util::CompareVersion(Util::Version(version), Util::Version(installed)) <= 0) return;

    if (!forced) {
        const int answer =
            platform::ui::MessageBox(FormatMessage2(kMsgUpdateQuestion, installed, version),
                                     platform::ui::MB_OKCANCEL | platform::ui::MB_ICONINFORMATION,
                                     std::string(), parentWindow);
        // A refusal keeps the stored check time, so the question comes back a day later at the
        // earliest.
        if (answer != platform::ui::IDOK) return;
    }
    DownloadTessaryViewerDlg dialog(url, parentWindow);
    dialog.DoModal();  // a failed download was shown by the worker; nothing else to do
}

void DownloadTessaryViewerProgressImpl::SetProgress(
    int32_t percent, const VorlaneLib::Progress::TransferInfo* info) {
    m_link->SetProgress(percent);
    m_link->SetText(ProgressText(percent, info));
}

std::string DownloadTessaryViewerProgressImpl::ProgressText(
    int32_t percent, const VorlaneLib::Progress::TransferInfo* info) {
    std::string text = getMessageString(kMsgDownloading);
    // Percent 7 appends " (  7%)", padded to three digits by %3d; percent 0 leaves the message
    // text alone.
    if (percent > 0) text += Util::FormatString(" (%3d%%)", percent);
    if (info != nullptr) {
        text += "\n" + Util::FormatByteSize(info->done) + " / " + Util::FormatByteSize(info->total);
    }
    return text;
}

DownloadTessaryViewerDlg::DownloadTessaryViewerDlg(std::string url, uint64_t parentWindow)
    : m_url(std::move(url)), m_window(parentWindow) {}

int DownloadTessaryViewerDlg::DoModal() {
    // Shared and captured by value, so the worker's copy lives as long as the worker; settings
    // changed later are not seen by this download.
    auto job = std::make_shared<DownloadJob>();
    job->url = m_url;
    job->settings = AppData::instance().settings.block;
    job->infoHeader = makeInfoHeader();
    // The dialog opens with the text for 0 percent and no transfer record.
    return m_window.DoModal(
        DownloadTessaryViewerProgressImpl::ProgressText(0, nullptr),
        [job](const std::shared_ptr<DownloadDialogLink>& link) { DownloadWorker(link, *job); });
}

int DownloadTessaryViewerDlg::ErrorFlag() const {
    // Read from the link the worker sets, so it is meaningful once DoModal has returned.
    return m_window.Link()->Error();
}
