// Shell and path helpers: the program associated with a document, the shell's copy, compacted
// paths for display, extension changes and unique file names. Associations are
// platform/association's; copies go through the file functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Util {

// The full path of the program that opens the document by default (the document's content type
// and that type's default application, as the desktop's MIME settings give them). Throws
// 0xE100FFF1 (ENOENT) when the document does not exist or nothing is associated with it.
std::string FindExecutable(const std::string& document);

// Copies `from` to `to`: a file to the file `to` (overwritten without asking; an existing
// regular file keeps its owner and mode), a folder to the folder `to` with everything below it
// (merged with what is there), a symbolic link as a link. Links are never followed, in the
// source or in the target: a link in the place of a target file or folder is replaced, never
// written through. Wildcards ("*", "?", "[...]") in `from` are expanded first, and each match is
// copied into the folder `to` under its own name (the folder made when missing). There are no
// confirmation questions and no progress window; `window` (an X11 window id) is accepted and
// ignored. Throws 0xE100FFF1 with the error number when nothing matches the source, a copy fails
// (what was copied stays), a FIFO, socket or device is met (EINVAL) or `to` is `from` or lies
// inside it (EINVAL, nothing copied).
void ShellFileOperation(uint64_t window, const std::string& from, const std::string& to);

// The path shortened for display so that it fits in `maxCharacters` characters counting a
// terminating zero, i.e. at most maxCharacters - 1 characters (bytes of the ANSI text; a UTF-8
// character is never cut):
// - a path that fits is returned unchanged; an empty path gives an empty text;
// - otherwise the file name with its "/" is kept whole at the end, as much of the start of
//   the path as fits is kept, and "..." stands for what is left out between them;
// - when "..." and the "/" with the name do not fit, "..." and the name without its "/";
// - when that does not fit either, the name alone is cut and ends in "..." (and with fewer
//   than 4 characters room, that is only dots).
// "/home/user/documents/report.txt" (31 characters) with maxCharacters 20 (19 characters) gives
// "/home.../report.txt", with 15 ".../report.txt", with 14 "...report.txt".
// "/home/user/very-long-name.txt" with 13 gives "very-long...", with 3 "..".
// With maxCharacters 1 every path gives an empty text.
// Throws 0xE100FFF1 (EINVAL) for maxCharacters 0, which leaves no room even for the zero.
std::string CompactPath(const std::string& path, size_t maxCharacters);

// The path with its extension (from the last "." of its last component) replaced by
// `extension`, or with `extension` appended when it has none; an empty path gives an empty
// text. `extension` normally begins with its ".": RenameExtension("a/b.txt", ".bak") is
// "a/b.bak", RenameExtension("a.d/b", ".bak") is "a.d/b.bak".
std::string RenameExtension(const std::string& path, const std::string& extension);

// The path itself when nothing exists there; otherwise the first of name~0.ext, name~1.ext,
// ... (or name~0, ... without extension) that does not exist. A symbolic link, one that leads
// nowhere too, takes its name. The name is not reserved:
// another process may take it before the caller does.
std::string MakeUniqueFileName(const std::string& path);

}  // namespace Util
