// Fuzz target: a request file as the exported install call reads it, decrypted with the request
// key and read for its fields. The first byte chooses whether the rest is the file itself or a
// plaintext that is encrypted first, so that the XML reading behind the decryption is reached.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/CustomIni.h"
#include "core/TessaryAppProcess.h"
#include "foundation/util_string.h"
#include "foundation/xmlparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const BinaryData key = Util::HexDecode(ReadRequestFileKey());
    const BinaryData rest(data + 1, static_cast<uint32_t>(size - 1));
    try {
        const BinaryData file =
            (data[0] & 1) != 0 ? rest : TessaryAppProcess::AesCbcTransform(rest, key, key, true);
        const BinaryData plain = TessaryAppProcess::AesCbcTransform(file, key, key, false);
        VorlaneLib::XmlParser xml;
        xml.SetDocument(Util::Utf8ToAnsi(plain));
        for (const char* name : {"Type", "DownloadID", "ResponseXmlFilePath"}) {
            (void)xml.GetElementText(name, 1);
        }
    } catch (...) {
        // Refused files throw; only crashes, hangs and leaks count here.
    }
    return 0;
}
