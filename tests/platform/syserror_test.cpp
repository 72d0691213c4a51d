// The thread's error number, system error texts and the module message tables.
#include "platform/syserror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

TEST(SysError, LastErrorIsPerThread) {
    platform::SetLastError(EACCES);
    EXPECT_EQ(platform::LastError(), EACCES);
    int seen = -1;
    // The other thread sets its own value; the main thread's EACCES must still be there after the
    // join.
    std::thread other([&] {
        platform::SetLastError(ENOENT);
        seen = platform::LastError();
    });
    other.join();
    EXPECT_EQ(seen, ENOENT);
    EXPECT_EQ(platform::LastError(), EACCES);
}

TEST(SysError, SystemTexts) {
    struct Case {
        int32_t number;
        std::string text;
    } cases[] = {
        {ENOENT, "No such file or directory\n"},
        {EINVAL, "Invalid argument\n"},
        {EACCES, "Permission denied\n"},
        {0, "Success\n"},
        {-1, ""},
        {100000, ""},
        {static_cast<int32_t>(0x80070005), ""},
    };
    // Known numbers give their text ending in a newline; negative, overly large and high-bit
    // values give an empty string rather than a generic message.
    for (const Case& c : cases) EXPECT_EQ(platform::SystemErrorText(c.number), c.text) << c.number;
}

std::string FirstModule(uint32_t number) {
    return number == 1 ? "first one\n" : "";
}
std::string SecondModule(uint32_t number) {
    return "second " + std::to_string(number);
}

TEST(SysError, ModuleTables) {
    // The addresses of two distinct static objects serve as module keys; only the addresses
    // matter, never the values.
    static const char first = 0;
    static const char second = 0;
    // A null module means the system's own texts, which are available with nothing registered.
    EXPECT_EQ(platform::ModuleErrorText(nullptr, ENOENT), "No such file or directory\n");
    EXPECT_EQ(platform::ModuleErrorText(&first, 1), "");
    platform::RegisterModuleMessages(&first, &FirstModule);
    platform::RegisterModuleMessages(&second, &SecondModule);
    platform::RegisterModuleMessages(nullptr, &SecondModule);  // the system's table stays
    EXPECT_EQ(platform::ModuleErrorText(&first, 1), "first one\n");
    EXPECT_EQ(platform::ModuleErrorText(&first, 2), "");
    EXPECT_EQ(platform::ModuleErrorText(&second, 7), "second 7");
    // The system table still answers after the attempt to register over it, and 7 gives E2BIG's
    // text.
    EXPECT_EQ(platform::ModuleErrorText(nullptr, 7), "Argument list too long\n");
    // Registering a null function removes the module's table, and the other module's table is left
    // as it was.
    platform::RegisterModuleMessages(&first, nullptr);
    EXPECT_EQ(platform::ModuleErrorText(&first, 1), "");
    EXPECT_EQ(platform::ModuleErrorText(&second, 3), "second 3");
}

}  // namespace
