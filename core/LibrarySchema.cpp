// The library database manager's files and schema: opening the three database files, the
// tables and columns created when missing, the version row and the trash label. Loading the
// tables is LibraryRecords.cpp's, single rows are LibraryRows.cpp's.

#include <cstdlib>
#include <string>
#include <vector>

#include "core/SQLiteLib.h"
#include "core/SQLiteText.h"
#include "core/SqlQuote.h"
#include "core/TessaryMessages.h"
#include "foundation/winfile.h"
#include "platform/file.h"
#include "platform/filemode.h"

using sqlitetext::ansiToUtf8;

// A path that does not exist is left alone. An existing file is opened for reading and writing,
// with shared read and write access, and closed at once.
void checkFileAccess(const std::string& path) {
    if (!platform::PathExists(path)) {
        return;
    }
    WinFile file;
    file.Open(path, WinFile::GENERIC_READ | WinFile::GENERIC_WRITE,
              WinFile::FILE_SHARE_READ | WinFile::FILE_SHARE_WRITE, nullptr, WinFile::OPEN_EXISTING,
              WinFile::FILE_ATTRIBUTE_NORMAL, platform::InvalidFileHandle);
    file.Close();
}

namespace {

// One column as createStatement writes it: the name, a blank, then the type with any constraints.
struct ColumnDef {
    const char* name;
    const char* type;
};

struct TableDef {
    const char* name;
    std::vector<ColumnDef> columns;  // created with the table
    // Each entry is a whole column definition whose first word is the column name; see columnName.
    std::vector<const char*> added;  // added later, in this order, when missing
};

// Built once on first call. createTables walks it in this order, so a table's follow-up step runs
// after that table exists. A change to `columns` reaches only new databases: existing ones gain
// only the `added` entries that are missing.
const std::vector<TableDef>& libraryTables() {
    static const std::vector<TableDef> tables = {
        {"library_contents",
         {{"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
          {"contents_id", "TEXT"},
          {"download_id", "TEXT"},
          {"original_file_name", "TEXT"},
          {"file_name", "TEXT"},
          {"file_type", "TEXT"},
          {"last_modify", "TEXT"},
          {"delete_flag", "INTEGER"}},
         {"file_size INTEGER", "registerd INTEGER", "upload INTEGER", "recycle INTEGER",
          "global_id INTEGER", "contents_url TEXT", "thumb_url TEXT", "crc32 TEXT",
          "navigate_message TEXT", "navigate_url TEXT", "viewer_type TEXT",
          "annotation INTEGER DEFAULT 0", "logging_tag TEXT"}},
        {"library_contents_info",
         {{"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
          {"title", "TEXT"},
          {"author", "TEXT"},
          {"distributor_name", "TEXT"},
          {"distributor_url", "TEXT"},
          {"keywords", "TEXT"},
          {"meta_name1", "TEXT"},
          {"meta_value1", "TEXT"},
          {"meta_name2", "TEXT"},
          {"meta_value2", "TEXT"},
          {"meta_name3", "TEXT"},
          {"meta_value3", "TEXT"},
          {"meta_name4", "TEXT"},
          {"meta_value4", "TEXT"},
          {"meta_name5", "TEXT"},
          {"meta_value5", "TEXT"},
          {"page_count", "INTEGER"},
          {"thumb_filename", "TEXT"},
          {"download_date", "TEXT"},
          {"last_access_date", "TEXT"}},
         {"status TEXT", "note BLOB", "search_index BLOB", "thumbnail BLOB"}},
        {"library_contents_tag", {{"id", "INTEGER"}, {"label_id", "TEXT"}}, {}},
        {"library_label",
         {{"label_id", "TEXT"},
          {"name", "TEXT"},
          {"last_modify", "TEXT"},
          {"delete_flag", "INTEGER"}},
         {"registerd INTEGER"}},
        {"library_contents_sales", {{"id", "INTEGER"}, {"sales_id", "INTEGER"}}, {}},
        {"library_sales",
         {{"sales_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
          {"sales_url", "TEXT"},
          {"sales_title", "TEXT"},
          {"icon_name", "TEXT"},
          {"icon_url", "TEXT"},
          {"type", "INTEGER"}},
         {}},
        {"library_annotation",
         {{"download_id", "TEXT PRIMARY KEY"},
          {"data", "TEXT"},
          {"updated", "INTEGER DEFAULT 0"},
          {"last_modify", "TEXT"}},
         {}},
        {"db_info", {{"name", "TEXT PRIMARY KEY"}, {"value", "TEXT"}}, {}},
        {"update_contents",
         {{"id", "INTEGER PRIMARY KEY"},
          {"last_access_date", "TEXT"},
          {"last_modify", "TEXT"},
          {"delete_flag", "INTEGER"}},
         {}},
        {"update_label",
         {{"label_id", "TEXT PRIMARY KEY"},
          {"name", "TEXT"},
          {"last_modify", "TEXT"},
          {"delete_flag", "INTEGER"}},
         {}},
        {"update_contents_tag", {{"id", "INTEGER"}, {"label_id", "TEXT"}}, {}},
        {"library_message",
         {{"message_id", "TEXT PRIMARY KEY"},
          {"title", "TEXT"},
          {"message_text", "TEXT"},
          {"navigation_url", "TEXT"},
          {"navigation_title", "TEXT"},
          {"image1_url", "TEXT"},
          {"image1_link", "TEXT"},
          {"image1_file", "TEXT"},
          {"image2_url", "TEXT"},
          {"image2_link", "TEXT"},
          {"image2_file", "TEXT"},
          {"image3_url", "TEXT"},
          {"image3_link", "TEXT"},
          {"image3_file", "TEXT"},
          {"image4_url", "TEXT"},
          {"image4_link", "TEXT"},
          {"image4_file", "TEXT"},
          {"image5_url", "TEXT"},
          {"image5_link", "TEXT"},
          {"image5_file", "TEXT"},
          {"notice_date", "TEXT NOT NULL"},
          {"priority", "INTEGER DEFAULT 0"},
          {"read", "INTEGER DEFAULT 0"},
          {"created", "TEXT NOT NULL"},
          {"updated", "TEXT NOT NULL"}},
         {}},
    };
    return tables;
}

// No IF NOT EXISTS, so callers check isTableExist first. For example, library_contents_tag gives
// "CREATE TABLE library_contents_tag(id INTEGER,label_id TEXT);".
std::string createStatement(const TableDef& table) {
    std::string sql = "CREATE TABLE ";
    sql += table.name;
    sql += "(";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (i > 0) {
            sql += ",";
        }
        sql += table.columns[i].name;
        sql += " ";
        sql += table.columns[i].type;
    }
    sql += ");";
    return sql;
}

// The text up to the first blank: "annotation INTEGER DEFAULT 0" gives "annotation". Text without
// a blank comes back whole, since find returns npos and substr then takes everything.
std::string columnName(const char* definition) {
    std::string text(definition);
    return text.substr(0, text.find(' '));
}

}  // namespace

// All three connections start with the same name. Each file is opened later by its own open call.
CSQLiteApi::CSQLiteApi(const std::string& libraryName)
    : library(libraryName), identity(libraryName), config(libraryName) {}

namespace {

// A database file that SQLite would create is created first, private to its owner: it holds
// the sealed identity and the user's library, and SQLite gives its journals the mode of the
// database file. When that fails SQLite's own open reports the problem.
void createPrivately(const std::string& path) {
    platform::CreatePrivateFile(path);
}

}  // namespace

void CSQLiteApi::openLibraryDB(const std::string& path) {
    // Order: an existing file is checked, a missing one is created private to its owner, and then
    // the UTF-8 form of the path is kept and opened. No tables are made here; createTables does
    // that.
    checkFileAccess(path);
    createPrivately(path);
    libraryPath = ansiToUtf8(path);
    library.openDB(libraryPath);
}

// Shared by the config and identity files. keptPath receives the UTF-8 path that was opened. name
// is the primary key, so each name holds one row.
void CSQLiteApi::openNameValueDB(CSQLiteLib& connection, std::string& keptPath,
                                 const std::string& path, const char* table) {
    checkFileAccess(path);
    createPrivately(path);
    keptPath = ansiToUtf8(path);
    connection.openDB(keptPath);
    if (!isTableExist(connection, table)) {
        connection.execSQL(std::string("CREATE TABLE ") + table +
                           "(name TEXT PRIMARY KEY,value TEXT);");
    }
}

void CSQLiteApi::openConfigDB(const std::string& path) {
    openNameValueDB(config, configPath, path, "library_config");
}

void CSQLiteApi::openIdentityDB(const std::string& path) {
    openNameValueDB(identity, identityPath, path, "library_identity");
}

bool CSQLiteApi::isTableExist(CSQLiteLib& connection, const std::string& table) {
    SQLiteTable result = connection.getTable(
        "SELECT COUNT() FROM sqlite_master WHERE TYPE='table' AND NAME=" + sqlQuote(table) + ";");
    // COUNT() always returns one row, so row 1 exists even when the table is missing.
    return std::atoi(result.value(1, 0)) > 0;
}

// Relies on getTable throwing a std::exception when the statement cannot be prepared, for example
// for an unknown column. Any such failure reads as a missing column. The table and column go into
// the SQL unquoted; createTables passes only the fixed names from libraryTables.
bool CSQLiteApi::isColumnExist(const std::string& table, const std::string& column) {
    try {
        // Preparing the query is the test; no row needs to be read.
        library.getTable("SELECT " + column + " FROM " + table + " LIMIT 0;");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void CSQLiteApi::addColumn(const std::string& table, const std::string& definition) {
    // definition is a whole column definition, for example "file_size INTEGER", so the type and
    // default come with it.
    library.execSQL("ALTER TABLE " + table + " ADD COLUMN " + definition + ";");
}

namespace {

// Contents are looked up by download id when another program has added one since start-up;
// the index keeps that one query short in a large library. Created once, when missing.
void addDownloadIdIndex(CSQLiteLib& library) {
    constexpr const char* kIndex = "library_contents_download_id";
    SQLiteTable found = library.getTable(
        "SELECT COUNT() FROM sqlite_master WHERE type='index' AND name=" + sqlQuote(kIndex) + ";");
    // The index is created only when sqlite_master has no index of this name. An index that
    // already exists under that name is kept as it is.
    if (std::atoi(found.value(1, 0)) == 0) {
        library.execSQL(std::string("CREATE INDEX ") + kIndex +
                        " ON library_contents(download_id);");
    }
}

// True when a value of the result's first column is not `value`.
bool anyDiffers(const SQLiteTable& found, const std::string& value) {
    // An empty result gives false, so callers insert first when no row is found.
    for (int r = 1; r <= found.rows(); ++r) {
        if (value != found.value(r, 0)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// For each table: create it when missing, add missing columns in listed order, then run its
// follow-up. That is the download-id index after library_contents, the trash label after
// library_label, and the version row after db_info. Each step checks before it writes, so on a
// database that is already current, with an unchanged trash name, a second run only reads.
void CSQLiteApi::createTables() {
    for (const TableDef& table : libraryTables()) {
        if (!isTableExist(library, table.name)) {
            library.execSQL(createStatement(table));
        }
        for (const char* definition : table.added) {
            if (!isColumnExist(table.name, columnName(definition))) {
                addColumn(table.name, definition);
            }
        }
        if (std::string(table.name) == "library_contents") {
            addDownloadIdIndex(library);
        } else if (std::string(table.name) == "library_label") {
            setTrashLabel();
        } else if (std::string(table.name) == "db_info") {
            setDbVersion();
        }
    }
}

void CSQLiteApi::setDbInfo(const std::string& name, const std::string& value) {
    SQLiteTable found =
        library.getTable("SELECT value FROM db_info WHERE name = " + sqlQuote(name) + ";");
    // No row inserts one. Rows that all hold the value already are left alone; for example, a
    // stored version equal to kSchemaVersion causes no write.
    if (found.rows() == 0) {
        library.execSQL("INSERT INTO db_info(name,value) VALUES(" + sqlQuote(name) + "," +
                        sqlQuote(value) + ");");
    } else if (anyDiffers(found, value)) {
        // A row that holds the value already is not written again: a start-up writes nothing
        // it need not, so that another program's lock on the file does not stop it.
        library.execSQL("UPDATE db_info SET value = " + sqlQuote(value) +
                        " WHERE name = " + sqlQuote(name) + ";");
    }
}

void CSQLiteApi::setDbVersion() {
    // The stored version is replaced whenever it differs from kSchemaVersion.
    setDbInfo("version", kSchemaVersion);
}

void CSQLiteApi::setTrashLabel() {
    // The message tables hold UTF-8 already.
    const std::string name = getMessageString(kTrashMessageId);
    SQLiteTable found = library.getTable(
        "SELECT name FROM library_label WHERE label_id = " + sqlQuote(kTrashLabelId) + ";");
    // A missing trash label is inserted with an empty last_modify and delete_flag 0. An existing
    // one keeps those columns and only has its name replaced when the name differs.
    if (found.rows() == 0) {
        library.execSQL("INSERT INTO library_label(name,label_id,last_modify,delete_flag) VALUES(" +
                        sqlQuote(name) + "," + sqlQuote(kTrashLabelId) + ",'',0);");
    } else if (anyDiffers(found, name)) {
        // Renamed only when the user's language changed the name.
        library.execSQL("UPDATE library_label SET name = " + sqlQuote(name) +
                        " WHERE label_id = " + sqlQuote(kTrashLabelId) + ";");
    }
}
