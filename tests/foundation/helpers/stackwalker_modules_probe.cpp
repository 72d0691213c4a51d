// A shared library that the module tests' helper loads from a folder of the other user and then
// deletes: its one function calls back into the helper, so that its frame lies on the walked
// stack between the helper's own frames.

// Calls `park` (which does not return while the test walks); the statement after the call keeps
// this frame on the stack.
extern "C" __attribute__((noinline, visibility("default"))) int ShelfProbeThroughLibrary(
    void (*park)()) {
    park();
    asm volatile("" ::: "memory");
    return 1;
}
