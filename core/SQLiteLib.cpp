// One SQLite connection over the SQLite library bound at run time (CSQLiteLib), its result
// tables and the error texts of SQLite's result codes. The manager of the three database files
// and the records in memory live in LibrarySchema.cpp, LibraryRecords.cpp and LibraryRows.cpp.

#include "core/SQLiteLib.h"

#include <exception>
#include <string>
#include <utility>

#include "core/SQLiteText.h"
#include "core/TessaryException.h"
#include "foundation/errorhandler.h"

namespace {

constexpr const wchar_t* kSourceName = L"SQLiteLib.cpp";

// Lines of the throw sites: fixed numbers that logs and callers match, not this file's lines.
constexpr int kLineLoad = 18;
constexpr int kLineFirstEntry = 22;  // open; exec, get_table, ... follow one line each
constexpr int kLineOpen = 41;
constexpr int kLineExec = 65;
constexpr int kLineGetTable = 73;

const char* const kEntryNames[] = {"sqlite3_open",       "sqlite3_exec",  "sqlite3_get_table",
                                   "sqlite3_free_table", "sqlite3_close", "sqlite3_get_autocommit"};

using sqlitetext::utf8ToWide;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Error texts

std::string sqliteErrorText(int code) {
    static constexpr struct {
        int code;
        const char* text;
    } kTexts[] = {
        {1, "SQL error or missing database"},
        {2, "Internal logic error in SQLite"},
        {3, "Access permission denied"},
        {4, "Callback routine requested an abort"},
        {5, "The database file is locked"},
        {6, "A table in the database is locked"},
        {7, "A malloc() failed"},
        {8, "Attempt to write a readonly database"},
        {9, "Operation terminated by sqlite3_interrupt"},
        {10, "Some kind of disk I/O error occurred"},
        {11, "The database disk image is malformed"},
        {12, "NOT USED. Table or record not found"},
        {13, "Insertion failed because database is full"},
        {14, "Unable to open the database file"},
        {15, "NOT USED. Database lock protocol error"},
        {16, "Database is empty"},
        {17, "The database schema changed"},
        {18, "String or BLOB exceeds size limit"},
        {19, "Abort due to constraint violation"},
        {20, "Data type mismatch"},
        {21, "Library used incorrectly"},
        {22, "Uses OS features not supported on host"},
        {23, "Authorization denied"},
        {24, "Auxiliary database format error"},
        {25, "2nd parameter to sqlite3_bind out of range"},
        {26, "File opened that is not a database file"},
        {100, "sqlite3_step() has another row ready"},
        {101, "sqlite3_step() has finished executing"},
        {kSQLiteLoadFailed, "sqlite3.dll 読み込みに失敗しました。"},
        {kSQLiteEntryMissing, "sqlite3.dll 関数取得に失敗しました。"},
    };
    const char* text = "sqlite3 例外エラー";
    for (const auto& entry : kTexts) {
        if (entry.code == code) {
            text = entry.text;
            break;
        }
    }
    return "(" + std::to_string(code) + ")" + text;
}

// ---------------------------------------------------------------------------------------------
// SQLiteTable

SQLiteTable::SQLiteTable(char** result, int rows, int columns, FreeFunction freeTable)
    : result_(result), rows_(rows), columns_(columns), free_(freeTable) {}

SQLiteTable::SQLiteTable(SQLiteTable&& other) noexcept
    : result_(std::exchange(other.result_, nullptr)),
      rows_(std::exchange(other.rows_, 0)),
      columns_(std::exchange(other.columns_, 0)),
      free_(other.free_) {}

SQLiteTable& SQLiteTable::operator=(SQLiteTable&& other) noexcept {
    if (this != &other) {
        release();
        result_ = std::exchange(other.result_, nullptr);
        rows_ = std::exchange(other.rows_, 0);
        columns_ = std::exchange(other.columns_, 0);
        free_ = other.free_;
    }
    return *this;
}

SQLiteTable::~SQLiteTable() {
    release();
}

void SQLiteTable::release() {
    if (result_ != nullptr && free_ != nullptr) {
        free_(result_);
    }
    result_ = nullptr;
    rows_ = 0;
    columns_ = 0;
}

const char* SQLiteTable::value(int row, int column) const {
    if (result_ == nullptr || row < 1 || row > rows_ || column < 0 || column >= columns_) {
        return "";
    }
    const char* text = result_[static_cast<std::size_t>(row) * columns_ + column];
    return text != nullptr ? text : "";
}

const char* SQLiteTable::columnName(int column) const {
    if (result_ == nullptr || column < 0 || column >= columns_) {
        return "";
    }
    const char* text = result_[column];
    return text != nullptr ? text : "";
}

// ---------------------------------------------------------------------------------------------
// CSQLiteLib

CSQLiteLib::CSQLiteLib(const std::string& libraryName) {
    module_ = platform::DynLibOpen(libraryName);
    if (module_ == nullptr) {
        fail(kLineLoad, utf8ToWide(getErrorText(kSQLiteLoadFailed)));
    }
    void** slots[] = {
        reinterpret_cast<void**>(&open_),     reinterpret_cast<void**>(&exec_),
        reinterpret_cast<void**>(&getTable_), reinterpret_cast<void**>(&freeTable_),
        reinterpret_cast<void**>(&close_),    reinterpret_cast<void**>(&getAutocommit_)};
    for (int i = 0; i < 6; ++i) {
        *slots[i] = platform::DynLibSymbol(module_, kEntryNames[i]);
        if (*slots[i] == nullptr) {
            // The object is not finished: release the library before the error leaves.
            std::wstring detail = utf8ToWide(getErrorText(kSQLiteEntryMissing));
            platform::DynLibClose(module_);
            module_ = nullptr;
            fail(kLineFirstEntry + i, detail);
        }
    }
}

CSQLiteLib::~CSQLiteLib() {
    close();
    platform::DynLibClose(module_);
}

void CSQLiteLib::close() noexcept {
    if (connection_ != nullptr) {
        // Statements are finished inside exec and get_table, so nothing keeps the close from
        // releasing the connection.
        close_(std::exchange(connection_, nullptr));
    }
}

void CSQLiteLib::fail(int line, const std::wstring& detail) {
    TessaryException error(kDatabaseErrorCode);
    error.PushLocation(VorlaneError::Location(kSourceName, line));
    error.PushAddInfo(VorlaneError::AddInfo(L"", detail));
    throw error;
}

void CSQLiteLib::failStatement(int line, int code, const std::string& sql) {
    fail(line, utf8ToWide(getErrorText(code) + "\n\"" + sql + "\""));
}

std::string CSQLiteLib::getErrorText(int code) {
    lastCode_ = code;
    message_ = sqliteErrorText(code);
    return message_;
}

void CSQLiteLib::openDB(const std::string& path) {
    close();
    sqlite3* opened = nullptr;
    int result = open_(path.c_str(), &opened);
    if (result != 0) {
        // SQLite hands out a handle even when the open fails; it is no connection, so it is
        // released at once and the object stays without one.
        if (opened != nullptr) {
            close_(opened);
        }
        fail(kLineOpen, utf8ToWide(path + ":" + getErrorText(result)));
    }
    connection_ = opened;
    setBusyTimeout(kBusyTimeoutMilliseconds);
}

void CSQLiteLib::setBusyTimeout(int milliseconds) {
    // The pragma sets SQLite's own busy handler; it reads nothing from the file, so it works
    // while another process holds any lock.
    execSQL("PRAGMA busy_timeout = " + std::to_string(milliseconds) + ";");
}

void CSQLiteLib::execSQL(const std::string& sql) {
    // SQLite's own message is not used, so none is asked for (it would have to be freed).
    int result = exec_(connection_, sql.c_str(), nullptr, nullptr, nullptr);
    if (result != 0) {
        failStatement(kLineExec, result, sql);
    }
}

int CSQLiteLib::getTable(const std::string& sql, char*** result, int* rows, int* columns) {
    *result = nullptr;
    *rows = 0;
    *columns = 0;
    int code = getTable_(connection_, sql.c_str(), result, rows, columns, nullptr);
    if (code != 0) {
        if (*result != nullptr) {
            freeTable_(*result);
            *result = nullptr;
        }
        failStatement(kLineGetTable, code, sql);
    }
    return 0;
}

SQLiteTable CSQLiteLib::getTable(const std::string& sql) {
    char** result = nullptr;
    int rows = 0;
    int columns = 0;
    getTable(sql, &result, &rows, &columns);
    return SQLiteTable(result, rows, columns, freeTable_);
}

namespace {

struct RowRun {
    void (*function)(void*, const SQLiteRow&);
    void* context;
    std::exception_ptr error;
};

// Called by SQLite for each row; no exception may cross SQLite's own frames, so an error is
// kept and the query told to stop.
int deliverRow(void* data, int columns, char** values, char** names) {
    auto* run = static_cast<RowRun*>(data);
    try {
        run->function(run->context, SQLiteRow(columns, values, names));
        return 0;
    } catch (...) {
        run->error = std::current_exception();
        return 1;
    }
}

}  // namespace

void CSQLiteLib::runRows(const std::string& sql, RowFunction function, void* context) {
    RowRun run{function, context, nullptr};
    int result = exec_(connection_, sql.c_str(), &deliverRow, &run, nullptr);
    if (run.error) {
        std::rethrow_exception(run.error);
    }
    if (result != 0) {
        failStatement(kLineGetTable, result, sql);
    }
}

void CSQLiteLib::freeTable(char** result) {
    if (result != nullptr) {
        freeTable_(result);
    }
}
