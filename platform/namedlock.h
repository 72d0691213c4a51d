// Named mutexes and events shared between processes: a lock file per name in a private folder,
// held with flock. A name exists while some process holds a handle to it; a process that dies
// drops its handles with it, so no file keeps a name alive. Waiting on a mutex is left to
// callers that need it (the foundation only creates, tests and signals names).
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace platform {

enum class NamedKind { Mutex, Event };

// Creates the named object or opens it when it exists, and gives the handle that keeps it
// alive (closing it gives the name up). `created` tells which happened; a created event starts
// not signalled. With `newState` an event is then set (true) or reset (false). Names of any
// length can be used: a name too long for one file name is kept under a digest of it. False
// (errno) when the folder of names or the lock file cannot be used.
bool OpenNamedObject(NamedKind kind, const std::string& name, const bool* newState,
                     UniqueFd& handle, bool& created);

// Whether some process holds a handle to the named object, and for an event whether it is
// signalled. A lock file nobody holds is removed on the way.
bool NamedObjectExists(NamedKind kind, const std::string& name, bool* signalled = nullptr);

// The folder of the lock files: "shelf-names" in $XDG_RUNTIME_DIR, else in ".cache" of the
// user's home folder (both made when missing), mode 0700 and owned by this user. False (errno)
// when it cannot be made or is not ours; ENOENT without a runtime or home folder.
bool NamedObjectFolder(std::string& folder);

}  // namespace platform
