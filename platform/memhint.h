// Hints to the system about how a block of memory will be used.
#pragma once

#include <cstddef>

namespace platform {

// Asks the system to back a large block with huge pages, so that filling it costs a few page
// faults instead of one per page. Only whole huge pages inside the block are affected; a
// system without them ignores the hint. Nothing about the block's content changes.
void AdviseHugePages(void* address, std::size_t length);

}  // namespace platform
