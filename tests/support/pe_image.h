// Test support: small PE32 and PE32+ program files made at test time, with or without a version
// resource (fixed file version, translation table, string tables). Header-only; the files hold
// no code, only the headers, an empty code section and the resource section.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace shelftest {

struct PeStringTable {
    std::string key;                                           // "041104b0"
    std::vector<std::pair<std::string, std::string>> strings;  // name, value (ASCII)
};

struct PeSpec {
    bool pe64 = false;
    bool withVersion = true;
    uint16_t version[4] = {1, 2, 3, 4};
    std::vector<std::pair<uint16_t, uint16_t>> translations;  // language, code page
    std::vector<PeStringTable> tables;
};

namespace pe_detail {

inline void Put16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

inline void Put32(std::string& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

inline void Set32(std::string& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void Pad4(std::string& out) {
    while (out.size() % 4 != 0) out.push_back('\0');
}

inline std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) Put16(out, static_cast<unsigned char>(c));
    Put16(out, 0);
    return out;
}

// One version block: header, key, value, children; its length excludes the last padding.
inline std::string Block(const std::string& key, const std::string& value, bool text,
                         const std::vector<std::string>& children) {
    std::string out(6, '\0');
    out += Utf16(key);
    Pad4(out);
    out += value;
    for (const std::string& child : children) {
        Pad4(out);
        out += child;
    }
    const uint32_t valueLength = static_cast<uint32_t>(text ? value.size() / 2 : value.size());
    out[0] = static_cast<char>(out.size() & 0xFF);
    out[1] = static_cast<char>(out.size() >> 8);
    out[2] = static_cast<char>(valueLength & 0xFF);
    out[3] = static_cast<char>(valueLength >> 8);
    out[4] = text ? 1 : 0;
    return out;
}

inline std::string VersionInfo(const PeSpec& spec) {
    std::string fixed;
    Put32(fixed, 0xFEEF04BD);
    Put32(fixed, 0x00010000);
    Put32(fixed, (uint32_t{spec.version[0]} << 16) | spec.version[1]);
    Put32(fixed, (uint32_t{spec.version[2]} << 16) | spec.version[3]);
    Put32(fixed, (uint32_t{spec.version[0]} << 16) | spec.version[1]);  // product version
    Put32(fixed, (uint32_t{spec.version[2]} << 16) | spec.version[3]);
    for (int i = 0; i < 7; ++i) Put32(fixed, 0);  // flags, OS, type, subtype, date
    std::vector<std::string> tables;
    for (const PeStringTable& table : spec.tables) {
        std::vector<std::string> strings;
        for (const auto& [name, value] : table.strings) {
            strings.push_back(Block(name, Utf16(value), true, {}));
        }
        tables.push_back(Block(table.key, "", true, strings));
    }
    std::string translation;
    for (const auto& [language, codePage] : spec.translations) {
        Put16(translation, language);
        Put16(translation, codePage);
    }
    std::vector<std::string> children;
    if (!tables.empty()) children.push_back(Block("StringFileInfo", "", true, tables));
    if (!spec.translations.empty()) {
        children.push_back(
            Block("VarFileInfo", "", true, {Block("Translation", translation, false, {})}));
    }
    return Block("VS_VERSION_INFO", fixed, false, children);
}

}  // namespace pe_detail

// The bytes of the program file.
inline std::string BuildPeImage(const PeSpec& spec) {
    using namespace pe_detail;
    constexpr uint32_t kPeOffset = 0x80;
    constexpr uint32_t kTextRaw = 0x200, kRsrcRaw = 0x400;
    constexpr uint32_t kTextRva = 0x1000, kRsrcRva = 0x2000;

    // Resource section: a root with an icon type (empty) and the version type, then name and
    // language levels, the data entry and the data.
    std::string rsrc;
    auto directory = [&rsrc](std::vector<std::pair<uint32_t, uint32_t>> entries) {
        for (int i = 0; i < 12; ++i) rsrc.push_back('\0');
        Put16(rsrc, 0);
        Put16(rsrc, static_cast<uint32_t>(entries.size()));
        for (const auto& [id, target] : entries) {
            Put32(rsrc, id);
            Put32(rsrc, target);
        }
    };
    const std::string info = spec.withVersion ? VersionInfo(spec) : std::string();
    if (spec.withVersion) {
        directory({{3, 0x80000000u | 40}, {16, 0x80000000u | 56}});  // root: 16 + 2 * 8 = 32
        rsrc.resize(40, '\0');
        directory({});                       // 40: the icon type, empty (16 bytes)
        directory({{1, 0x80000000u | 80}});  // 56: name 1
        directory({{0x0411, 104}});          // 80: one language
        Put32(rsrc, kRsrcRva + 120);         // 104: data entry
        Put32(rsrc, static_cast<uint32_t>(info.size()));
        Put32(rsrc, 0);
        Put32(rsrc, 0);
        rsrc += info;  // 120
    } else {
        directory({{3, 0x80000000u | 24}});
        directory({});
    }
    while (rsrc.size() % 0x200 != 0) rsrc.push_back('\0');

    std::string file(kPeOffset, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    Set32(file, 0x3C, kPeOffset);
    file += std::string("PE\0\0", 4);
    const uint32_t optionalSize = spec.pe64 ? 240 : 224;
    Put16(file, spec.pe64 ? 0x8664 : 0x14C);  // machine
    Put16(file, 2);                           // sections
    Put32(file, 0);
    Put32(file, 0);
    Put32(file, 0);
    Put16(file, optionalSize);
    Put16(file, spec.pe64 ? 0x0022 : 0x0102);
    const size_t optional = file.size();
    file.resize(optional + optionalSize, '\0');
    file[optional] = 0x0B;
    file[optional + 1] = spec.pe64 ? 0x02 : 0x01;
    Set32(file, optional + 16, kTextRva);           // entry point
    Set32(file, optional + 32, 0x1000);             // section alignment
    Set32(file, optional + 36, 0x200);              // file alignment
    Set32(file, optional + 56, kRsrcRva + 0x1000);  // image size
    Set32(file, optional + 60, 0x200);              // header size
    const size_t count = optional + (spec.pe64 ? 108 : 92);
    Set32(file, count, 16);
    Set32(file, count + 4 + 2 * 8, kRsrcRva);  // resource directory
    Set32(file, count + 4 + 2 * 8 + 4, static_cast<uint32_t>(rsrc.size()));
    auto section = [&file](const char* name, uint32_t rva, uint32_t size, uint32_t raw) {
        std::string header(name);
        header.resize(8, '\0');
        file += header;
        Put32(file, size);
        Put32(file, rva);
        Put32(file, size);
        Put32(file, raw);
        for (int i = 0; i < 3; ++i) Put32(file, 0);
        Put32(file, 0x40000040);
    };
    section(".text", kTextRva, 0x200, kTextRaw);
    section(".rsrc", kRsrcRva, static_cast<uint32_t>(rsrc.size()), kRsrcRaw);
    file.resize(kTextRaw, '\0');
    file += std::string(0x200, '\xCC');
    file += rsrc;
    return file;
}

}  // namespace shelftest
