#include "core/AppData.h"

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/CustomIni.h"
#include "core/myUtil.h"
#include "foundation/util_string.h"
#include "platform/locale.h"

namespace {

struct StartupState {
    std::mutex run;   // one start-up at a time
    std::mutex lock;  // the fields below
    bool ready = false;
    bool started = false;
    std::string error;
    const void* module = nullptr;
    const void* uploadModule = nullptr;
};

StartupState& Startup() {
    static StartupState* state = new StartupState();  // outlives every other static
    return *state;
}

// One run of the start-up sequence; the text of its error, empty when it completed.
std::string Attempt(const void* module) noexcept {
    try {
        AppData::init(module);
        return std::string();
    } catch (const std::exception& e) {
        try {
            std::string error = e.what();
            return error.empty() ? std::string("start-up failed") : error;
        } catch (...) {
        }
    } catch (...) {
    }
    return "start-up failed with an error of unknown type";
}

}  // namespace

AppData::AppData() = default;

AppData::~AppData() = default;

AppData& AppData::instance() {
    // Created once, even when two threads ask at the same moment; never destroyed, so that
    // the database connections stay open until the process ends.
    static AppData* object = new AppData();
    return *object;
}

void AppData::setUpNames(const void* module) {
    SetCustomIniModule(module);
    appName = ReadCustomString("app_name", kDefaultAppName);
    customName = Util::Trim(ReadCustomName(), ' ');
    helpUrl = ReadHelpUrl();
    ownerId = ReadOwnerId();
    defaultTimeout = ReadCustomInt("timeout", 30);
    defaultRetryWait = ReadCustomInt("retry_wait", 3);
    defaultRetryCount = ReadCustomInt("retry_count", 0);
    windowClassName = kWindowClassPrefix + customName;
    mutexName = kMutexPrefix + customName;
}

void AppData::run(const void* module) {
    // 1. Names.
    setUpNames(module);
    // 2. The user's locale.
    userLocale = platform::UserDefaultLCID();
    // 3. Settings from config.ini, with the defaults of custom.ini. The data folders first: one
    // that this user may not write stops the load here, named, rather than at a database.
    makeDataFolders(module);
    settings.path = getPath(DataPath::ConfigIni, module);
    AppSettings::Defaults defaults;
    defaults.timeout = defaultTimeout;
    defaults.retryWait = defaultRetryWait;
    defaults.retryCount = defaultRetryCount;
    settings.load(defaults);
    // 4. The library database and its schema.
    db.openLibraryDB(getPath(DataPath::LibraryDb, module));
    db.createTables();
    // 5. The configuration database and its values.
    db.openConfigDB(getPath(DataPath::ConfigDb, module));
    db.readConfigValue(ldf, "ldf");
    db.readConfigValue(lsd, "lsd");
    db.readConfigValue(lqd, "lqd");
    db.readConfigValue(lvcd, "lvcd");
    // 6. The identity database and the user's identity.
    db.openIdentityDB(getPath(DataPath::IdentityDb, module));
    db.loadIdentity(identity);
    // 7. Every library table.
    db.loadAll(tables);
}

void AppData::init(const void* module) {
    instance().run(module);
}

bool AppData::startup(const void* module) noexcept {
    StartupState& state = Startup();
    try {
        std::lock_guard<std::mutex> running(state.run);
        {
            std::lock_guard<std::mutex> guard(state.lock);
            if (state.ready) {
                return true;
            }
            state.started = true;
            state.module = module;
        }
        std::string error = Attempt(module);
        std::lock_guard<std::mutex> guard(state.lock);
        state.ready = error.empty();
        state.error = std::move(error);
    } catch (...) {
        // Only a lock or a copy of the text can fail here; report it as such.
        std::lock_guard<std::mutex> guard(state.lock);
        if (state.error.empty()) {
            state.error = "start-up could not run";
        }
    }
    return ready();
}

bool AppData::retryStartup() noexcept {
    const void* module = nullptr;
    {
        StartupState& state = Startup();
        std::lock_guard<std::mutex> guard(state.lock);
        if (state.ready) {
            return true;
        }
        if (!state.started) {
            return false;
        }
        module = state.module;
    }
    return startup(module);
}

bool AppData::ready() {
    StartupState& state = Startup();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.ready;
}

std::string AppData::startupError() {
    StartupState& state = Startup();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.error;
}

void AppData::setUploadModule(const void* module) {
    StartupState& state = Startup();
    std::lock_guard<std::mutex> guard(state.lock);
    state.uploadModule = module;
}

const void* AppData::uploadModule() {
    StartupState& state = Startup();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.uploadModule;
}

int LibraryContent::getPdfViewerType() const {
    const int forced = ReadCustomInt("pdf_viewer_type", 0);
    if (forced == 1 || forced == 2) {
        return forced;
    }
    if (viewer_type.size() == 4) {
        if (viewer_type[0] == '1') {
            return 1;
        }
        if (viewer_type[0] == '2') {
            return 2;
        }
    }
    return AppData::instance().settings.getPdfViewerType() == 2 ? 2 : 1;
}
