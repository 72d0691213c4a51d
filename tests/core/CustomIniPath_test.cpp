// Where custom.ini is looked for: beside the module that carries the core.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/CustomIni.h"

namespace {

namespace fs = std::filesystem;

// With no module set the module is the running program: custom.ini lies beside it.
TEST(CustomIniPath, LiesBesideTheModuleAndIsKept) {
    SetCustomIniModule(nullptr);
    const fs::path program = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(CustomIniPath(), (program.parent_path() / "custom.ini").string());
    // The path is computed once: a module set afterwards does not move it.
    static int insideThisProgram = 0;
    SetCustomIniModule(&insideThisProgram);
    EXPECT_EQ(CustomIniPath(), (program.parent_path() / "custom.ini").string());
}

}  // namespace
