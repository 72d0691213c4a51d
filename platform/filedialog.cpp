// GtkFileChooserDialog behind platform/filedialog.h, and its scripted twin. The checks that the
// callers' flags ask for (must exist, overwrite question) and the default extension are made
// here for both, so a scripted run takes the same road as a shown dialog.
#include "platform/filedialog.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "platform/glib_ptr.h"
#include "platform/ui.h"
#include "platform/ui_gtk.h"
#include "platform/ui_script.h"

namespace platform::ui {

namespace {

std::string WithDefaultExtension(const std::string& path, const std::string& extension) {
    if (extension.empty() || path.empty()) return path;
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name.find('.') != std::string::npos) return path;
    return path + "." + extension;
}

bool Exists(const std::string& path) {
    return g_file_test(path.c_str(), G_FILE_TEST_EXISTS) != FALSE;
}

bool IsFolder(const std::string& path) {
    return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) != FALSE;
}

// The folder of a proposed name when it exists (and is named: "new.txt" has none); empty
// otherwise.
std::string ProposedFolder(const FileDialogRequest& request) {
    if (request.proposedName.empty()) return {};
    glib::CharPtr folder(g_path_get_dirname(request.proposedName.c_str()));
    std::string text = folder.get();
    return text != "." && IsFolder(text) ? text : std::string();
}

// The folder the dialog shows, in which a typed name is taken: the initial folder, else the
// proposed name's, else the current folder, where the chooser starts without either.
std::string DialogFolder(const FileDialogRequest& request) {
    if (!request.initialFolder.empty()) return request.initialFolder;
    std::string folder = ProposedFolder(request);
    if (!folder.empty()) return folder;
    glib::CharPtr current(g_get_current_dir());
    return current.get();
}

// A name typed into the dialog as the path it stands for: taken in the dialog's folder, with
// "." and ".." resolved, as the chooser hands back what the user typed.
std::string TypedPath(const std::string& typed, const std::string& folder) {
    glib::CharPtr path(g_canonicalize_filename(typed.c_str(), folder.c_str()));
    return path.get();
}

const char* DialogTitle(const FileDialogRequest& request) {
    return request.save ? "Save As" : "Open";
}

std::string ReplaceQuestion(const std::string& path) {
    return path + " already exists.\nDo you want to replace it?";
}

bool AsksBeforeReplacing(const FileDialogRequest& request, const std::string& path) {
    return request.save && request.overwritePrompt && Exists(path);
}

// Why a chosen path is refused; empty when it is accepted.
std::string Refusal(const FileDialogRequest& request, const std::string& path) {
    if (request.fileMustExist && !Exists(path))
        return path + "\nFile not found.\nCheck the file name and try again.";
    if (request.pathMustExist) {
        gchar* folder = g_path_get_dirname(path.c_str());
        bool ok = g_file_test(folder, G_FILE_TEST_IS_DIR) != FALSE;
        g_free(folder);
        if (!ok) return path + "\nPath does not exist.\nCheck the path and try again.";
    }
    return {};
}

const char* KindWord(const FileDialogRequest& request) {
    return request.save ? "save" : "open";
}

bool ScriptedFileDialog(const FileDialogRequest& request, std::string& path) {
    const std::string folder = DialogFolder(request);
    std::string chosen;
    // Every pass takes the dialog's next answer line. A path that exists is put to the replace
    // question first, which takes the line after it; any answer but yes goes back to the
    // dialog, as the shown one does. The script's end (no further line) ends the loop.
    while (true) {
        ScriptAnswer answer = NextScriptAnswer();
        if (!answer.present || answer.answer != "ok" || answer.fields.empty() ||
            answer.fields[0].empty())
            break;
        std::string candidate =
            WithDefaultExtension(TypedPath(answer.fields[0], folder), request.defaultExtension);
        std::string refusal = Refusal(request, candidate);
        if (!refusal.empty()) {
            std::fprintf(stderr, "ui script: %s\n", refusal.c_str());
            break;
        }
        if (AsksBeforeReplacing(request, candidate) &&
            MessageBox(ReplaceQuestion(candidate), MB_YESNO | MB_ICONWARNING,
                       DialogTitle(request)) != IDYES)
            continue;
        chosen = candidate;
        break;
    }
    const bool ok = !chosen.empty();
    const std::string& initial =
        request.initialFolder.empty() ? request.proposedName : request.initialFolder;
    AppendTranscript({"filedialog", KindWord(request), initial, ok ? "ok" : "cancel", chosen});
    if (ok) path = chosen;
    return ok;
}

// A question or a notice over the dialog, modal to it; true for Yes.
bool AskOver(GtkWindow* dialog, const std::string& text, bool question) {
    GtkWidget* box = gtk_message_dialog_new(
        dialog, GTK_DIALOG_MODAL, question ? GTK_MESSAGE_WARNING : GTK_MESSAGE_ERROR,
        question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", detail::ValidUtf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(dialog));
    int response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return response == GTK_RESPONSE_YES;
}

struct DialogState {
    const FileDialogRequest* request;
    std::string chosen;
};

void OnResponse(GtkDialog* self, int response, gpointer data) {
    auto* state = static_cast<DialogState*>(data);
    GtkWindow* window = GTK_WINDOW(self);
    if (response != GTK_RESPONSE_ACCEPT) {
        detail::EndModal(window, IDCANCEL);
        return;
    }
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self));
    if (name == nullptr) return;  // nothing local chosen yet: the dialog stays
    std::string path = WithDefaultExtension(name, state->request->defaultExtension);
    g_free(name);
    std::string refusal = Refusal(*state->request, path);
    if (!refusal.empty()) {
        AskOver(window, refusal, false);
        return;
    }
    if (AsksBeforeReplacing(*state->request, path) && !AskOver(window, ReplaceQuestion(path), true))
        return;
    state->chosen = path;
    detail::EndModal(window, IDOK);
}

bool GtkFileDialog(const FileDialogRequest& request, std::string& path) {
    const char* title = DialogTitle(request);
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title, nullptr, request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        "_Cancel", GTK_RESPONSE_CANCEL, request.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT,
        nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    for (const auto& [description, patterns] : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, detail::ValidUtf8(description).c_str());
        size_t start = 0;
        while (start <= patterns.size()) {
            size_t end = patterns.find(';', start);
            if (end == std::string::npos) end = patterns.size();
            std::string pattern = patterns.substr(start, end - start);
            pattern.erase(0, pattern.find_first_not_of(' '));
            pattern.erase(pattern.find_last_not_of(' ') + 1);
            if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
            start = end + 1;
        }
        gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the reference
    }
    if (!request.initialFolder.empty()) {
        gtk_file_chooser_set_current_folder(chooser, request.initialFolder.c_str());
    } else if (!request.proposedName.empty()) {
        std::string folder = ProposedFolder(request);
        glib::CharPtr base(g_path_get_basename(request.proposedName.c_str()));
        if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        if (request.save)
            gtk_file_chooser_set_current_name(chooser, detail::ValidUtf8(base.get()).c_str());
        else
            gtk_file_chooser_set_filename(chooser, request.proposedName.c_str());
    }

    DialogState state{&request, {}};
    g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), &state);
    g_signal_connect(dialog, "delete-event",
                     G_CALLBACK(+[](GtkWidget* self, GdkEvent*, gpointer) -> gboolean {
                         detail::EndModal(GTK_WINDOW(self), IDCANCEL);
                         return TRUE;
                     }),
                     nullptr);
    const int width = 760;
    const int height = 520;
    gtk_window_set_default_size(GTK_WINDOW(dialog), width, height);
    gtk_widget_realize(dialog);
    detail::PlaceWindow(GTK_WINDOW(dialog), request.owner, width, height);
    int result = detail::RunModal(GTK_WINDOW(dialog));
    gtk_widget_destroy(dialog);
    if (result != IDOK) return false;
    path = state.chosen;
    return true;
}

}  // namespace

void SetInitialPlace(FileDialogRequest& request, const std::string& path, bool onlyExisting) {
    request.initialFolder.clear();
    request.proposedName.clear();
    if (path.empty() || (onlyExisting && !Exists(path))) return;
    if (IsFolder(path))
        request.initialFolder = path;
    else
        request.proposedName = path;
}

bool ShowFileDialog(const FileDialogRequest& request, std::string& path) {
    path.clear();
    if (ScriptActive()) return ScriptedFileDialog(request, path);
    bool ok = false;
    detail::RunOnUiThread([&] {
        if (!detail::EnsureGtk()) {
            std::fprintf(stderr, "%s: no display, the file dialog is cancelled\n",
                         KindWord(request));
            return;
        }
        ok = GtkFileDialog(request, path);
    });
    return ok;
}

}  // namespace platform::ui
