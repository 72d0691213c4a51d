// Prints the data paths of kinds 1 to 8 for the program's own file, one a line, to the file named
// by its first argument. Copied into a deployment tree (BASE/app/lib/) by the tests, it shows
// which paths a module placed there gets.

#include <fstream>

#include "core/myUtil.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ofstream file(argv[1]);
    for (int kind = 1; kind <= 8; ++kind) file << getPath(kind, nullptr) << "\n";
    return file ? 0 : 1;
}
