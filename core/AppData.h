// The core's one process-wide object: shelfcore's names, its settings, its identity, the
// connections to its three databases and the whole library loaded into memory. It is built by
// the library's start-up and lives until the process ends.
#pragma once

#include <cstdint>
#include <string>

#include "core/AppSettings.h"
#include "core/SQLiteLib.h"

class AppData {
public:
    static constexpr const char* kDefaultAppName = "Tessary Desktop";
    static constexpr const char* kWindowClassPrefix = "PelmoxClass";
    static constexpr const char* kMutexPrefix = "0A1A64EC-1011-414b-91C7-FF6938CA8629";

    AppData();
    virtual ~AppData();
    AppData(const AppData&) = delete;
    AppData& operator=(const AppData&) = delete;

    // The object, created on first use (binding SQLite for its three connections) and never
    // destroyed. Throws when the creation fails; the next access tries again.
    static AppData& instance();

    // The start-up sequence, for shelfcore's module (any address inside it; null = the
    // program): names from custom.ini, the locale, config.ini, the library database and its
    // schema, the configuration and identity databases, the library tables in memory. Throws
    // the first error; later steps do not run.
    static void init(const void* module);

    // The library's start-up: runs `init` and lets nothing escape. An error is kept as its full
    // text (startupError) and the process goes on. Returns true when start-up completed; once
    // it has, later calls do nothing.
    static bool startup(const void* module) noexcept;
    // A start-up that failed (a database another program held locked for a moment, a file
    // fixed since) runs again for the module that `startup` was given; the exported functions
    // call this once per call while start-up has not completed. True when it has completed.
    static bool retryStartup() noexcept;
    // True once start-up completed without an error.
    static bool ready();
    // The full text of the error that stopped start-up; empty when there was none.
    static std::string startupError();

    // shelfcore's module as the annotation upload sees it (set after `init` returned).
    static void setUploadModule(const void* module);
    static const void* uploadModule();

    std::string getAppName() const { return appName; }
    std::string getCustomName() const { return customName; }
    std::string getHelpUrl() const { return helpUrl; }
    std::string getWindowClassName() const { return windowClassName; }
    std::string getMutexName() const { return mutexName; }

    // Names (custom.ini).
    std::string appName;
    std::string customName;
    std::string helpUrl;
    int ownerId = 1;
    std::string windowClassName;
    std::string mutexName;
    // Defaults of config.ini's time-out and retries (custom.ini).
    int defaultTimeout = 30;
    int defaultRetryWait = 3;
    int defaultRetryCount = 0;

    LibraryTables tables;
    CSQLiteApi db;
    AppSettings settings;  // the config.ini path and the settings block
    LibraryIdentity identity;
    // Values of the configuration database, at most 1,023 bytes each.
    std::string lsd;
    std::string lqd;
    std::string lvcd;
    std::string ldf;
    // The text after "Tessary/" in the download header; nothing sets it.
    std::string versionText;
    uint32_t userLocale = 0;

private:
    void setUpNames(const void* module);
    void run(const void* module);
};
