// The file-open and file-save dialogs in wide text (shown by platform/filedialog.h): the chosen
// path, or an empty text when the user cancels or nothing can be shown. Never throws.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/util_window_find.h"

namespace Util {

// Flags honoured by the dialogs.
constexpr uint32_t OFN_OVERWRITEPROMPT = 0x00000002;  // save: ask before replacing a file
constexpr uint32_t OFN_PATHMUSTEXIST = 0x00000800;    // only names in existing folders
constexpr uint32_t OFN_FILEMUSTEXIST = 0x00001000;    // only existing files
// Accepted and ignored: OFN_READONLY (0x1), OFN_HIDEREADONLY (0x4), OFN_NOCHANGEDIR (0x8),
// OFN_SHOWHELP (0x10), OFN_ENABLEHOOK (0x20), OFN_ENABLETEMPLATE (0x40), OFN_NOVALIDATE (0x100),
// OFN_ALLOWMULTISELECT (0x200), OFN_EXTENSIONDIFFERENT (0x400), OFN_CREATEPROMPT (0x2000),
// OFN_SHAREAWARE (0x4000), OFN_NOREADONLYRETURN (0x8000), OFN_NOTESTFILECREATE (0x10000),
// OFN_NONETWORKBUTTON (0x20000), OFN_EXPLORER (0x80000), OFN_NODEREFERENCELINKS (0x100000),
// OFN_LONGNAMES (0x200000), OFN_ENABLESIZING (0x800000), OFN_DONTADDTORECENT (0x2000000),
// OFN_FORCESHOWHIDDEN (0x10000000) and any other bit.

constexpr int kFileDialogOpen = 1;
constexpr int kFileDialogSave = 2;

// Shows the dialog of `kind` (1 open, 2 save; any other kind shows nothing and gives an empty
// text), modal and transient for `owner`. The initial path is used by the open dialog only
// when it exists, by the save dialog always: an existing folder is where the dialog opens,
// anything else is proposed as the file name. `filter` is a list of (description, patterns)
// pairs, each text ended by a zero character and the list by a further zero (patterns
// separated by ";"; null: no filter). `defaultExtension` (without the dot; null: none) is
// added to a chosen name without an extension. A chosen path of 4,096 or more characters
// does not fit the dialog's buffer and gives an empty text.
std::wstring ShowFileDialog(HWND owner, const std::wstring& path, const wchar_t* filter,
                            const wchar_t* defaultExtension, uint32_t flags, int kind);
std::wstring ShowOpenFileDialog(HWND owner, const std::wstring& path, const wchar_t* filter,
                                const wchar_t* defaultExtension, uint32_t flags);
std::wstring ShowSaveFileDialog(HWND owner, const std::wstring& path, const wchar_t* filter,
                                const wchar_t* defaultExtension, uint32_t flags);

}  // namespace Util
