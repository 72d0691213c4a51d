// Images and pictures on platform/image.h. Picture objects and their handles live here: a
// process-wide table maps each live picture's handle to it, so a stale handle is refused instead
// of read.
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "foundation/errorhandler.h"
#include "foundation/socket.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/file.h"
#include "platform/image.h"
#include "platform/syserror.h"

namespace {

// Published error locations of these functions: callers and logs match these numbers.
constexpr const char* kSource = "util.cpp";
constexpr int32_t kLineLoadPicture = 2106;
constexpr int32_t kLinePictureHandle = 2114;
constexpr int32_t kLineBitmapInfo = 2123;

constexpr uint32_t kUtf8 = 65001;
constexpr int32_t kDownloadTimeout = 60000;  // milliseconds

class PictureObject;

std::mutex g_pictureMutex;
std::map<Util::HBITMAP, PictureObject*> g_pictures;  // live pictures by handle
Util::HBITMAP g_lastHandle = 0;

class PictureObject final : public Util::IPicture {
public:
    explicit PictureObject(std::unique_ptr<platform::image::Picture> image)
        : image_(std::move(image)) {
        std::lock_guard<std::mutex> lock(g_pictureMutex);
        do {
            ++g_lastHandle;
        } while (g_lastHandle == 0 || g_pictures.count(g_lastHandle) != 0);
        handle_ = g_lastHandle;
        g_pictures[handle_] = this;
    }

    uint32_t AddRef() override { return ++references_; }

    uint32_t Release() override {
        uint32_t left = --references_;
        if (left == 0) {
            {
                std::lock_guard<std::mutex> lock(g_pictureMutex);
                g_pictures.erase(handle_);
            }
            delete this;
        }
        return left;
    }

    int32_t get_Handle(uint32_t* handle) override {
        if (handle == nullptr) return Util::E_POINTER;
        *handle = handle_;
        return Util::S_OK;
    }
    int32_t get_Width(int32_t* width) override {
        if (width == nullptr) return Util::E_POINTER;
        *width = image_->Width();
        return Util::S_OK;
    }
    int32_t get_Height(int32_t* height) override {
        if (height == nullptr) return Util::E_POINTER;
        *height = image_->Height();
        return Util::S_OK;
    }

    const platform::image::Picture& Image() const { return *image_; }

private:
    ~PictureObject() override = default;

    std::unique_ptr<platform::image::Picture> image_;
    Util::HBITMAP handle_ = 0;
    std::atomic<uint32_t> references_{1};
};

// Outcome of reading a picture's source: an HRESULT, or the system's error number of a shortage
// of this process's own (no descriptor left), which is not the source's fault.
struct Source {
    int32_t result = Util::S_OK;
    std::string bytes;
    int32_t systemError = 0;
};

bool IsDescriptorShortage(int32_t error) {
    return error == EMFILE || error == ENFILE;
}

// Whether a decode's error tells of the image (EINVAL no image, EFBIG too large), of this
// process's room for it (ENOMEM) or of the decoder's install (ENOENT). Any other is the system's
// refusal of what the decode asked for (a descriptor, a process, the decoder's run under a
// filter): no fault of the image, told as it is.
bool TellsOfTheImage(int32_t error) {
    return error == EINVAL || error == EFBIG || error == ENOMEM || error == ENOENT || error == 0;
}

// Collects a download and stops it once it passes the byte limit of images.
class CappedReceiver final : public VorlaneLib::Socket::IDataReceiver {
public:
    struct TooLarge {};
    void Write(const BinaryData& piece) override {
        if (bytes.size() + piece.Size() > platform::image::kMaxImageBytes) throw TooLarge{};
        bytes.append(reinterpret_cast<const char*>(piece.Data()), piece.Size());
    }
    void Begin() override {}
    void End() override {}
    int32_t GetType() override { return 1; }
    std::string bytes;
};

Source Download(const std::string& url) {
    Source source;
    VorlaneLib::Socket socket;
    VorlaneLib::Socket::Setting setting;
    setting.timeout = kDownloadTimeout;
    setting.useProxy = true;
    setting.proxyType = VorlaneLib::Socket::ProxySystem;
    CappedReceiver receiver;
    try {
        socket.SendRequest(url, setting, {});
        std::string length = socket.GetResponseHeader("Content-Length");
        if (!length.empty() &&
            std::strtoull(length.c_str(), nullptr, 10) > platform::image::kMaxImageBytes) {
            source.result = Util::E_OUTOFMEMORY;
            return source;
        }
        socket.ReceiveResponse(receiver);
        source.bytes = std::move(receiver.bytes);
    } catch (const CappedReceiver::TooLarge&) {
        source.result = Util::E_OUTOFMEMORY;
    } catch (const VorlaneException&) {
        source.result = Util::INET_E_RESOURCE_NOT_FOUND;
    }
    return source;
}

Source ReadLocalFile(const std::string& path) {
    Source source;
    source.result = Util::INET_E_RESOURCE_NOT_FOUND;
    platform::FileHandle file = platform::CreateFile(
        path, platform::GENERIC_READ, platform::FILE_SHARE_READ, nullptr, platform::OPEN_EXISTING,
        platform::FILE_ATTRIBUTE_NORMAL, platform::InvalidFileHandle);
    if (file == platform::InvalidFileHandle) {
        if (IsDescriptorShortage(platform::LastError())) source.systemError = platform::LastError();
        return source;
    }
    uint64_t size = 0;
    if (!platform::GetFileSize(file, size)) {
        platform::CloseFile(file);
        return source;
    }
    if (size > platform::image::kMaxImageBytes) {
        platform::CloseFile(file);
        source.result = Util::E_OUTOFMEMORY;
        return source;
    }
    source.bytes.resize(size);
    size_t total = 0;
    uint32_t done = 0;
    while (total < size &&
           platform::ReadFile(file, source.bytes.data() + total,
                              static_cast<uint32_t>(size - total), done) &&
           done != 0)
        total += done;
    platform::CloseFile(file);
    source.bytes.resize(total);
    source.result = Util::S_OK;
    return source;
}

// The scheme of an address ("http", "file", ...) in lower case, or empty for a plain path.
std::string SchemeOf(const std::string& text) {
    size_t colon = text.find("://");
    if (colon == std::string::npos || colon < 2) return {};
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
        scheme += static_cast<char>(std::tolower(c));
    }
    return scheme;
}

// The local path of a "file://" address (UTF-8 escapes decoded, back in the ANSI code page), or
// empty when it names another host or is malformed.
std::string FileUrlPath(const std::string& url) {
    std::string rest = url.substr(7);
    if (strncasecmp(rest.c_str(), "localhost/", 10) == 0) rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/') return {};
    std::string decoded;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            int high = i + 2 < rest.size() ? Util::HexDigitValue(rest[i + 1]) : -1;
            int low = i + 2 < rest.size() ? Util::HexDigitValue(rest[i + 2]) : -1;
            if (high < 0 || low < 0) return {};
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += rest[i];
        }
    }
    if (decoded.find('\0') != std::string::npos) return {};
    return Util::Utf8ToAnsi(BinaryData(decoded));
}

Source ReadSource(const std::string& path) {
    std::string scheme = SchemeOf(path);
    if (scheme == "http" || scheme == "https") return Download(path);
    if (scheme == "file") {
        std::string local = FileUrlPath(path);
        if (local.empty()) return Source{Util::INET_E_RESOURCE_NOT_FOUND, {}};
        return ReadLocalFile(local);
    }
    if (!scheme.empty()) return Source{Util::INET_E_UNKNOWN_PROTOCOL, {}};
    return ReadLocalFile(path);
}

}  // namespace

namespace Util {

std::pair<int32_t, int32_t> FitSize(int32_t width, int32_t height, int32_t maxWidth,
                                    int32_t maxHeight) {
    if (width <= 0 || height <= 0) return {0, 0};
    float w = static_cast<float>(width);
    float h = static_cast<float>(height);
    const float boxWidth = static_cast<float>(maxWidth);
    const float boxHeight = static_cast<float>(maxHeight);
    if (w >= h) {
        float scale = boxWidth / w;
        w *= scale;
        h *= scale;
        if (h > boxHeight) {
            float scale2 = boxHeight / h;
            w *= scale2;
            h *= scale2;
        }
    } else {
        float scale = boxHeight / h;
        w *= scale;
        h *= scale;
        if (w > boxWidth) {
            float scale2 = boxWidth / w;
            w *= scale2;
            h *= scale2;
        }
    }
    return {static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

void LoadBitmapPixels(const std::wstring& path, int32_t& width, int32_t& height,
                      std::vector<uint8_t>& pixels) {
    platform::image::Pixels image;
    try {
        platform::image::DecodeFile(ToNarrowString(path, kUtf8), image);
    } catch (const std::bad_alloc&) {
        // No room for the path's text: no image, as for any other shortage.
        image = platform::image::Pixels{};
        platform::SetLastError(ENOMEM);
    } catch (const VorlaneException&) {
        // The path's text could not be converted (no converter for want of descriptors); the
        // converter's error stays the last error.
        image = platform::image::Pixels{};
    }
    width = image.width;
    height = image.height;
    pixels = std::move(image.bgr);
}

void SaveBitmapPixels(const std::wstring& path, int32_t width, int32_t height,
                      const std::vector<uint8_t>& pixels) {
    if (width <= 0 || height <= 0) return;
    const size_t row = static_cast<size_t>(width) * 3;
    if (pixels.size() < row * static_cast<size_t>(height)) return;
    // Rows of the encoder's bitmap start on four-byte boundaries.
    const size_t stride = (row + 3) & ~static_cast<size_t>(3);
    try {
        std::vector<uint8_t> rows(stride * static_cast<size_t>(height), 0);
        for (int32_t i = 0; i < height; ++i)
            std::copy_n(pixels.begin() + static_cast<ptrdiff_t>(row * i), row,
                        rows.begin() + static_cast<ptrdiff_t>(stride * i));
        platform::image::SaveJpeg(ToNarrowString(path, kUtf8), width, height, stride, rows);
    } catch (const std::bad_alloc&) {
        // No room for the encoder's copy of the rows: nothing is written.
    }
}

void ConvertImageFile(const std::string& source, const std::string& target) {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    LoadBitmapPixels(ToWideString(source, 0), width, height, pixels);
    SaveBitmapPixels(ToWideString(target, 0), width, height, pixels);
}

IPicture* LoadPicture(const std::string& path) {
    Source source;
    std::unique_ptr<platform::image::Picture> image;
    PictureObject* picture = nullptr;
    try {
        source = ReadSource(path);
        if (source.result == S_OK && source.systemError == 0) {
            image = platform::image::Picture::FromBytes(source.bytes.data(), source.bytes.size());
            // An image over the pixel cap is too large, as a source over the byte limit is, or
            // one that takes its decoder past that decoder's limits, or past this process's room.
            if (!image) {
                const int32_t error = platform::LastError();
                if (!TellsOfTheImage(error)) source.systemError = error;
                source.result = error == EFBIG || error == ENOMEM ? E_OUTOFMEMORY
                                : error == ENOENT                 ? E_MOD_NOT_FOUND
                                                                  : CTL_E_INVALIDPICTURE;
            }
        }
        if (source.result == S_OK && source.systemError == 0)
            picture = new PictureObject(std::move(image));
    } catch (const std::bad_alloc&) {
        source.result = E_OUTOFMEMORY;
        source.systemError = 0;
    }
    if (source.systemError != 0)
        VorlaneLib::ThrowError(VorlaneCode::SystemCall, source.systemError, kSource,
                               kLineLoadPicture,
                               {VorlaneError::AddInfo(L"", ToWideString(path, 0))});
    if (picture == nullptr)
        VorlaneLib::ThrowError(VorlaneCode::HResult, source.result, kSource, kLineLoadPicture,
                               {VorlaneError::AddInfo(L"", ToWideString(path, 0))});
    return picture;
}

uint32_t GetPictureHandle(IPicture* picture) {
    uint32_t handle = 0;
    int32_t result = picture == nullptr ? E_POINTER : picture->get_Handle(&handle);
    if (result != S_OK)
        VorlaneLib::ThrowError(VorlaneCode::HResult, result, kSource, kLinePictureHandle);
    return handle;
}

BITMAP GetBitmapInfo(HBITMAP bitmap) {
    BITMAP info{};
    std::lock_guard<std::mutex> lock(g_pictureMutex);
    auto found = g_pictures.find(bitmap);
    if (found == g_pictures.end())
        VorlaneLib::ThrowError(VorlaneCode::SystemCall, EBADF, kSource, kLineBitmapInfo);
    const platform::image::Picture& image = found->second->Image();
    info.bmWidth = image.Width();
    info.bmHeight = image.Height();
    info.bmWidthBytes = image.RowBytes();
    info.bmPlanes = 1;
    info.bmBitsPixel = static_cast<uint16_t>(image.BitsPerPixel());
    return info;
}

}  // namespace Util
