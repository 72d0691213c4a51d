// GtkFileChooserDialog behind platform/filedialog.h, and its scripted twin. The checks that the
// callers' flags ask for (must exist, overwrite question) and the default extension are made
// here for both, so a scripted run takes the same road as a shown dialog.
#include "platform/filedialog.h"

#include <gtk/gtk.h>

#include <cstdio>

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
    ScriptAnswer answer = NextScriptAnswer();
    bool ok = answer.present && answer.answer == "ok" && !answer.fields.empty() &&
              !answer.fields[0].empty();
    std::string chosen;
    if (ok) {
        chosen = WithDefaultExtension(answer.fields[0], request.defaultExtension);
        std::string refusal = Refusal(request, chosen);
        if (!refusal.empty()) {
            std::fprintf(stderr, "ui script: %s\n", refusal.c_str());
            ok = false;
            chosen.clear();
        }
    }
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
    if (state->request->save && state->request->overwritePrompt && Exists(path) &&
        !AskOver(window, path + " already exists.\nDo you want to replace it?", true))
        return;
    state->chosen = path;
    detail::EndModal(window, IDOK);
}

bool GtkFileDialog(const FileDialogRequest& request, std::string& path) {
    const char* title = request.save ? "Save As" : "Open";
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
        gchar* folder = g_path_get_dirname(request.proposedName.c_str());
        gchar* base = g_path_get_basename(request.proposedName.c_str());
        if (g_file_test(folder, G_FILE_TEST_IS_DIR) && std::string(folder) != ".")
            gtk_file_chooser_set_current_folder(chooser, folder);
        if (request.save)
            gtk_file_chooser_set_current_name(chooser, detail::ValidUtf8(base).c_str());
        else
            gtk_file_chooser_set_filename(chooser, request.proposedName.c_str());
        g_free(folder);
        g_free(base);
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
