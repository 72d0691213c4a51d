// A program that writes one setting of a profile file through platform/ini.h, for the tests that
// stop a writer at each of its system calls from outside (a tracer that kills it there):
//
//   profile_writer FILE KEY VALUE
//
// sets KEY=VALUE in the section "Setting" and exits 0, or with the error number of the failed
// write. Just before the write it makes one call that the write never makes, close(-1), so that
// a tracer can tell the program's start-up from the write's own calls.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/ini.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: profile_writer FILE KEY VALUE\n");
        return 64;
    }
    const std::string key = argv[2];
    const std::string value = argv[3];
    ::close(-1);
    if (platform::WriteProfileString(argv[1], "Setting", &key, &value)) return 0;
    return errno > 0 && errno < 64 ? errno : 63;
}
