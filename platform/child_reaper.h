// The collector of children that nobody waits for: one thread of the platform layer, started
// when the first such child is handed over, ending by itself when none is left, and stopped and
// joined when the program or the library is unloaded, so no thread of ours outlives the code it
// runs.
#pragma once

#include <sys/types.h>

namespace platform {

// Hands over a child that its owner will not wait for: its end is collected as soon as it comes,
// so it does not stay behind as a zombie. A child that has ended already is collected at once.
void AdoptUnwaitedChild(pid_t pid);

// True while the collector's thread runs (for tests: it ends by itself once no child is left).
bool ChildReaperRunning();

}  // namespace platform
