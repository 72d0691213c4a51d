// Annotation upload: which contents take annotations, the marking of a content's annotation row
// as changed, and the pass that packs every changed annotation folder into a zip archive with
// the archiver beside shelfcore and sends it to the service.
#pragma once

#include <string>

#include "core/AppSettings.h"
#include "core/SQLiteLib.h"

// The archiver's file name; it lies in the folder of shelfcore's own file.
constexpr const char* kArchiverName = "7za";

// Whether the content's file type takes annotations: types 6, 7, 11, 12, 13, 22 to 25, 32 and
// 33 always; types 1, 2 and 10 only with PDF viewer type 2 and either custom.ini
// "pdf_annot_enable" on or bit 0 of the content's "annotation" value set; every other type
// (also 0 and a text that is no number) never.
bool isAnnotationSupported(const LibraryContent& content);

// Marks the annotation row of the download id as changed (updated = 1, last_modify = now in
// UTC). Nothing happens when the content has no row.
void markAnnotationUpdated(const std::string& downloadId, CSQLiteApi& db);

// The upload pass over every changed annotation row, in the order the database returns them:
// - a row whose folder is missing or holds no file has nothing to send: its flag is cleared;
// - otherwise the folder's contents are packed into a temporary zip file and sent with the
//   annotation upload request; the flag is cleared only once the service accepted the upload,
//   so a failed upload stays marked and goes out with the next pass. A failed upload does not
//   stop the pass and is not reported.
// A row that cannot be packed (archiver missing or failing, temporary folder full, folder or zip
// unreadable, database) keeps its mark too; the pass goes on with the later rows and then
// throws the first such failure. The zip file is removed on every path.
void uploadUpdatedAnnotations(const std::string& libraryId, const std::string& accessCode,
                              SettingsBlock settings, CSQLiteApi& db, const void* module);

// Packs the contents of `folder` (not the folder itself: paths in the archive are relative to
// it) into a new zip file at `zipPath` (an absolute path) with the archiver of `module`'s
// folder, started in `folder` with an argument list and waited for. An exit code other than 0
// throws 0xE1061200 with the detail "7zip zip error: <code>"; a failure to start the archiver is
// the program runner's error.
void zipFolder(const std::string& folder, const std::string& zipPath, const void* module);

// The folder of the module's file (null: the program) followed by the archiver's name.
std::string getArchiverPath(const void* module);
