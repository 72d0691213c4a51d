// The library's application object: what runs when the host program loads shelfcore.

#include "core/AppData.h"

namespace {

class CWinAppDll {
public:
    // Builds the application data for this library's own file; an error is kept for the
    // exported functions to report, never thrown into the host's load call.
    bool InitInstance(const void* instance) {
        AppData::startup(instance);
        AppData::setUploadModule(instance);
        return true;
    }
};

// Runs once the library's other static objects are built: the build links the core, the
// foundation and the platform code ahead of this file, so their initialisers come first.
__attribute__((constructor)) void shelfcoreLoaded() {
    static CWinAppDll theApp;
    theApp.InitInstance(reinterpret_cast<const void*>(&shelfcoreLoaded));
}

}  // namespace
