#include "foundation/winfile.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "foundation/winfile_errors.h"
#include "platform/syserror.h"

using namespace winfile_errors;

namespace {

constexpr int32_t kLineCopy = 102;
constexpr int32_t kLineCheckExists = 289;
constexpr int32_t kLineOpen = 507;
constexpr int32_t kLineClose = 519;
constexpr int32_t kLineGetSize = 532;
constexpr int32_t kLineSeekEnd = 625;
constexpr int32_t kLineSeek = 631;
constexpr int32_t kLineReadAllocation = 659;
constexpr int32_t kLineRead = 666;
constexpr int32_t kLineReadRange = 685;
constexpr int32_t kLineWrite = 792;

// Sizes and positions the class can give: below 4 GiB.
constexpr uint64_t kSizeLimit = 0x100000000ULL;

}  // namespace

WinFile::WinFile() = default;

WinFile::~WinFile() {
    try {
        // Only this class's own close runs here: a derived object is already gone.
        WinFile::Close();
    } catch (...) {
    }
}

platform::FileHandle WinFile::Open(const std::string& path, uint32_t desiredAccess,
                                   uint32_t shareMode, const platform::SecurityAttributes* security,
                                   uint32_t creationDisposition, uint32_t flagsAndAttributes,
                                   platform::FileHandle templateFile) {
    Close();
    path_ = TrimPath(path);
    handle_ = platform::CreateFile(path_, desiredAccess, shareMode, security, creationDisposition,
                                   flagsAndAttributes, templateFile);
    if (handle_ == platform::InvalidFileHandle) {
        ThrowForPath(platform::LastError(), kLineOpen, path_);
    }
    return handle_;
}

void WinFile::Close() {
    if (handle_ == platform::InvalidFileHandle) return;
    const platform::FileHandle handle = handle_;
    // The descriptor is gone after close whatever close reports, so it is never closed twice.
    handle_ = platform::InvalidFileHandle;
    if (!platform::CloseFile(handle)) ThrowForPath(platform::LastError(), kLineClose, path_);
}

uint32_t WinFile::GetSize() {
    uint64_t size = 0;
    if (!platform::GetFileSize(handle_, size)) {
        ThrowForPath(platform::LastError(), kLineGetSize, path_);
    }
    if (size >= kSizeLimit) ThrowForPath(EFBIG, kLineGetSize, path_);
    return static_cast<uint32_t>(size);
}

void WinFile::Seek(int32_t position) {
    if (position == -1) {
        uint64_t end = 0;
        if (!platform::SetFilePosition(handle_, 0, platform::SeekOrigin::End, &end)) {
            ThrowForPath(platform::LastError(), kLineSeekEnd, path_);
        }
        if (end >= kSizeLimit) ThrowForPath(EFBIG, kLineSeekEnd, path_);
        return;
    }
    if (position < 0) ThrowForPath(EINVAL, kLineSeek, path_);
    if (!platform::SetFilePosition(handle_, position, platform::SeekOrigin::Begin, nullptr)) {
        ThrowForPath(platform::LastError(), kLineSeek, path_);
    }
}

void WinFile::Read(BinaryData& output, uint32_t count) {
    // The bytes go straight into the output's own block, which is cut to what was read.
    uint8_t spare = 0;
    uint8_t* target = &spare;
    if (count > 0) {
        target = output.Allocate(count);
        if (target == nullptr) {
            VorlaneLib::ThrowError(VorlaneCode::Allocation, 0, kSource, kLineReadAllocation);
        }
    } else {
        output.Clear();
    }
    uint32_t total = 0;
    for (;;) {
        uint32_t done = 0;
        if (!platform::ReadFile(handle_, target + total, count - total, done)) {
            const int32_t error = platform::LastError();
            output.Clear();
            ThrowSystem(error, kLineRead);
        }
        total += done;
        if (done == 0) break;
    }
    if (count > 0) output.Truncate(total);
}

void WinFile::ReadRange(BinaryData& output, uint32_t begin, uint32_t end) {
    if (end < begin)
        VorlaneLib::ThrowError(VorlaneCode::InvalidArgument, 0, kSource, kLineReadRange);
    // A begin that Seek cannot take as a signed position would wrap into -1 (the end) or a
    // negative position.
    if (begin > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        output.Clear();
        ThrowForPath(EOVERFLOW, kLineSeek, path_);
    }
    Seek(static_cast<int32_t>(begin));
    Read(output, end - begin);
}

void WinFile::Write(const BinaryData& data) {
    const uint32_t size = data.Size();
    uint32_t total = 0;
    // At least one call, also for no data: a file that is not open fails even then.
    do {
        uint32_t done = 0;
        if (!platform::WriteFile(handle_, data.Data() + total, size - total, done)) {
            ThrowSystem(platform::LastError(), kLineWrite);
        }
        // A call that takes nothing while bytes remain would end the loop with a short file.
        if (done == 0 && total < size) ThrowSystem(EIO, kLineWrite);
        total += done;
    } while (total < size);
}

void WinFile::CheckExists(const std::string& path) {
    if (!platform::PathExists(path)) ThrowForPath(platform::LastError(), kLineCheckExists, path);
}

std::string WinFile::TrimPath(const std::string& path) {
    return Util::Trim(Util::Trim(path, ' '), '"');
}

void WinFile::Copy(const std::string& source, const std::string& target, bool failIfExists) {
    if (!platform::CopyFile(source, target, failIfExists)) {
        const int32_t error = platform::LastError();
        VorlaneLib::ThrowError(VorlaneCode::SystemCall, error, kSource, kLineCopy,
                               {TwoPathInfo("Copy", source, target)});
    }
}

void WinFile::ReadAll(const std::string& path, BinaryData& output) {
    WinFile file;
    file.Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
              FILE_ATTRIBUTE_NORMAL, platform::InvalidFileHandle);
    file.Read(output, file.GetSize());
}

void WinFile::WriteAll(const std::string& path, const BinaryData& data) {
    WinFile file;
    file.Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, platform::InvalidFileHandle);
    try {
        file.Write(data);
        // A failed close can mean that written bytes never reached the disk: it counts.
        file.Close();
    } catch (...) {
        try {
            file.Close();
        } catch (...) {
        }
        // The file that was opened, not the untrimmed argument.
        platform::DeleteFile(file.GetPath());
        throw;
    }
}
