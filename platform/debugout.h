// The debugger output: lines for a developer watching the running process, written to the
// system log at debug priority.
#pragma once

namespace platform {

// Writes one text (usually a line ending with "\n") to the debugger output. Never fails.
void DebugOutput(const char* text);

}  // namespace platform
