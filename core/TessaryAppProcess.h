// The request entry of the exported functions: reads an encrypted request file, runs the request
// type it names and writes the encrypted response file; and the annotation export of one
// content.
//
// Request and response files are AES-128-CBC (PKCS #7 padding) over the UTF-8 text of an XML
// document, with no header. The key is the 32 hex digits of custom.ini "request_file_key" (a
// built-in key when that is missing); the same 16 bytes serve as the initialisation vector.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/binary_data.h"

namespace TessaryAppProcess {

// Result of UpdateAnnotationData.
constexpr int kAnnotationDone = 0;
constexpr int kAnnotationNotSupported = 2;
constexpr int kAnnotationUnknownContent = 3;

// Statuses of the response file.
constexpr int kStatusOk = 0;
constexpr int kStatusCanceled = 2;

// Reads the request file, decrypts it and dispatches on its "Type" (compared whole, without
// regard to case): "InstallVideoPlayer" installs or updates the viewer and writes the response
// to "ResponseXmlFilePath". Any other type throws a plain standard exception with the text
// "unknown 'Type' value '<type>'". `parentWindow` is an X11 window id (0 = none) that owns the
// dialogs.
void ProcessRequestXml(uint64_t parentWindow, const std::string& requestPath);

// Installs the viewer when it is missing, else updates it, and writes the response: status 0
// "OK.", or 2 "Canceled." when the work ended with a cancel. Any other error travels on and no
// response is written.
void InstallVideoPlayer(uint64_t parentWindow, const std::string& responsePath);

// Writes the encrypted response file (created or overwritten) with the status and the
// description (escaped for XML).
void CreateResponseXml(const std::string& responsePath, int status, const std::string& description);

// The plain text of a response, in the ANSI code page, before its conversion to UTF-8.
std::string ResponseText(int status, const std::string& description);

// The annotation export of the content with that download id: 3 when no content has it, 2 when
// its file type takes no annotations; otherwise its row is marked as changed, every changed row
// is uploaded, and the result is 0 whether or not single uploads failed.
int UpdateAnnotationData(const std::string& downloadId);

// One AES-CBC pass over the data: encryption with padding, or decryption with the padding
// checked and removed (a cipher library error when it is wrong).
BinaryData AesCbcTransform(const BinaryData& data, const BinaryData& key, const BinaryData& iv,
                           bool encrypt);

}  // namespace TessaryAppProcess
