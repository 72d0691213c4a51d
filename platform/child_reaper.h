// The collector of children that nobody waits for: one thread of the platform layer, started
// when the first such child is handed over, ending by itself when none is left, and stopped and
// joined when the program or the library is unloaded, so no thread of ours outlives the code it
// runs.
#pragma once

#include <sys/types.h>

#include "platform/unique_fd.h"

namespace platform {

// Hands over a child that its owner will not wait for, with its process handle (invalid where
// the system has none): its end is collected as soon as it comes, so it does not stay behind as
// a zombie. A child that has ended already is collected at once. The handle, not the id, names
// the child: a child whose end the host's own handling took may have left its id to another.
void AdoptUnwaitedChild(pid_t pid, UniqueFd handle);

// True while the collector's thread runs (for tests: it ends by itself once no child is left; a
// thread found ended is joined).
bool ChildReaperRunning();

}  // namespace platform
