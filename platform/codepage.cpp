#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <utility>

#include "platform/syserror.h"

namespace platform {

namespace {

static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 on this platform");

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* kWideName = "UTF-32BE";
#else
constexpr const char* kWideName = "UTF-32LE";
#endif

constexpr wchar_t kReplacement = 0xFFFD;

// The iconv name of a Windows code page number; empty for a number the system does not know.
std::string CodePageName(uint32_t codePage) {
    switch (codePage) {
        case 65001:
            return "UTF-8";
        case 65000:
            return "UTF-7";
        case 20127:
            return "ASCII";
        case 874:
            return "WINDOWS-874";
        case 932:
            return "CP932";
        case 936:
            return "CP936";
        case 949:
            return "CP949";
        case 950:
            return "CP950";
        case 1361:
            return "JOHAB";
        case 10000:
            return "MACINTOSH";
        case 20866:
            return "KOI8-R";
        case 21866:
            return "KOI8-U";
        case 20932:
            return "EUC-JP";
        case 51932:
            return "EUC-JP";
        case 51949:
            return "EUC-KR";
        case 50220:
            return "ISO-2022-JP";
        case 54936:
            return "GB18030";
        case 28603:
            return "ISO-8859-13";
        case 28605:
            return "ISO-8859-15";
        case 437:
        case 737:
        case 775:
        case 850:
        case 852:
        case 855:
        case 857:
        case 858:
        case 860:
        case 861:
        case 862:
        case 863:
        case 864:
        case 865:
        case 866:
        case 869:
            return "CP" + std::to_string(codePage);
        default:
            break;
    }
    if (codePage >= 1250 && codePage <= 1258) return "WINDOWS-" + std::to_string(codePage);
    if (codePage >= 28591 && codePage <= 28599)
        return "ISO-8859-" + std::to_string(codePage - 28590);
    return std::string();
}

// The code page that a code page argument stands for: 0 and 3 are the ANSI code page.
uint32_t Resolve(uint32_t codePage) {
    return (codePage == 0 || codePage == 3) ? AnsiCodePage() : codePage;
}

enum class Direction { ToWide, FromWide };

// iconv descriptors are opened once per thread and code page and kept until the thread ends.
class HandleCache {
public:
    ~HandleCache() {
        for (auto& entry : handles_) {
            if (entry.second != reinterpret_cast<iconv_t>(-1)) iconv_close(entry.second);
        }
    }

    // The descriptor for one direction; (iconv_t)-1 when the code page is unknown.
    iconv_t Get(uint32_t codePage, Direction direction) {
        auto key = std::make_pair(codePage, direction);
        auto it = handles_.find(key);
        if (it != handles_.end()) return it->second;
        iconv_t handle = reinterpret_cast<iconv_t>(-1);
        std::string name = CodePageName(codePage);
        if (!name.empty()) {
            handle = direction == Direction::ToWide ? iconv_open(kWideName, name.c_str())
                                                    : iconv_open(name.c_str(), kWideName);
        }
        handles_.emplace(key, handle);
        return handle;
    }

private:
    std::map<std::pair<uint32_t, Direction>, iconv_t> handles_;
};

iconv_t Handle(uint32_t codePage, Direction direction) {
    thread_local HandleCache cache;
    iconv_t handle = cache.Get(Resolve(codePage), direction);
    if (handle != reinterpret_cast<iconv_t>(-1)) iconv(handle, nullptr, nullptr, nullptr, nullptr);
    return handle;
}

// Runs iconv over the whole input, appending to `out`. Stops at the first input position that
// the converter refuses and returns the error (EILSEQ or EINVAL), or 0 when all is converted.
template <typename Out>
int ConvertRun(iconv_t handle, const char*& in, size_t& inLeft, Out& out) {
    char buffer[4096];
    for (;;) {
        char* outPtr = buffer;
        size_t outLeft = sizeof(buffer);
        size_t result = iconv(handle, const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
        int error = result == static_cast<size_t>(-1) ? errno : 0;
        size_t produced = sizeof(buffer) - outLeft;
        out.append(reinterpret_cast<const typename Out::value_type*>(buffer),
                   produced / sizeof(typename Out::value_type));
        if (error == E2BIG) continue;
        return error;
    }
}

template <typename Out>
void Flush(iconv_t handle, Out& out) {
    char buffer[64];
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    iconv(handle, nullptr, nullptr, &outPtr, &outLeft);
    out.append(reinterpret_cast<const typename Out::value_type*>(buffer),
               (sizeof(buffer) - outLeft) / sizeof(typename Out::value_type));
}

bool IsValidScalar(wchar_t c) {
    uint32_t value = static_cast<uint32_t>(c);
    return value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
}

// Converts one wide character; false when the target cannot hold it.
bool ConvertOne(iconv_t handle, wchar_t c, std::string& out) {
    const char* in = reinterpret_cast<const char*>(&c);
    size_t inLeft = sizeof(c);
    std::string piece;
    if (ConvertRun(handle, in, inLeft, piece) != 0) return false;
    out += piece;
    return true;
}

}  // namespace

uint32_t AnsiCodePage() {
    const char* value = std::getenv("SHELF_ACP");
    if (value == nullptr || *value == '\0') return CodePageUtf8;
    char* end = nullptr;
    unsigned long number = std::strtoul(value, &end, 10);
    if (*end != '\0' || number == 0 || number == 3 || number > 0xFFFFFFFFul) return CodePageUtf8;
    return static_cast<uint32_t>(number);
}

bool IsCodePageKnown(uint32_t codePage) {
    return Handle(codePage, Direction::ToWide) != reinterpret_cast<iconv_t>(-1) &&
           Handle(codePage, Direction::FromWide) != reinterpret_cast<iconv_t>(-1);
}

bool MultiByteToWide(uint32_t codePage, const char* bytes, size_t count, std::wstring& out) {
    out.clear();
    iconv_t handle = Handle(codePage, Direction::ToWide);
    if (handle == reinterpret_cast<iconv_t>(-1)) {
        SetLastError(EINVAL);
        return false;
    }
    const char* in = bytes;
    size_t inLeft = count;
    for (;;) {
        int error = ConvertRun(handle, in, inLeft, out);
        if (error == 0) break;
        out.push_back(kReplacement);
        if (error == EILSEQ) {
            // Skip the refused byte and go on from the next one in the initial state.
            ++in;
            --inLeft;
            iconv(handle, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        // An incomplete sequence at the end of the input: one replacement for all of it.
        inLeft = 0;
        break;
    }
    Flush(handle, out);
    return true;
}

bool WideToMultiByte(uint32_t codePage, const wchar_t* text, size_t count, std::string& out) {
    out.clear();
    iconv_t handle = Handle(codePage, Direction::FromWide);
    if (handle == reinterpret_cast<iconv_t>(-1)) {
        SetLastError(EINVAL);
        return false;
    }
    const char* in = reinterpret_cast<const char*>(text);
    size_t inLeft = count * sizeof(wchar_t);
    for (;;) {
        int error = ConvertRun(handle, in, inLeft, out);
        if (error == 0) break;
        if (inLeft < sizeof(wchar_t)) break;
        wchar_t c;
        std::memcpy(&c, in, sizeof(c));
        in += sizeof(wchar_t);
        inLeft -= sizeof(wchar_t);
        // An invalid character stands for U+FFFD; what the code page lacks becomes "?".
        bool done = !IsValidScalar(c) && ConvertOne(handle, kReplacement, out);
        if (!done && !ConvertOne(handle, L'?', out)) out.push_back('?');
    }
    Flush(handle, out);
    return true;
}

namespace {

// One whole-text conversion in the shape of the system calls: a null `out` asks for the length,
// `count` -1 reads up to and including the terminating NUL.
template <typename Source, typename Target>
int ConvertCounted(bool (*convert)(uint32_t, const Source*, size_t, std::basic_string<Target>&),
                   uint32_t codePage, const Source* text, int count, Target* out, int capacity) {
    if (text == nullptr || count == 0 || count < -1 || capacity < 0 ||
        (out != nullptr && capacity == 0)) {
        SetLastError(EINVAL);
        return 0;
    }
    size_t length =
        count == -1 ? std::char_traits<Source>::length(text) + 1 : static_cast<size_t>(count);
    std::basic_string<Target> converted;
    if (!convert(codePage, text, length, converted)) return 0;
    if (out == nullptr) return static_cast<int>(converted.size());
    if (converted.size() > static_cast<size_t>(capacity)) {
        SetLastError(ENOBUFS);
        return 0;
    }
    std::char_traits<Target>::copy(out, converted.data(), converted.size());
    return static_cast<int>(converted.size());
}

}  // namespace

int MultiByteToWideChar(uint32_t codePage, const char* bytes, int count, wchar_t* out,
                        int capacity) {
    return ConvertCounted(MultiByteToWide, codePage, bytes, count, out, capacity);
}

int WideCharToMultiByte(uint32_t codePage, const wchar_t* text, int count, char* out,
                        int capacity) {
    return ConvertCounted(WideToMultiByte, codePage, text, count, out, capacity);
}

}  // namespace platform
