// The open and save dialogs of the user-interface layer: GtkFileChooserDialog, modal on the
// calling thread (through the layer's thread, see platform/ui.h) and transient for its owner,
// or answered from the script (platform/ui_script.h). The wide-text rules of the callers'
// dialogs (initial place, filter list, buffer size) are the foundation library's.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::ui {

struct FileDialogRequest {
    bool save = false;
    uint64_t owner = 0;         // X11 window id; 0 = none
    std::string initialFolder;  // UTF-8: the folder the dialog opens in (may be empty)
    std::string proposedName;   // UTF-8: a path or name proposed as the file (may be empty)
    // (description, patterns separated by ";") in UTF-8, in order; the first is selected.
    std::vector<std::pair<std::string, std::string>> filters;
    std::string defaultExtension;  // UTF-8 without the dot; empty: none
    bool overwritePrompt = false;  // save: ask before an existing file is chosen
    bool fileMustExist = false;    // only an existing file is accepted
    bool pathMustExist = false;    // only a file in an existing folder is accepted
};

// Puts the dialog's initial place: an existing folder (UTF-8 path, tested as it is) is where the
// dialog opens, anything else is proposed as the file name; with `onlyExisting` a path that
// does not exist is not used at all.
void SetInitialPlace(FileDialogRequest& request, const std::string& path, bool onlyExisting);

// Shows the dialog; true with the chosen path (UTF-8; the default extension added to a name
// without one) when the user confirms, false when they cancel or nothing can be shown. A save
// with `overwritePrompt` asks before it takes an existing file ("PATH already exists.\nDo you
// want to replace it?", Yes and No); No goes back to the dialog.
//
// Script answer: "ok<TAB>path" (the path as typed into the dialog: a name or relative path is
// taken in the dialog's folder, as the dialog takes it) or "cancel"; a missing answer, or a
// path that the must-exist rules refuse, counts as cancel. The replace question is a message
// box of the script (platform/ui.h): it takes the next line and writes its own record before
// the dialog's; after an answer other than yes the line after it answers the dialog again.
// Transcript record:
//   filedialog <open|save> <initial folder or proposed name, as used> <answer> <chosen path>
// Without a display (and without a script) the dialog is cancelled.
bool ShowFileDialog(const FileDialogRequest& request, std::string& path);

}  // namespace platform::ui
