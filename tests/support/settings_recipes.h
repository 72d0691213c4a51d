// Test support: the shipped files through which another program changes a settings file beside
// the library (scripts/settings-lock, scripts/settings_lock.py), put where every user may read
// them, and a Python writer of one setting through the module, which the tests run as the
// library's writers are run. Header-only.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace shelftest {

inline std::string ShippedScript(const std::string& name) {
    return std::string(SHELF_SOURCE_DIR) + "/scripts/" + name;
}

// Copies both shipped files into `folder` (made when missing), where every user may read them,
// as a user copies them next to a program of theirs. False when one of them is missing.
inline bool PutShippedRecipes(const std::string& folder) {
    std::filesystem::create_directories(folder);
    if (::chmod(folder.c_str(), 0755) != 0) return false;
    for (const char* name : {"settings-lock", "settings_lock.py"}) {
        const std::string text = ReadBytes(ShippedScript(name));
        if (text.empty()) return false;
        const std::string copy = folder + "/" + name;
        WriteBytes(copy, text);
        if (::chmod(copy.c_str(), 0755) != 0) return false;
    }
    return true;
}

inline const char* PythonProgram() {
    return "/usr/bin/python3";
}

// argv 1: the folder of settings_lock.py; 2: the file; 3: the key; 4: its value. Sets key=value
// in the section "Setting" through settings_lock.change: the key's line where it has one, else a
// new line at the section's end. Just before the change it calls close(-1), which nothing before
// it calls, so that a tracer can tell the start-up from the change (tests/support/strace.h).
constexpr char kPythonSetSetting[] = R"(import os, re, sys
sys.path.insert(0, sys.argv[1])
import settings_lock
path, key, value = sys.argv[2:5]

def set_key(text):
    line = "%s=%s" % (key, value)
    old = re.compile(r"(?m)^%s=.*$" % re.escape(key))
    if old.search(text):
        return old.sub(lambda found: line, text, count=1)
    start = text.index("[Setting]")
    following = text.find("\n[", start)
    at = len(text) if following < 0 else following + 1
    return text[:at] + line + "\n" + text[at:]

try:
    os.close(-1)
except OSError:
    pass
settings_lock.change(path, set_key)
)";

// The argument list that sets key=value in `file` through the module in `recipes`. Every run
// makes the same calls, whatever the environment says (-I) and whether an earlier run left the
// module compiled beside it (-B: none writes it), so that a tracer can count them.
inline std::vector<std::string> PythonSetSetting(const std::string& recipes,
                                                 const std::string& file, const std::string& key,
                                                 const std::string& value) {
    return {PythonProgram(), "-I", "-B", "-c", kPythonSetSetting, recipes, file, key, value};
}

}  // namespace shelftest
