// A stand-in host program: loads the shelfcore library given on its command line the way the
// host does, and reports whether the load returned; then, for each further argument, whether
// the library exports a symbol of that name. Exit 0 after a load, 2 when it failed.

#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: shelfcore_host LIBRARY [SYMBOL...]\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::printf("load failed: %s\n", dlerror());
        return 2;
    }
    std::printf("loaded\n");
    for (int i = 2; i < argc; ++i) {
        std::printf("%s %s\n", argv[i], dlsym(library, argv[i]) != nullptr ? "found" : "missing");
    }
    return 0;
}
