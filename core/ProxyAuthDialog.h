// The proxy credentials dialog: asked when a proxy answers 407. The caller fills the user id and
// the password before DoModal and reads both after it ended with IDOK.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui.h"

class CProxyAuthDialog {
public:
    // The dialog has no owner window unless one is given (an X11 window id).
    explicit CProxyAuthDialog(uint64_t parentWindow = 0) : m_parent(parentWindow) {}

    // Shows the dialog modally with its texts in the user's language and the two members in
    // its fields (an empty member leaves its field empty). OK copies both fields whole into the
    // members and returns IDOK; Cancel, Escape or closing the window return IDCANCEL and leave
    // the members as they were.
    int DoModal();

    // Text of the caller's ANSI code page.
    std::string m_userId;
    std::string m_password;

private:
    uint64_t m_parent;
};
