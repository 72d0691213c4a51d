// Test support: what the foundation's image functions give for a file, as values a case can
// compare (the HRESULT or error number a picture load throws, the size of the pixels read), and
// the decoder programs this process runs right now. Header-only.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "platform/image_protocol.h"
#include "platform/procfs.h"

namespace shelftest {

// What loading a picture gave: S_OK and its size, or the HRESULT (or error number) thrown, and
// the code it came with (0xE100FFF2 an HRESULT, 0xE100FFF1 a system call's error).
struct PictureResult {
    int32_t error = Util::S_OK;
    uint32_t code = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
};

inline PictureResult LoadAsPicture(const std::string& path) {
    PictureResult result;
    try {
        Util::IPicture* picture = Util::LoadPicture(path);
        const Util::BITMAP info = Util::GetBitmapInfo(Util::GetPictureHandle(picture));
        result.width = info.bmWidth;
        result.height = info.bmHeight;
        result.bitsPerPixel = info.bmBitsPixel;
        picture->Release();
    } catch (const VorlaneException& e) {
        result.error = e.systemError;
        result.code = e.code;
    }
    return result;
}

// The pixels a file reads as: 0 x 0 when it is refused, -1 x -1 when the rows do not match the
// size.
inline std::pair<int32_t, int32_t> LoadAsPixels(const std::string& path) {
    int32_t width = -1;
    int32_t height = -1;
    std::vector<uint8_t> pixels;
    Util::LoadBitmapPixels(std::wstring(path.begin(), path.end()), width, height, pixels);
    if (pixels.size() != static_cast<size_t>(width) * height * 3) return {-1, -1};
    return {width, height};
}

// The ids of the children of `parent` (this process) that run the decoder program (a zombie
// among them).
inline std::vector<uint32_t> DecoderChildren(pid_t parent = ::getpid()) {
    std::vector<platform::FoundProcess> found;
    platform::FindProcessesByName(platform::image::kDecoderProgramName, found);
    std::vector<uint32_t> ours;
    for (const platform::FoundProcess& process : found) {
        std::ifstream stat("/proc/" + std::to_string(process.id) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The parent's id is the second field after the name's closing parenthesis.
        const size_t close = line.rfind(')');
        char state = 0;
        int parentId = 0;
        if (close != std::string::npos &&
            std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parentId) == 2 &&
            parentId == parent)
            ours.push_back(process.id);
    }
    return ours;
}

}  // namespace shelftest
