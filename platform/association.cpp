// Document associations through GIO.
#include "platform/association.h"

#include <gio/gio.h>

#include <cerrno>
#include <memory>

#include "platform/glib_ptr.h"
#include "platform/paths.h"

namespace platform {

namespace {

template <typename T>
using GObjectPtr = glib::ObjectPtr<T>;
using GCharPtr = glib::CharPtr;

}  // namespace

// Converts the document to a file system path, asks GIO for its content type, takes that type's
// default application and resolves the application's executable through PATH before converting the
// result back.
bool FindAssociatedProgram(const std::string& document, std::string& program) {
    std::string fsPath;
    if (!ToFileSystemPath(document, fsPath)) return false;
    GObjectPtr<GFile> file(g_file_new_for_path(fsPath.c_str()));
    // A missing or unreadable document yields no info here, so it ends in the ENOENT branch below.
    GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                 G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    const char* type = info ? g_file_info_get_content_type(info.get()) : nullptr;
    if (type == nullptr) {
        errno = ENOENT;
        return false;
    }
    // FALSE accepts applications that do not take URIs.
    GObjectPtr<GAppInfo> application(g_app_info_get_default_for_type(type, FALSE));
    const char* executable = application ? g_app_info_get_executable(application.get()) : nullptr;
    GCharPtr found(executable != nullptr ? g_find_program_in_path(executable) : nullptr);
    if (!found) {
        errno = ENOENT;
        return false;
    }
    // A failed conversion back returns its own false.
    return FromFileSystemPath(found.get(), program);
}

}  // namespace platform
