// The process's envelope key table follows custom.ini's "envelope_key_seed".
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/CustomIni.h"
#include "core/TessaryException.h"
#include "core/myCrypt.h"

namespace {

namespace fs = std::filesystem;

TEST(myCryptSeed, ProcessTableIsMadeFromTheSeedOfCustomIni) {
    const fs::path folder =
        fs::temp_directory_path() / ("shelfcore-seed-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::ofstream((folder / "custom.ini").string())
        << "[Custom]\nenvelope_key_seed=a deployment's own seed\n";
    SetCustomIniPath((folder / "custom.ini").string());

    const myCrypt::KeyTable& table = myCrypt::ProcessKeyTable();
    EXPECT_EQ(table, myCrypt::BuildKeyTable("a deployment's own seed"));
    EXPECT_NE(table, myCrypt::BuildKeyTable(myCrypt::DefaultKeySeed()));

    // Values sealed by the process open with that table and not with the built-in one.
    BinaryData envelope = myCrypt::encrypt(BinaryData("proxy password"), BinaryData());
    EXPECT_EQ(myCrypt::decrypt(envelope, BinaryData(), table), "proxy password");
    EXPECT_EQ(myCrypt::decrypt(envelope, BinaryData()), "proxy password");
    const myCrypt::KeyTable builtIn = myCrypt::BuildKeyTable(myCrypt::DefaultKeySeed());
    try {
        myCrypt::decrypt(envelope, BinaryData(), builtIn);
        ADD_FAILURE() << "opened with the built-in table";
    } catch (const TessaryException& error) {
        EXPECT_EQ(error.code, 0xE1060020u);
    } catch (const VorlaneException& error) {
        ADD_FAILURE() << error.what();
    } catch (const std::exception&) {
        // AES padding refused by the cipher library
    }

    // The table is kept: a later change of the file does not change it.
    std::ofstream((folder / "custom.ini").string()) << "[Custom]\nenvelope_key_seed=other\n";
    EXPECT_EQ(myCrypt::ProcessKeyTable(), myCrypt::BuildKeyTable("a deployment's own seed"));
    fs::remove_all(folder);
}

}  // namespace
