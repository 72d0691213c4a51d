// Fuzz target: a service reply as the service client reads it: the status and its description,
// the refused items, and the fields of the viewer version reply.
#include <cstddef>
#include <cstdint>

#include "core/PelmoxActivate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const BinaryData reply(data, static_cast<uint32_t>(size));
    CPelmoxActivate client{SettingsBlock()};
    try {
        (void)client.parseStatus(reply);
    } catch (...) {
        // A reply without a status is refused with the library's error.
        return 0;
    }
    client.parseErrors();
    for (const char* name : {"Version", "ReferURL", "DownloadURL", "ForceUpdate"}) {
        (void)client.m_xml.GetElementText(name, 1);
    }
    return 0;
}
