// Test support: a function that calls itself, for the stack walker's tests and the helper program
// they walk. Every level below the first returns to the same address, each from a frame of its
// own higher on the stack.
#pragma once

namespace shelftest {

// Calls itself `depth` levels deep, then runs `atBottom`; the work after each call keeps every
// level a frame of its own (no tail call, no loop).
template <typename AtBottom>
__attribute__((noinline)) int RecurseInShelfFunction(int depth, const AtBottom& atBottom) {
    if (depth == 0) {
        atBottom();
        asm volatile("" ::: "memory");
        return 0;
    }
    const int below = RecurseInShelfFunction(depth - 1, atBottom);
    asm volatile("" ::: "memory");
    return below + 1;
}

}  // namespace shelftest
