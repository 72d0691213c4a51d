// Test support: the two places where the image code looks for its decoder program (beside the
// module that carries it, here the test program, and where the build put it), emptied for a case
// in a mount namespace of its own and filled as the case needs. Needs SHELF_IMAGE_DECODER.
// Header-only.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/image_protocol.h"

namespace shelftest {

struct DecoderPlaces {
    std::filesystem::path beside;  // the test program's own folder
    std::filesystem::path built;   // the folder of the decoder program that the build made
};

inline DecoderPlaces TheDecoderPlaces() {
    return DecoderPlaces{std::filesystem::read_symlink("/proc/self/exe").parent_path(),
                         std::filesystem::path(SHELF_IMAGE_DECODER).parent_path()};
}

// Hides both places under empty memory file systems (mounted with `options`, the mount's own
// "mode=" and "uid=": default a folder of root's open to all, sticky, as /tmp), in a new mount
// namespace of the calling process, which must be a child of the test (it needs root). False
// when they cannot be hidden.
inline bool HideDecoderPlaces(const DecoderPlaces& places, const char* besideOptions = nullptr,
                              const char* builtOptions = nullptr) {
    const bool hidden =
        ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("none", places.built.c_str(), "tmpfs", 0, builtOptions) == 0 &&
        ::mount("none", places.beside.c_str(), "tmpfs", 0, besideOptions) == 0;
    if (!hidden) std::perror("hiding the decoder program's places");
    return hidden;
}

// Writes `program` (the bytes of a program) to `path`, executable by its owner.
inline bool PutProgram(const std::filesystem::path& path, const std::string& program,
                       std::filesystem::perms perms = std::filesystem::perms::owner_all) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(program.data(), 1, program.size(), out) == program.size();
    if (std::fclose(out) != 0 || !written) return false;
    std::error_code error;
    std::filesystem::permissions(path, perms, error);
    return !error;
}

}  // namespace shelftest
