/* The three functions that libshelfcore.so exports to its host program.
 *
 * The library must stand in BASE/app/lib/ of its deployment tree and be loaded by that path: it
 * takes its base from its own file, two folders above it (links followed), keeps the user's data
 * there (BASE/config/, BASE/contents/, made at the first load for the user who loads it), and
 * reads custom.ini and runs 7za beside itself. The request and response files and a minimal host
 * are described in docs/host.md of shelfcore's sources. */
#ifndef SHELFCORE_H
#define SHELFCORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the request in the encrypted request file at `requestPath` (a path in the user's code
 * page; the file is AES-128-CBC over the request's UTF-8 XML) and writes the encrypted response
 * file that the request names. `parentWindow` is the X11 window id of the host's window that owns
 * the dialogs, or 0 for none. Returns 0 when the request ran (the response tells how it ended), 1
 * after an error (see TS_GetErrorMessage). */
int TS_CallTessaryApp(uint64_t parentWindow, const char* requestPath);

/* Marks the annotations of the content with `downloadId` as changed and uploads every changed
 * annotation folder. Returns 0 after the upload pass (also when single uploads failed), 2 when
 * the content's file type takes no annotations, 3 when no content has the download id, 1 after
 * an error (see TS_GetErrorMessage). */
int TS_updateAnnotationData(const char* downloadId);

/* Copies the text of the last error into `buffer` of `size` bytes: the whole text when it is
 * shorter than `size`, else its first size - 1 bytes; the buffer always ends with a zero byte.
 * A size of 0 or less (or a null buffer) writes nothing. Returns `buffer`. */
char* TS_GetErrorMessage(char* buffer, int size);

#ifdef __cplusplus
}
#endif

#endif /* SHELFCORE_H */
