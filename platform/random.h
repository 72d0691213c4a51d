// Random bytes from the kernel's generator, standing in for the system's cryptographic provider.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Fills `count` bytes at `buffer` with random bytes from the kernel (getrandom). Returns 0, or
// the error number of the failing call; an interrupted call is repeated.
int32_t FillRandomBytes(void* buffer, size_t count);

}  // namespace platform
