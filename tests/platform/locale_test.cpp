// The user's locale id from LC_ALL, LC_MESSAGES and LANG, read on every call.
#include "platform/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/env.h"

namespace {

// Each test starts with none of the three variables set and leaves them as it found them.
class LocaleTest : public ::testing::Test {
private:
    // std::nullopt means the variable is removed, not set to an empty string; the precedence cases
    // below treat those two differently.
    shelftest::ScopedEnv lcAll_{"LC_ALL", std::nullopt};
    shelftest::ScopedEnv lcMessages_{"LC_MESSAGES", std::nullopt};
    shelftest::ScopedEnv lang_{"LANG", std::nullopt};
};

// The part after '.' and after '@' is dropped, and the territory must match exactly: "fr_CAX" gets
// the plain "fr" id 1036, not fr_CA's 3084. Unknown languages, C, POSIX, empty and null names all
// give 1033.
TEST_F(LocaleTest, NamesToIds) {
    struct Case {
        const char* name;
        uint32_t id;
    } cases[] = {
        {"ja_JP.UTF-8", 1041}, {"ja", 1041},          {"ja_JP.eucJP", 1041}, {"fr_FR.UTF-8", 1036},
        {"fr_BE.UTF-8", 2060}, {"fr_CA", 3084},       {"fr_CH.UTF-8", 4108}, {"fr_LU@euro", 5132},
        {"fr", 1036},          {"fr_CAX", 1036},      {"fr_MC.UTF-8", 1036}, {"en_GB.UTF-8", 2057},
        {"en_GB", 2057},       {"en_US.UTF-8", 1033}, {"en_GBR", 1033},      {"de_DE.UTF-8", 1033},
        {"C", 1033},           {"POSIX", 1033},       {"C.UTF-8", 1033},     {"", 1033},
        {nullptr, 1033},
    };
    for (const Case& c : cases) {
        // The streamed name shows which case failed; a null name is printed as "(null)" because a
        // null char pointer cannot be streamed.
        EXPECT_EQ(platform::LocaleIdForName(c.name), c.id) << (c.name ? c.name : "(null)");
    }
}

// The first non-empty variable wins. An empty LC_ALL passes on to LC_MESSAGES (2060 for fr_BE),
// but a set "C" stops the search and gives 1033 despite LANG.
TEST_F(LocaleTest, VariablesInOrderOfPrecedence) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        uint32_t id;
    } cases[] = {
        {nullptr, nullptr, nullptr, 1033},
        {nullptr, nullptr, "ja_JP.UTF-8", 1041},
        {nullptr, "fr_CA.UTF-8", "ja_JP.UTF-8", 3084},
        {"en_GB.UTF-8", "fr_CA.UTF-8", "ja_JP.UTF-8", 2057},
        {"", "fr_BE.UTF-8", "ja_JP.UTF-8", 2060},
        {"", "", "ja_JP.UTF-8", 1041},
        {"C", nullptr, "ja_JP.UTF-8", 1033},
    };
    for (const Case& c : cases) {
        const char* values[] = {c.lcAll, c.lcMessages, c.lang};
        const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
        // Every case sets or removes all three variables, so nothing carries over from the
        // previous case.
        for (int i = 0; i < 3; ++i) {
            if (values[i]) {
                setenv(names[i], values[i], 1);
            } else {
                unsetenv(names[i]);
            }
        }
        EXPECT_EQ(platform::UserDefaultLCID(), c.id)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

}  // namespace
