// Fuzz target: the XML reader. The input is a line with an element name and then the
// document; every question the reader answers is asked of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/xmlparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t lineEnd = input.find('\n');
    const std::string name = lineEnd == std::string::npos ? "Status" : input.substr(0, lineEnd);
    const std::string document = lineEnd == std::string::npos ? input : input.substr(lineEnd + 1);

    VorlaneLib::XmlParser xml;
    xml.SetDocument(document);
    const int32_t count = xml.CountElements(name);
    for (int32_t index = 1; index <= count + 1 && index <= 64; ++index) {
        int32_t start = 0;
        int32_t end = 0;
        const bool found = xml.FindElement(name, index, start, end);
        if (found != (index <= count)) std::abort();
        (void)xml.GetElementText(name, index);
        (void)xml.GetElement(name, index);
    }
    int32_t position = 0;
    (void)VorlaneLib::XmlParser::FindTag(document, name, 0, position);
    // Escaping and then unescaping gives the text back.
    if (VorlaneLib::XmlParser::Unescape(VorlaneLib::XmlParser::Escape(document)) != document) {
        std::abort();
    }
    return 0;
}
