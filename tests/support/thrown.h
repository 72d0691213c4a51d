// Test support: the error an action throws, for checking its code, system error, location and
// details. Header-only.
#pragma once

#include <functional>

#include "foundation/errorhandler.h"

namespace shelftest {

// Runs the action and returns the VorlaneException it throws; one with code 0 when it throws
// none.
inline VorlaneException ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const VorlaneException& error) {
        return error;
    }
    return VorlaneException(0, 0, 0);
}

}  // namespace shelftest
