// A stand-in for alertbox that only the launcher's tests start: it writes its arguments to the
// file named by SHELF_ARGV_RECORD (first its process id on a line of its own, then each argument
// as its byte length, a blank and its bytes, one per line) and ends with 0. The file appears
// whole (written beside it, then renamed).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const char* target = std::getenv("SHELF_ARGV_RECORD");
    if (target == nullptr || *target == '\0') return 2;
    const std::string temp = std::string(target) + ".part";
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (out == nullptr) return 3;
    std::fprintf(out, "%d\n", int(getpid()));
    for (int i = 1; i < argc; ++i) std::fprintf(out, "%zu %s\n", std::strlen(argv[i]), argv[i]);
    if (std::fclose(out) != 0) return 4;
    return std::rename(temp.c_str(), target) == 0 ? 0 : 5;
}
