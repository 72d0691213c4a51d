// The program associated with a document: the document's content type and that type's default
// application, as the desktop's MIME database and mimeapps.list give them (through GIO).
// Starting the program is platform/process's.
#pragma once

#include <string>

namespace platform {

// The full path of the executable of the default application for the document's content type.
// False with ENOENT when the document does not exist, or when its type has no default
// application or that application's program cannot be found.
bool FindAssociatedProgram(const std::string& document, std::string& program);

}  // namespace platform
