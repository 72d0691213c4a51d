/*
 * Serves requests that another program leaves as AES-CBC encrypted XML files: ProcessRequestXml
 * decrypts one with the request key, reads its Type and dispatches to InstallVideoPlayer, the only
 * type handled. InstallVideoPlayer installs or updates the viewer and always answers through
 * CreateResponseXml unless a non-cancel error escapes, in which case no response file is written.
 * The response is encrypted with the same key, so the requester reads it the way it wrote the
 * request. UpdateAnnotationData looks a content up by download id, checks annotation support,
 * marks it and uploads the updated annotations.
 */
#include "core/TessaryAppProcess.h"

#include <exception>
#include <stdexcept>

#include "core/AppData.h"
#include "core/CustomIni.h"
#include "core/ZipUtil.h"
#include "core/ePubFile.h"
#include "foundation/crypt.h"
#include "foundation/errorhandler.h"
#include "foundation/util_string.h"
#include "foundation/winfile.h"
#include "foundation/xmlparser.h"

namespace TessaryAppProcess {

namespace {

constexpr const char* kTypeInstallVideoPlayer = "InstallVideoPlayer";

// The request key, decoded anew for each use (key and initialisation vector are the same).
BinaryData RequestKey() {
    return Util::HexDecode(ReadRequestFileKey());
}

}  // namespace

BinaryData AesCbcTransform(const BinaryData& data, const BinaryData& key, const BinaryData& iv,
                           bool encrypt) {
    AES_CBC cipher(key, iv);
    return encrypt ? cipher.Encrypt(data) : cipher.Decrypt(data);
}

void ProcessRequestXml(uint64_t parentWindow, const std::string& requestPath) {
    WinFile::CheckExists(requestPath);
    BinaryData cipherText;
    WinFile::ReadAll(requestPath, cipherText);

    const BinaryData key = RequestKey();
    const BinaryData iv = RequestKey();
    const BinaryData plain = AesCbcTransform(cipherText, key, iv, false);

    VorlaneLib::XmlParser xml;
    // The decrypted bytes are UTF-8 and are converted to ANSI before parsing; the response goes
    // the opposite way, from ANSI text to UTF-8 before encryption.
    xml.SetDocument(Util::Utf8ToAnsi(plain));
    const std::string type = xml.GetElementText("Type", 1);
    const std::string downloadId = xml.GetElementText("DownloadID", 1);  // unused by the type
    const std::string responsePath = xml.GetElementText("ResponseXmlFilePath", 1);
    (void)downloadId;

    if (Util::StringEquals(type, kTypeInstallVideoPlayer, false, false)) {
        InstallVideoPlayer(parentWindow, responsePath);
        return;
    }
    // Any other Type ends the request with this exception and no response file.
    throw std::runtime_error("unknown 'Type' value '" + type + "'");
}

void InstallVideoPlayer(uint64_t parentWindow, const std::string& responsePath) {
    // Only an error whose text is a cancel text is turned into a canceled status; any other
    // exception propagates from the catch.
    int status = kStatusOk;
    std::string description = "OK.";
    try {
        if (isViewerInstalled()) {
            updateViewer(parentWindow);
        } else {
            installViewer(parentWindow);
        }
    } catch (const std::exception& error) {
        if (!VorlaneLib::IsCancelText(error.what())) throw;
        status = kStatusCanceled;
        description = "Canceled.";
    }
    CreateResponseXml(responsePath, status, description);
}

std::string ResponseText(int status, const std::string& description) {
    // Status is written as decimal digits and the description is escaped, so "Canceled." goes in
    // unchanged while markup characters cannot break the document.
    return "<?xml version=\"1.0\" ?>\n"
           "<EncryptedContents version=\"0.1\">\n"
           "  <Status>" +
           std::to_string(status) +
           "</Status>\n"
           "  <StatusDescription>" +
           VorlaneLib::XmlParser::Escape(description) +
           "</StatusDescription>\n"
           "</EncryptedContents>\n";
}

void CreateResponseXml(const std::string& responsePath, int status,
                       const std::string& description) {
    const BinaryData utf8 = Util::AnsiToUtf8(ResponseText(status, description));
    const BinaryData key = RequestKey();
    const BinaryData iv = RequestKey();
    WinFile::WriteAll(responsePath, AesCbcTransform(utf8, key, iv, true));
}

namespace {

// The content of a download id: from the tables in memory, or, for a content that another
// program (the host) added to the library after start-up, from the database, once per call;
// a content found there is kept in memory from then on.
LibraryContent FindContent(AppData& app, const std::string& downloadId) {
    LibraryContent content = app.tables.findByDownloadId(downloadId);
    if (content.id != 0) return content;
    // A failed read and a row read with id 0 both give an empty content, which callers test
    // through id 0.
    if (!app.db.readContentByDownloadId(downloadId, content) || content.id == 0) {
        return LibraryContent();
    }
    app.tables.addContent(content);
    return content;
}

}  // namespace

int UpdateAnnotationData(const std::string& downloadId) {
    AppData& app = AppData::instance();
    const LibraryContent content = FindContent(app, downloadId);
    // The unknown-content check comes before the support check, and the mark is set before the
    // upload starts.
    if (content.id == 0) return kAnnotationUnknownContent;
    if (!isAnnotationSupported(content)) return kAnnotationNotSupported;
    markAnnotationUpdated(downloadId, app.db);
    uploadUpdatedAnnotations(app.identity.libraryId, app.identity.accessCode, app.settings.block,
                             app.db, AppData::uploadModule());
    return kAnnotationDone;
}

}  // namespace TessaryAppProcess
