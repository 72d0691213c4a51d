// Runs the library's start-up for the program's own file, as shelfcore runs it for its file,
// and prints what it built, one "name=value" line each. Copied into a deployment tree
// (BASE/app/lib/) by the tests, it finds its data there.

#include <cstdio>
#include <string>

#include "core/AppData.h"

namespace {

void print(const char* name, const std::string& value) {
    std::printf("%s=%s\n", name, value.c_str());
}

}  // namespace

int main() {
    bool ready = AppData::startup(nullptr);
    print("ready", ready ? "1" : "0");
    std::string error = AppData::startupError();
    for (char& c : error) {
        if (c == '\n') {
            c = '|';
        }
    }
    print("error", error);
    if (!ready) {
        return 0;
    }
    AppData& app = AppData::instance();
    print("appName", app.getAppName());
    print("windowClass", app.getWindowClassName());
    print("mutex", app.getMutexName());
    print("libraryId", app.identity.libraryId);
    print("accessCode", app.identity.accessCode);
    print("ldf", app.ldf);
    print("contents", std::to_string(app.tables.contents.size()));
    print("labels", std::to_string(app.tables.labels.size()));
    print("libraryPath", app.db.libraryPath);
    print("configIni", app.settings.path);
    return 0;
}
