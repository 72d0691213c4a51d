// Shows the foundation library at work: error texts in the user's language, the cancel marker,
// and the conversion between the ANSI code page and UTF-8.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/binary_data.h"
#include "foundation/errorhandler.h"
#include "foundation/util_string.h"

namespace {

// Language pairs the title printed for a language with the locale name that is put into LC_ALL
// before that language's error text is read.
struct Language {
    const char* title;
    const char* locale;
};

// The text of an error the way a host program receives it.
std::string ErrorText(const VorlaneException& error) {
    return error.what();
}

// Prints one error once per language, setting LC_ALL before each what() call so the text is
// produced again under that locale; LC_ALL is left at the last entry, fr_FR.UTF-8, until main
// restores it.
void ShowErrorInLanguages(const char* heading, const VorlaneException& error) {
    static const Language languages[] = {
        {"Japanese", "ja_JP.UTF-8"},
        {"English", "en_US.UTF-8"},
        {"French", "fr_FR.UTF-8"},
    };
    std::printf("== %s\n", heading);
    for (const Language& language : languages) {
        // The user's language is read from the environment on every lookup.
        setenv("LC_ALL", language.locale, 1);
        std::printf("-- %s (LC_ALL=%s)\n%s\n", language.title, language.locale,
                    ErrorText(error).c_str());
    }
}

// Runs raise and returns the VorlaneException it throws; other exception types pass through, and
// if raise returns normally, VorlaneException(0, 0, 0) is returned instead.
VorlaneException CaughtError(void (*raise)()) {
    try {
        raise();
    } catch (const VorlaneException& error) {
        return error;
    }
    return VorlaneException(0, 0, 0);
}

}  // namespace

int main() {
    // LC_ALL is saved before any language loop overwrites it; an unset variable and an empty one
    // are both saved as empty text, and both end unset.
    std::string savedLocale = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";

    ShowErrorInLanguages("A server that answers 503", CaughtError([] {
                             VorlaneException error =
                                 VorlaneLib::MakeError(0, 0xE1010401, 0, "socket.cpp", 812);
                             // The status 503 is attached twice: once as a named value and once as
                             // an additional-info line with the prefix "HTTP: ".
                             error.SetValue(L"HTTP_STATUS_CODE", L"503");
                             error.PushAddInfo(VorlaneError::AddInfo(L"HTTP: ", L"503"));
                             throw error;
                         }));

    ShowErrorInLanguages("A damaged zip archive", CaughtError([] {
                             VorlaneLib::ThrowError(
                                 0xE1080007, 0, "ZipUtil.cpp", 140,
                                 {VorlaneError::AddInfo(
                                     L"", VorlaneLib::QuotedPathInfo(L"/tmp/My Notes/notes.zip"))});
                         }));

    ShowErrorInLanguages("A file that cannot be opened (system error 2)", CaughtError([] {
                             VorlaneLib::ThrowError(
                                 VorlaneCode::SystemCall, 2, "winfile.cpp", 57,
                                 {VorlaneError::AddInfo(L"", L"/tmp/missing.dat")});
                         }));

    std::printf("== A cancel\n");
    VorlaneException cancel =
        VorlaneLib::MakeError(VorlaneKindCancel, VorlaneCode::Cancel, 0, "socket.cpp", 650);
    // The cancel's text is read once, and that same string is both printed and passed to
    // IsCancelText.
    std::string cancelText = cancel.what();
    std::printf("%s\nrecognised as a cancel: %s\n\n", cancelText.c_str(),
                VorlaneLib::IsCancelText(cancelText) ? "yes" : "no");

    std::printf("== Code pages\n");
    // SHELF_ACP is set before the conversions and unset after them, so code page 0 and the ANSI
    // side below work as code page 932, as the printed labels state.
    setenv("SHELF_ACP", "932", 1);
    std::string ansi = Util::ToNarrowString(L"日本語のテキスト", 0);
    BinaryData utf8 = Util::AnsiToUtf8(ansi);
    std::printf("code page 932 bytes: %s\n",
                Util::BytesToHex(ansi.data(), static_cast<uint32_t>(ansi.size()), true).c_str());
    std::printf("as UTF-8:            %s (%s)\n", utf8.ToHexString(true).c_str(),
                utf8.ToString().c_str());
    std::printf("back to 932 equal:   %s\n", Util::Utf8ToAnsi(utf8) == ansi ? "yes" : "no");
    std::printf("Base64 of the UTF-8: %s", Util::Base64Encode(utf8, true).c_str());
    unsetenv("SHELF_ACP");

    // Only the empty saved value is unset; any other value is written back with overwrite on.
    if (savedLocale.empty()) {
        unsetenv("LC_ALL");
    } else {
        setenv("LC_ALL", savedLocale.c_str(), 1);
    }
    return 0;
}
