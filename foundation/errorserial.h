// The serialised form of VorlaneException: the error written field by field into a byte buffer
// with the binary archive of Boost.Serialization (this platform's native sizes, the installed
// Boost's archive version), so that an error raised on a worker thread can be thrown again on
// the thread that waits for the worker. The bytes never leave the process.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/binary_data.h"
#include "foundation/errorhandler.h"

// Writes the error's bytes into `out`, replacing its contents. Errors of the archive library
// pass unchanged.
void SaveExceptionToBytes(const VorlaneException& error, BinaryData& out);

// SaveExceptionToBytes; any failure is thrown as error 0xE100FFFE (no location).
void SaveExceptionForRethrow(const VorlaneException& error, BinaryData& out);

// Reads bytes written by SaveExceptionToBytes into `target`, replacing all its fields. Errors of
// the archive library (bad header, newer version, bytes that end early ...) pass unchanged; a
// failure part-way leaves `target` partly overwritten.
void LoadExceptionFromBytes(const BinaryData& bytes, VorlaneException& target);

// LoadExceptionFromBytes; any failure is thrown as error 0xE100FFFE (no location).
void RethrowSerializedException(const BinaryData& bytes, VorlaneException& target);

namespace VorlaneLib {

// The error as bytes; any failure is thrown as 0xE100FFFE.
BinaryData SerializeException(const VorlaneException& error);

// The error that the bytes hold, as a VorlaneException (an error of a derived type comes back
// as its base part); bytes that do not hold one throw 0xE100FFFE.
VorlaneException DeserializeException(const BinaryData& bytes);

// Runs `work` and catches whatever it throws, for a worker thread: returns 0 when it ends
// normally, else -1 with the error's bytes in `errorBuffer`. A VorlaneException travels as it
// is; any other exception travels as error 0xE100FFFE. When even that cannot be written the
// buffer is left empty, which reads back as 0xE100FFFE. Never throws.
int32_t RunCapturingError(const std::function<void()>& work, BinaryData& errorBuffer) noexcept;

// For the waiting thread: throws the error that RunCapturingError left in `errorBuffer`
// (0xE100FFFE when the buffer holds none).
[[noreturn]] void ThrowCapturedError(const BinaryData& errorBuffer);

}  // namespace VorlaneLib
