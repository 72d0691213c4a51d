/*
 * Inflates a zlib stream. Decompress has Init open a fresh inflate stream with two 4,096-byte
 * buffers, copies the input into the input buffer a piece at a time, and appends the output buffer
 * to the result each time it fills. End closes the stream that openMode_ records, and runs after
 * Decompress succeeds or throws and again in the destructor. A failure throws code Deflate with
 * zlib's message stored as "DEFLATE_ERROR".
 */
#include "foundation/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/errorhandler.h"
#include "foundation/util_string.h"

namespace VorlaneLib {

namespace {

// The source name and line values recorded as each error's location, one per place that can fail.
constexpr const char* SourceName = "deflate.cpp";
constexpr int32_t LineBadMode = 45;
constexpr int32_t LineStreamRecord = 48;
constexpr int32_t LineDeflateInit = 62;
constexpr int32_t LineInflateInit = 68;
constexpr int32_t LineInputBuffer = 74;
constexpr int32_t LineOutputBuffer = 75;
constexpr int32_t LineInflate = 335;

// The version text handed to zlib's initialisation: zlib checks only its major number.
constexpr const char* ZlibVersionText = "1.2.3";

}  // namespace

Deflate::Deflate() = default;

Deflate::~Deflate() {
    End();
}

void Deflate::End() {
    // Each mode has its own zlib end call. Setting openMode_ to -1 makes any later End do nothing,
    // so the destructor's End after Decompress's End is harmless.
    if (stream_ && openMode_ == ModeCompress) deflateEnd(stream_.get());
    if (stream_ && openMode_ == ModeDecompress) inflateEnd(stream_.get());
    openMode_ = -1;
}

std::wstring Deflate::GetErrorMessage() const {
    if (!stream_ || stream_->msg == nullptr) return std::wstring();
    return Util::ToWideString(stream_->msg, 0);
}

void Deflate::Init(int32_t mode, int32_t level) {
    if (mode != ModeCompress && mode != ModeDecompress) {
        ThrowError(VorlaneCode::InvalidArgument, 0, SourceName, LineBadMode);
    }
    // Ending first lets zlib free its state for an earlier stream before stream_.reset frees the
    // record that refers to it.
    End();
    stream_.reset(new (std::nothrow) z_stream());
    if (!stream_) ThrowError(VorlaneCode::Allocation, 0, SourceName, LineStreamRecord);
    // Value-initialised: zlib's own memory functions, no input yet.
    const int recordSize = static_cast<int>(sizeof(z_stream));
    if (mode == ModeCompress) {
        lastResult_ = deflateInit_(stream_.get(), level, ZlibVersionText, recordSize);
    } else {
        lastResult_ = inflateInit_(stream_.get(), ZlibVersionText, recordSize);
    }
    // After a failed initialisation openMode_ stays -1, so End never calls an end function on that
    // stream.
    if (lastResult_ != Z_OK) {
        VorlaneException error =
            MakeError(VorlaneKindError, VorlaneCode::Deflate, 0, SourceName,
                      mode == ModeCompress ? LineDeflateInit : LineInflateInit);
        error.SetValue(L"DEFLATE_ERROR", GetErrorMessage());
        throw error;
    }
    // Set before the buffer allocations: if one of them throws, the destructor's End still
    // releases the zlib state.
    openMode_ = mode;
    inputBuffer_.reset(new (std::nothrow) unsigned char[BufferSize]);
    if (!inputBuffer_) ThrowError(VorlaneCode::Allocation, 0, SourceName, LineInputBuffer);
    outputBuffer_.reset(new (std::nothrow) unsigned char[BufferSize]);
    if (!outputBuffer_) ThrowError(VorlaneCode::Allocation, 0, SourceName, LineOutputBuffer);
    stream_->next_in = nullptr;
    stream_->avail_in = 0;
    stream_->next_out = outputBuffer_.get();
    stream_->avail_out = BufferSize;
}

void Deflate::Decompress(const BinaryData& input, BinaryData& output) {
    // The level does not apply to inflating.
    Init(ModeDecompress, -1);
    try {
        const auto* bytes = reinterpret_cast<const unsigned char*>(input.Data());
        const uint32_t size = input.Size();
        uint32_t consumed = 0;
        for (;;) {
            // Refills only once zlib has used up the buffer. For 10,000 bytes the pieces are
            // 4,096, 4,096 and 1,808, then 0. With no input left, inflate returns Z_BUF_ERROR,
            // which is thrown below as input that ends early.
            if (stream_->avail_in == 0) {
                const uint32_t piece = std::min(BufferSize, size - consumed);
                if (piece > 0) std::memcpy(inputBuffer_.get(), bytes + consumed, piece);
                stream_->next_in = inputBuffer_.get();
                stream_->avail_in = piece;
                consumed += piece;
            }
            lastResult_ = inflate(stream_.get(), Z_NO_FLUSH);
            if (lastResult_ == Z_STREAM_END) break;
            if (lastResult_ != Z_OK) {
                VorlaneException error =
                    MakeError(VorlaneKindError, VorlaneCode::Deflate, 0, SourceName, LineInflate);
                error.SetValue(L"DEFLATE_ERROR", GetErrorMessage());
                throw error;
            }
            // A full output buffer is appended and reset, so each inflate call starts with room to
            // write.
            if (stream_->avail_out == 0) {
                output += BinaryData(outputBuffer_.get(), BufferSize);
                stream_->next_out = outputBuffer_.get();
                stream_->avail_out = BufferSize;
            }
        }
        // The last, partial buffer: with 1,000 bytes of room left, 3,096 bytes are appended.
        const uint32_t rest = BufferSize - stream_->avail_out;
        if (rest > 0) output += BinaryData(outputBuffer_.get(), rest);
    } catch (...) {
        End();
        throw;
    }
    End();
}

}  // namespace VorlaneLib
