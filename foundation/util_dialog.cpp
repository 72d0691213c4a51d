// File dialogs: the callers' wide texts (initial place, filter list, flags) turned into a
// request of the user-interface layer, and its answer back into wide text.
#include "foundation/util_dialog.h"

#include <algorithm>

#include "foundation/util_string.h"
#include "platform/filedialog.h"

namespace {

constexpr uint32_t kUtf8 = 65001;
constexpr size_t kFileBuffer = 4096;  // wide characters of the dialog's file buffer

std::string Utf8(const std::wstring& text) {
    return Util::ToNarrowString(text, kUtf8);
}

// The pairs of a filter list: texts ended by a zero, the list by a further zero.
std::vector<std::pair<std::string, std::string>> FilterPairs(const wchar_t* filter) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (filter == nullptr) return pairs;
    const wchar_t* at = filter;
    while (*at != L'\0') {
        std::wstring description = at;
        at += description.size() + 1;
        if (*at == L'\0') break;  // a description without patterns ends the list
        std::wstring patterns = at;
        at += patterns.size() + 1;
        pairs.emplace_back(Utf8(description), Utf8(patterns));
    }
    return pairs;
}

}  // namespace

namespace Util {

std::wstring ShowFileDialog(HWND owner, const std::wstring& path, const wchar_t* filter,
                            const wchar_t* defaultExtension, uint32_t flags, int kind) {
    if (kind != kFileDialogOpen && kind != kFileDialogSave) return {};
    platform::ui::FileDialogRequest request;
    request.save = kind == kFileDialogSave;
    request.owner = owner;
    std::wstring initial = path.substr(0, std::min(path.find(L'\0'), kFileBuffer - 1));
    // The wide path is tested as it is: the ANSI code page may have no room for its characters.
    platform::ui::SetInitialPlace(request, Utf8(initial), !request.save);
    request.filters = FilterPairs(filter);
    if (defaultExtension != nullptr) request.defaultExtension = Utf8(defaultExtension);
    request.overwritePrompt = (flags & OFN_OVERWRITEPROMPT) != 0;
    request.fileMustExist = (flags & OFN_FILEMUSTEXIST) != 0;
    request.pathMustExist = (flags & OFN_PATHMUSTEXIST) != 0;

    std::string chosen;
    if (!platform::ui::ShowFileDialog(request, chosen)) return {};
    std::wstring result = ToWideString(chosen, kUtf8);
    if (result.size() >= kFileBuffer) return {};
    return result;
}

std::wstring ShowOpenFileDialog(HWND owner, const std::wstring& path, const wchar_t* filter,
                                const wchar_t* defaultExtension, uint32_t flags) {
    return ShowFileDialog(owner, path, filter, defaultExtension, flags, kFileDialogOpen);
}

std::wstring ShowSaveFileDialog(HWND owner, const std::wstring& path, const wchar_t* filter,
                                const wchar_t* defaultExtension, uint32_t flags) {
    return ShowFileDialog(owner, path, filter, defaultExtension, flags, kFileDialogSave);
}

}  // namespace Util
