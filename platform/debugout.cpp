#include "platform/debugout.h"

#include <syslog.h>

#include <cstring>

namespace platform {

void DebugOutput(const char* text) {
    if (text == nullptr) return;
    // syslog ends every message itself: drop the text's own line end.
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    syslog(LOG_DEBUG, "%.*s", static_cast<int>(length), text);
}

}  // namespace platform
