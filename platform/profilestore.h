// How a profile write (platform/ini.h) puts its new text in the file's place: a missing file is
// made whole and named while the name is free; an existing file, which the writer holds locked,
// is replaced by a whole copy renamed over it where the copy can carry everything the file has
// besides its text (owner, group, mode, access list, extended attributes, its only name), and
// is rewritten in place everywhere else, laid out so that a writer stopped at any system call
// leaves the old text or the new one. The text itself, its lines and the locks are ini.cpp's.
#pragma once

#include <string>

#include "platform/deadline.h"
#include "platform/replacelock.h"

namespace platform {

// How putting a write's text in place ended: it stands there; it failed (errno), and the file is
// as it was; or the file at the name is no longer the one read (another writer made the missing
// file first, someone who does not take the lock removed it), and the write starts again from
// its read.
enum class Store { kDone, kFailed, kAgain };

// Puts `content` at `fsPath` (file system encoding), whose file the caller holds locked as
// `locked` (LockForReplace; no lock where no file was there) and read as `oldContent`. Every wait
// ends at `deadline`. Before it changes anything, it removes the copies that stopped writers of
// the file left beside it.
Store StoreProfileFile(const std::string& fsPath, const std::string& content,
                       const LockedFile& locked, const std::string& oldContent, Deadline deadline);

}  // namespace platform
