#include "core/ZipUtil.h"

#include <cstdlib>
#include <exception>
#include <vector>

#include "core/CustomIni.h"
#include "core/PelmoxActivate.h"
#include "core/SqlQuote.h"
#include "core/TessaryException.h"
#include "core/myUtil.h"
#include "foundation/binary_data.h"
#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "foundation/winfile.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/syserror.h"

namespace {

constexpr const char* kSource = "ZipUtil.cpp";
constexpr int32_t kLineZipFailed = 46;
// A location of our own: an annotation folder that exists but cannot be read.
constexpr int32_t kLineFolderUnreadable = 1046;

// Removes a temporary file when it goes out of scope, whatever path left the scope.
class TempFileRemover {
public:
    explicit TempFileRemover(std::string path) : m_path(std::move(path)) {}
    ~TempFileRemover() { platform::DeleteFile(m_path); }
    TempFileRemover(const TempFileRemover&) = delete;
    TempFileRemover& operator=(const TempFileRemover&) = delete;

private:
    std::string m_path;
};

bool isAlwaysAnnotated(int fileType) {
    switch (fileType) {
        case 6:
        case 7:
        case 11:
        case 12:
        case 13:
        case 22:
        case 23:
        case 24:
        case 25:
        case 32:
        case 33:
            return true;
        default:
            return false;
    }
}

bool isPdfType(int fileType) {
    return fileType == 1 || fileType == 2 || fileType == 10;
}

// Whether the folder holds a file anywhere below it. A folder that cannot be read throws: its
// changes are not lost, they are only not readable now.
bool folderHasFiles(const std::string& folder) {
    platform::DirectoryReader reader;
    if (!reader.Open(folder)) {
        VorlaneLib::ThrowError(
            VorlaneCode::SystemCall, platform::LastError(), kSource, kLineFolderUnreadable,
            {VorlaneError::AddInfo(L"", Util::ToWideString("\"" + folder + "\"", 0))});
    }
    std::vector<std::string> files;
    Util::ListFiles(folder, files, true);
    return !files.empty();
}

void clearUpdatedFlag(CSQLiteApi& db, const std::string& downloadId) {
    db.library.execSQL("UPDATE library_annotation SET updated = 0 WHERE download_id = " +
                       sqlQuote(downloadId) + ";");
}

}  // namespace

bool isAnnotationSupported(const LibraryContent& content) {
    const int fileType = std::atoi(content.file_type.c_str());
    if (isAlwaysAnnotated(fileType)) return true;
    if (!isPdfType(fileType)) return false;
    if (content.getPdfViewerType() != 2) return false;
    return ReadPdfAnnotEnable() || (content.annotation & 1) != 0;
}

void markAnnotationUpdated(const std::string& downloadId, CSQLiteApi& db) {
    AnnotationRow row = db.getAnnotation(downloadId);
    if (row.download_id.empty()) return;
    row.last_modify = getUtcTimeText();
    row.updated = 1;
    db.saveAnnotation(row);
}

void uploadUpdatedAnnotations(const std::string& libraryId, const std::string& accessCode,
                              SettingsBlock settings, CSQLiteApi& db, const void* module) {
    std::vector<AnnotationRow> rows;
    db.queryAnnotations("SELECT * FROM library_annotation WHERE updated = 1;", rows);
    std::exception_ptr firstFailure;
    for (const AnnotationRow& row : rows) {
        try {
            // A folder that is gone or holds no file leaves nothing to send for this change.
            if (!platform::PathExists(row.data) || !folderHasFiles(row.data)) {
                clearUpdatedFlag(db, row.download_id);
                continue;
            }
            BinaryData bytes;
            {
                // The reserved name is freed again so that the archiver makes a new archive there.
                const std::string zipPath = Util::CreateTempFileName("TS", "");
                TempFileRemover remover(zipPath);
                platform::DeleteFile(zipPath);
                zipFolder(row.data, zipPath, module);
                WinFile::ReadAll(zipPath, bytes);
            }
            bool accepted = false;
            try {
                CPelmoxActivate request(settings);
                request.updateAnnotationData(libraryId, accessCode, row.download_id,
                                             row.last_modify, bytes);
                accepted = true;
            } catch (const std::exception&) {
                // Refused or not delivered: the row goes out again with the next pass.
            }
            if (accepted) clearUpdatedFlag(db, row.download_id);
        } catch (...) {
            // A folder that cannot be packed now (archiver missing or failing, temporary folder
            // full, folder or archive unreadable) may well be packed by a later pass: the row
            // keeps its mark. The rows after it still go, and the first such failure is what
            // the call reports.
            if (!firstFailure) firstFailure = std::current_exception();
        }
    }
    if (firstFailure) std::rethrow_exception(firstFailure);
}

void zipFolder(const std::string& folder, const std::string& zipPath, const void* module) {
    const std::string archiver = getArchiverPath(module);
    // The archiver starts in the folder and packs "*" there: the archiver reads "*" and "?" in a
    // source path as wildcards, so the folder's own name never goes into that path, where it
    // could pull other folders into the archive.
    const std::string source = "*";
    // Each argument stays one argument whatever it holds, and "--" ends the switches, so that
    // neither path can add a switch of its own.
    const std::vector<std::string> arguments = {"a", "-y", "-tzip", "--", zipPath, source};
    std::string parameters;
    for (const std::string& argument : arguments) {
        if (!parameters.empty()) parameters += ' ';
        parameters += platform::QuoteCommandLineArgument(argument);
    }
    const int32_t exitCode = Util::ExecuteProgram(
        0, "open", archiver.c_str(), parameters.c_str(), folder.c_str(), platform::SW_HIDE, true,
        nullptr, platform::SEE_MASK_NOCLOSEPROCESS | platform::SEE_MASK_FLAG_NO_UI);
    if (exitCode != 0) {
        TessaryError::Throw(
            TessaryCode::ZipFailed, kSource, kLineZipFailed,
            {VorlaneError::AddInfo(
                L"", Util::ToWideString(Util::FormatString("7zip zip error: %d", exitCode), 0))});
    }
}

std::string getArchiverPath(const void* module) {
    return Util::GetModuleRelativePath(module, kArchiverName);
}
