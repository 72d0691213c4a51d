// Fuzz target: the profile (ini) file reader and writer. The input is written as a file and read
// back section by section; then one key is written and must read back as written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ini.h"

namespace {

// The file of the runs, in a folder of its own that is removed when the fuzzer ends.
struct FuzzFolder {
    std::string folder;
    ~FuzzFolder() {
        std::remove((folder + "/fuzz.ini").c_str());
        rmdir(folder.c_str());
    }
};

const std::string& FuzzFile() {
    static FuzzFolder owner;
    static const std::string path = [] {
        // In memory when the system offers a tmpfs: the target reads the file many times a run.
        char folder[] = "/dev/shm/shelf-ini-fuzz.XXXXXX";
        char fallback[] = "/tmp/shelf-ini-fuzz.XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            if (mkdtemp(fallback) == nullptr) std::abort();
            owner.folder = fallback;
        } else {
            owner.folder = folder;
        }
        return owner.folder + "/fuzz.ini";
    }();
    return path;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = FuzzFile();
    WriteFile(path, data, size);

    std::vector<std::string> names;
    if (!platform::ReadProfileSectionNames(path, names)) std::abort();
    for (size_t i = 0; i < names.size() && i < 4; ++i) {
        std::vector<std::string> lines;
        if (!platform::ReadProfileSection(path, names[i], lines)) std::abort();
        for (size_t j = 0; j < lines.size() && j < 4; ++j) {
            const std::string key = lines[j].substr(0, lines[j].find('='));
            std::string value;
            platform::ReadProfileString(path, names[i], key, value);
            (void)platform::ParseProfileInt(value);
        }
    }

    const std::string section = names.empty() ? "Setting" : names.front();
    const std::string key = "fuzz_key";
    const std::string value = "fuzz value";
    if (section.find_first_of("\r\n") != std::string::npos) return 0;
    if (!platform::WriteProfileString(path, section, &key, &value)) return 0;
    std::string readBack;
    if (!platform::ReadProfileString(path, section, key, readBack) || readBack != value) {
        std::abort();
    }
    return 0;
}
