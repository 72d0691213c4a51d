// Our own reader of the version resource of PE32 and PE32+ files: headers, section table,
// resource directory, and the VS_VERSIONINFO blocks. Every number taken from the file is checked
// before it is used as an offset or a length. Reading the bytes is left to platform/file.h.
#include "foundation/util_version_resource.h"

#include <cerrno>
#include <vector>

#include "foundation/util_string.h"
#include "platform/file.h"
#include "platform/syserror.h"
#include "platform/unique_fd.h"

namespace Util::VersionResource {

namespace {

constexpr uint32_t kResourceTypeVersion = 16;
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;
// A version resource is a few kilobytes; a larger size is a damaged or hostile file.
constexpr uint32_t kLargestResource = 1u << 20;
// A section table longer than this is not a program file's.
constexpr uint32_t kLargestSectionCount = 96;

uint16_t Get16(const BinaryData& data, uint32_t offset) {
    return static_cast<uint16_t>(data.At(offset) | (data.At(offset + 1) << 8));
}

uint32_t Get32(const BinaryData& data, uint32_t offset) {
    return static_cast<uint32_t>(Get16(data, offset)) |
           (static_cast<uint32_t>(Get16(data, offset + 2)) << 16);
}

// True when [offset, offset + length) lies inside `size` bytes, computed without overflow.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// The open file and its size; reads fail with the system's error number.
class Image {
public:
    bool Open(const std::string& path, int32_t& error) {
        file_.Reset(platform::CreateFile(
            path, platform::GENERIC_READ, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
            nullptr, platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL,
            platform::InvalidFileHandle));
        if (!file_.Valid() || !platform::GetFileSize(file_.Get(), size_)) {
            error = platform::LastError();
            return false;
        }
        return true;
    }

    // Exactly `length` bytes at `offset`; false (error ENODATA) when the file is shorter.
    bool ReadAt(uint64_t offset, uint32_t length, BinaryData& out, int32_t& error) {
        if (length == 0 || !Inside(offset, length, size_)) {
            error = ENODATA;
            return false;
        }
        uint8_t* target = out.Allocate(length);
        if (target == nullptr) ThrowAllocationError();
        if (!platform::SetFilePosition(file_.Get(), static_cast<int64_t>(offset),
                                       platform::SeekOrigin::Begin, nullptr)) {
            error = platform::LastError();
            return false;
        }
        for (uint32_t total = 0; total < length;) {
            uint32_t done = 0;
            if (!platform::ReadFile(file_.Get(), target + total, length - total, done)) {
                error = platform::LastError();
                return false;
            }
            if (done == 0) {
                error = ENODATA;
                return false;
            }
            total += done;
        }
        return true;
    }

    uint64_t Size() const { return size_; }

private:
    platform::UniqueFd file_;
    uint64_t size_ = 0;
};

struct Section {
    uint32_t virtualAddress;
    uint32_t rawSize;
    uint32_t rawOffset;
};

// The file offset of `length` bytes at a relative virtual address, which must lie wholly in the
// raw data of one section; `rest` receives the section's raw bytes from there on.
bool FileOffsetOf(const std::vector<Section>& sections, uint32_t rva, uint32_t length,
                  uint64_t& offset, uint32_t& rest) {
    for (const Section& s : sections) {
        if (rva < s.virtualAddress) continue;
        const uint32_t into = rva - s.virtualAddress;
        if (!Inside(into, length, s.rawSize)) continue;
        offset = static_cast<uint64_t>(s.rawOffset) + into;
        rest = s.rawSize - into;
        return true;
    }
    return false;
}

// The resource section's headers: its address and the sections.
bool ReadHeaders(Image& image, std::vector<Section>& sections, uint32_t& resourceRva,
                 uint32_t& resourceSize, int32_t& error) {
    BinaryData dos;
    if (!image.ReadAt(0, 64, dos, error)) return false;
    error = ENODATA;
    if (dos.At(0) != 'M' || dos.At(1) != 'Z') return false;
    const uint32_t peOffset = Get32(dos, 0x3C);

    BinaryData coff;
    if (!image.ReadAt(peOffset, 24, coff, error)) return false;
    error = ENODATA;
    if (Get32(coff, 0) != 0x00004550) return false;  // "PE\0\0"
    const uint32_t sectionCount = Get16(coff, 6);
    const uint32_t optionalSize = Get16(coff, 20);
    if (sectionCount == 0 || sectionCount > kLargestSectionCount) return false;

    BinaryData optional;
    if (optionalSize < 2 || !image.ReadAt(uint64_t{peOffset} + 24, optionalSize, optional, error))
        return false;
    error = ENODATA;
    // PE32 and PE32+ differ in where the count of data directories stands.
    uint32_t countOffset = 0;
    switch (Get16(optional, 0)) {
        case 0x10B:
            countOffset = 92;
            break;
        case 0x20B:
            countOffset = 108;
            break;
        default:
            return false;
    }
    const uint32_t resourceEntry = countOffset + 4 + 2 * 8;
    if (!Inside(countOffset, 4, optionalSize) || Get32(optional, countOffset) <= 2 ||
        !Inside(resourceEntry, 8, optionalSize)) {
        return false;
    }
    resourceRva = Get32(optional, resourceEntry);
    resourceSize = Get32(optional, resourceEntry + 4);
    if (resourceRva == 0 || resourceSize == 0) return false;

    BinaryData table;
    if (!image.ReadAt(uint64_t{peOffset} + 24 + optionalSize, sectionCount * 40, table, error))
        return false;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint32_t at = i * 40;
        sections.push_back({Get32(table, at + 12), Get32(table, at + 16), Get32(table, at + 20)});
    }
    return true;
}

// The resource directory, held whole so its offsets can be checked against it.
class ResourceTree {
public:
    explicit ResourceTree(const BinaryData& bytes) : bytes_(bytes) {}

    // The entry of a directory: the one with `id`, or the first one when `id` is 0. Gives the
    // entry's target (a subdirectory offset or a data-entry offset) and whether it is a folder.
    bool Entry(uint32_t directory, uint32_t id, uint32_t& target, bool& subdirectory) const {
        if (!Inside(directory, 16, bytes_.Size())) return false;
        const uint32_t count =
            static_cast<uint32_t>(Get16(bytes_, directory + 12)) + Get16(bytes_, directory + 14);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = uint64_t{directory} + 16 + uint64_t{i} * 8;
            if (!Inside(at, 8, bytes_.Size())) return false;
            const uint32_t name = Get32(bytes_, static_cast<uint32_t>(at));
            if (id != 0 && name != id) continue;
            const uint32_t offset = Get32(bytes_, static_cast<uint32_t>(at) + 4);
            subdirectory = (offset & kSubdirectoryFlag) != 0;
            target = offset & ~kSubdirectoryFlag;
            return true;
        }
        return false;
    }

    // The data entry: the data's address and size.
    bool Data(uint32_t entry, uint32_t& rva, uint32_t& size) const {
        if (!Inside(entry, 16, bytes_.Size())) return false;
        rva = Get32(bytes_, entry);
        size = Get32(bytes_, entry + 4);
        return true;
    }

private:
    const BinaryData& bytes_;
};

}  // namespace

Status Read(const std::string& path, BinaryData& data, int32_t& error) {
    Image image;
    if (!image.Open(path, error)) return Status::None;
    std::vector<Section> sections;
    uint32_t resourceRva = 0;
    uint32_t resourceSize = 0;
    if (!ReadHeaders(image, sections, resourceRva, resourceSize, error)) return Status::None;

    // The directory is read as far as the file holds it within the resource section.
    error = ENODATA;
    uint64_t resourceOffset = 0;
    uint32_t available = 0;
    if (!FileOffsetOf(sections, resourceRva, 16, resourceOffset, available)) return Status::None;
    if (resourceOffset >= image.Size()) return Status::None;
    const uint64_t inFile = image.Size() - resourceOffset;
    for (uint64_t limit : {uint64_t{resourceSize}, inFile, uint64_t{kLargestResource}}) {
        if (limit < available) available = static_cast<uint32_t>(limit);
    }
    BinaryData directory;
    if (!image.ReadAt(resourceOffset, available, directory, error)) return Status::None;

    // Type, then name, then language: three levels, so a loop of directories cannot recur.
    error = ENODATA;
    const ResourceTree tree(directory);
    uint32_t target = 0;
    bool subdirectory = false;
    if (!tree.Entry(0, kResourceTypeVersion, target, subdirectory) || !subdirectory)
        return Status::None;
    if (!tree.Entry(target, 0, target, subdirectory) || !subdirectory) return Status::None;
    if (!tree.Entry(target, 0, target, subdirectory) || subdirectory) return Status::None;
    uint32_t dataRva = 0;
    uint32_t dataSize = 0;
    if (!tree.Data(target, dataRva, dataSize)) return Status::None;
    if (dataSize == 0 || dataSize > kLargestResource) return Status::None;
    uint64_t dataOffset = 0;
    uint32_t rest = 0;
    if (!FileOffsetOf(sections, dataRva, dataSize, dataOffset, rest)) return Status::None;
    if (!image.ReadAt(dataOffset, dataSize, data, error)) return Status::Unreadable;
    return Status::Found;
}

namespace {

constexpr uint32_t kBlockHeader = 6;

uint32_t Align4(uint64_t offset) {
    return static_cast<uint32_t>((offset + 3) & ~uint64_t{3});
}

// One block of the version information: [begin, end) with its key, value and children.
struct Block {
    uint32_t begin = 0;
    uint32_t end = 0;
    std::u16string key;
    Value value;
    uint32_t children = 0;  // where the first child starts
};

// The block at `offset`, which must end by `limit`.
bool ParseBlock(const BinaryData& data, uint32_t offset, uint32_t limit, Block& block) {
    if (!Inside(offset, kBlockHeader, limit)) return false;
    const uint32_t length = Get16(data, offset);
    const uint32_t valueLength = Get16(data, offset + 2);
    const uint32_t type = Get16(data, offset + 4);
    if (length < kBlockHeader || !Inside(offset, length, limit)) return false;
    block.begin = offset;
    block.end = offset + length;
    block.key.clear();
    uint32_t at = offset + kBlockHeader;
    for (;;) {
        if (!Inside(at, 2, block.end)) return false;
        const char16_t unit = Get16(data, at);
        at += 2;
        if (unit == 0) break;
        block.key.push_back(unit);
    }
    const uint32_t valueStart = Align4(at);
    // A text value counts its length in UTF-16 units.
    const uint64_t valueBytes = type == 1 ? uint64_t{valueLength} * 2 : valueLength;
    block.value.text = type == 1;
    block.value.offset = valueStart < block.end ? valueStart : block.end;
    block.value.length = static_cast<uint32_t>(Inside(block.value.offset, valueBytes, block.end)
                                                   ? valueBytes
                                                   : block.end - block.value.offset);
    block.children = Align4(uint64_t{block.value.offset} + block.value.length);
    return true;
}

bool SameKey(const std::u16string& key, const std::string& name) {
    if (key.size() != name.size()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        char16_t a = key[i];
        char16_t b = static_cast<unsigned char>(name[i]);
        if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
        if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
        if (a != b) return false;
    }
    return true;
}

// The child of `parent` whose key is `name`.
bool FindChild(const BinaryData& data, const Block& parent, const std::string& name, Block& child) {
    uint32_t at = parent.children;
    while (Inside(at, kBlockHeader, parent.end)) {
        if (!ParseBlock(data, at, parent.end, child)) return false;
        if (SameKey(child.key, name)) return true;
        at = Align4(child.end);
    }
    return false;
}

}  // namespace

bool Query(const BinaryData& data, const std::string& path, Value& value) {
    Block block;
    if (!ParseBlock(data, 0, data.Size(), block)) return false;
    for (const std::string& key : SplitByChar(path, '\\')) {
        if (key.empty()) continue;
        Block child;
        if (!FindChild(data, block, key, child)) return false;
        block = child;
    }
    value = block.value;
    return true;
}

std::string TextOf(const BinaryData& data, const Value& value) {
    std::wstring text;
    for (uint32_t at = value.offset; at + 2 <= value.offset + value.length; at += 2) {
        const uint32_t unit = Get16(data, at);
        if (unit == 0) break;
        // A surrogate pair is one character; an unpaired half is kept as it is.
        if (unit >= 0xD800 && unit < 0xDC00 && at + 4 <= value.offset + value.length) {
            const uint32_t low = Get16(data, at + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                text.push_back(
                    static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                at += 2;
                continue;
            }
        }
        text.push_back(static_cast<wchar_t>(unit));
    }
    return ToNarrowString(text, CodePageAnsi);
}

}  // namespace Util::VersionResource
