/*
 * Shows the proxy credentials dialog with its texts in the user's language, converting the ANSI
 * members to UTF-8 for the fields and back after OK.
 */
#include "core/ProxyAuthDialog.h"

#include "core/DialogText.h"
#include "core/TessaryMessages.h"
#include "platform/ui_dialog.h"

int CProxyAuthDialog::DoModal() {
    platform::ui::CredentialsTexts texts;
    texts.caption = getMessageString(11014);
    texts.ok = getMessageString(12039);
    texts.cancel = getMessageString(12040);
    texts.message = getMessageString(10062);
    texts.userIdLabel = getMessageString(12019);
    texts.passwordLabel = getMessageString(12020);

    std::string userId = DialogText::AnsiToUtf8(m_userId);
    std::string password = DialogText::AnsiToUtf8(m_password);
    int result = platform::ui::CredentialsDialog(texts, userId, password, m_parent);
    // Only OK writes the fields back; any other result leaves the caller's values in the members.
    if (result == platform::ui::IDOK) {
        m_userId = DialogText::Utf8ToAnsi(userId);
        m_password = DialogText::Utf8ToAnsi(password);
    }
    return result;
}
