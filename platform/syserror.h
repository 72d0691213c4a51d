// The operating system's error number of the calling thread and the texts of error numbers.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The error number of the last failed system call on this thread (errno).
int32_t LastError();
void SetLastError(int32_t number);

// The system's message for an error number, in UTF-8, ending with "\n" like the system
// messages it stands for; an empty text for a number the system has no message for.
std::string SystemErrorText(int32_t number);

// A module's own message table. A module that has its own error numbers (the internet client,
// for example) registers a lookup under the handle that its callers pass as the "module";
// the lookup returns the UTF-8 text for a number, or an empty text when it has none.
using ModuleMessageLookup = std::string (*)(uint32_t number);
void RegisterModuleMessages(const void* module, ModuleMessageLookup lookup);

// The message for a number from the table of `module`: the system's messages when module is
// null, the registered lookup otherwise; an empty text for a module nobody registered.
std::string ModuleErrorText(const void* module, uint32_t number);

}  // namespace platform
