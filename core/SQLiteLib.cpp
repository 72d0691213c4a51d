#include "core/SQLiteLib.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "core/SqlQuote.h"
#include "core/TessaryException.h"
#include "core/TessaryMessages.h"
#include "core/myCrypt.h"
#include "foundation/binary_data.h"
#include "foundation/errorhandler.h"
#include "foundation/rand.h"
#include "foundation/util_string.h"
#include "foundation/winfile.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/memhint.h"

namespace {

constexpr const wchar_t* kSourceName = L"SQLiteLib.cpp";
constexpr uint32_t kCodePageAnsi = 0;
constexpr uint32_t kCodePageUtf8 = 65001;

// Lines of the throw sites, as the failure table of this file gives them.
constexpr int kLineLoad = 18;
constexpr int kLineFirstEntry = 22;  // open; exec, get_table, ... follow one line each
constexpr int kLineOpen = 41;
constexpr int kLineExec = 65;
constexpr int kLineGetTable = 73;

const char* const kEntryNames[] = {"sqlite3_open",       "sqlite3_exec",  "sqlite3_get_table",
                                   "sqlite3_free_table", "sqlite3_close", "sqlite3_get_autocommit"};

std::wstring utf8ToWide(const std::string& text) {
    return Util::ToWideString(text, kCodePageUtf8);
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// True when the text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF): such a text comes out of a UTF-8 to UTF-8 conversion unchanged.
bool isWellFormedUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) {
            return false;
        }
        for (std::size_t i = 2; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
        }
        p += length;
    }
    return true;
}

// The length of a UTF-8 text cut as cutUtf8Field cuts it.
std::size_t utf8FieldLength(const char* text, std::size_t width) {
    const std::size_t size = std::strlen(text);
    const std::size_t limit = width > 0 ? width - 1 : 0;
    if (size <= limit) {
        return size;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return end;
}

// UTF-8 to the ANSI code page, in place; `ansiCodePage` is the number that the ANSI code page
// stands for, looked up once by the caller.
void utf8ToAnsi(std::string& text, uint32_t ansiCodePage) {
    if (isAscii(text)) {
        return;  // the same bytes in every code page the system knows
    }
    if (ansiCodePage == kCodePageUtf8 && isWellFormedUtf8(text)) {
        return;
    }
    text = Util::ToNarrowString(Util::ToWideString(text, kCodePageUtf8), kCodePageAnsi);
}

// The value of each character as a hex digit, -1 for a character that is none: every sealed
// time of the library passes through here at start-up.
constexpr std::array<int8_t, 256> kHexValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        values['a' + i] = static_cast<int8_t>(10 + i);
        values['A' + i] = static_cast<int8_t>(10 + i);
    }
    return values;
}();

int hexValue(char c) {
    return kHexValues[static_cast<unsigned char>(c)];
}

// The bytes that the hex digits of a text spell, as Util::HexDecode reads them: characters
// that are not hex digits are skipped and a last digit without a partner is dropped.
BinaryData hexDecode(const char* text) {
    // Sealed values are short: their bytes are gathered on the stack when they fit.
    const std::size_t room = std::strlen(text) / 2;
    unsigned char local[512];
    std::vector<unsigned char> large(room > sizeof local ? room : 0);
    unsigned char* bytes = room > sizeof local ? large.data() : local;
    std::size_t count = 0;
    int high = -1;
    for (; *text != '\0'; ++text) {
        const int value = hexValue(*text);
        if (value < 0) {
            continue;
        }
        if (high < 0) {
            high = value;
        } else {
            bytes[count++] = static_cast<unsigned char>(high * 16 + value);
            high = -1;
        }
    }
    return count == 0 ? BinaryData() : BinaryData(bytes, static_cast<uint32_t>(count));
}

std::string ansiToUtf8(const std::string& text) {
    if (isAscii(text)) {
        return text;
    }
    return Util::ToNarrowString(Util::ToWideString(text, kCodePageAnsi), kCodePageUtf8);
}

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
    platform::DynLibClose(module_);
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

// ---------------------------------------------------------------------------------------------
// Field limits and field operations

void cutUtf8Field(std::string& text, std::size_t width) {
    std::size_t limit = width > 0 ? width - 1 : 0;
    if (text.size() <= limit) {
        return;
    }
    std::size_t end = limit;
    // Step back over continuation bytes so that no sequence is split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
}

void cutAnsiField(std::string& text, std::size_t width) {
    std::size_t limit = width > 0 ? width - 1 : 0;
    if (text.size() <= limit) {
        return;
    }
    // The longest prefix of whole characters whose narrow form fits.
    std::wstring wide = Util::ToWideString(text, kCodePageAnsi);
    std::size_t low = 0;
    std::size_t high = wide.size();
    std::string best;
    while (low < high) {
        std::size_t mid = (low + high + 1) / 2;
        std::string candidate = Util::ToNarrowString(wide.substr(0, mid), kCodePageAnsi);
        if (candidate.size() <= limit) {
            low = mid;
            best = std::move(candidate);
        } else {
            high = mid - 1;
        }
    }
    text = std::move(best);
}

void toAnsiInPlace(std::string& field, std::size_t width) {
    if (field.empty()) {
        return;
    }
    cutUtf8Field(field, width);
    utf8ToAnsi(field, platform::AnsiCodePage());
    cutAnsiField(field, width);
}

void decryptField(std::string& field, int32_t number, std::size_t width) {
    if (field.empty()) {
        return;
    }
    std::string plain = myCrypt::decryptWithFallback(hexDecode(field.c_str()), number);
    cutUtf8Field(plain, width);
    field = std::move(plain);
}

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

// ---------------------------------------------------------------------------------------------
// LibraryTables

namespace {

uint64_t downloadIdHash(std::string_view text) {
    return std::hash<std::string_view>()(text);
}

}  // namespace

bool LibraryTables::indexValid() const {
    return indexed_ == contents.size();
}

void LibraryTables::rebuildIndex() {
    byId_.clear();
    byDownloadId_.clear();
    byId_.reserve(contents.size());
    byDownloadId_.reserve(contents.size());
    for (std::size_t i = 0; i < contents.size(); ++i) {
        byId_.emplace_back(contents[i].id, static_cast<uint32_t>(i));
        byDownloadId_.emplace_back(downloadIdHash(contents[i].download_id.view()),
                                   static_cast<uint32_t>(i));
    }
    std::sort(byId_.begin(), byId_.end());
    std::sort(byDownloadId_.begin(), byDownloadId_.end());
    indexed_ = contents.size();
}

LibraryContent LibraryTables::findById(int32_t id) const {
    if (indexValid()) {
        auto found = std::lower_bound(byId_.begin(), byId_.end(), std::make_pair(id, 0u));
        if (found != byId_.end() && found->first == id && contents[found->second].id == id) {
            return contents[found->second];
        }
        if (found == byId_.end() || found->first != id) {
            return LibraryContent();
        }
    }
    for (const LibraryContent& content : contents) {
        if (content.id == id) {
            return content;
        }
    }
    return LibraryContent();
}

LibraryContent LibraryTables::findByDownloadId(const std::string& downloadId) const {
    if (indexValid()) {
        const uint64_t hash = downloadIdHash(downloadId);
        for (auto it = std::lower_bound(byDownloadId_.begin(), byDownloadId_.end(),
                                        std::make_pair(hash, 0u));
             it != byDownloadId_.end() && it->first == hash; ++it) {
            if (contents[it->second].download_id == downloadId) {
                return contents[it->second];
            }
        }
        return LibraryContent();
    }
    for (const LibraryContent& content : contents) {
        if (content.download_id == downloadId) {
            return content;
        }
    }
    return LibraryContent();
}

// ---------------------------------------------------------------------------------------------
// Schema

namespace {

struct ColumnDef {
    const char* name;
    const char* type;
};

struct TableDef {
    const char* name;
    std::vector<ColumnDef> columns;  // created with the table
    std::vector<const char*> added;  // added later, in this order, when missing
};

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

std::string columnName(const char* definition) {
    std::string text(definition);
    return text.substr(0, text.find(' '));
}

// The columns that a loader reads, by name, and where each stands in the rows of its query
// (found in the first row; -1 for a column the row lacks, which reads as "").
class ColumnMap {
public:
    ColumnMap(std::initializer_list<const char*> names) : names_(names) {}

    std::string selectList() const {
        std::string list;
        for (const char* name : names_) {
            list += (list.empty() ? "" : ",") + std::string(name);
        }
        return list;
    }
    void bind(const SQLiteRow& row) {
        if (!index_.empty()) {
            return;
        }
        for (const char* name : names_) {
            int found = -1;
            for (int c = 0; c < row.columns(); ++c) {
                if (std::strcmp(row.columnName(c), name) == 0) {
                    found = c;
                    break;
                }
            }
            index_.push_back(found);
        }
    }
    int operator[](std::size_t field) const { return index_[field]; }

private:
    std::vector<const char*> names_;
    std::vector<int> index_;
};

// Reads the fields of one row in the order of its column map.
struct RowReader {
    const SQLiteRow& row;
    const ColumnMap& map;
    uint32_t ansiCodePage;
    std::size_t field = 0;

    const char* next() { return row.value(map[field++]); }
    std::string text(std::size_t width = kFieldWidth) {
        std::string value(next());
        cutUtf8Field(value, width);
        return value;
    }
    std::string ansi(std::size_t width = kFieldWidth) { return ansiOf(next(), width); }
    std::string ansiOf(const char* text, std::size_t width) {
        std::string value(text);
        if (!value.empty()) {
            cutUtf8Field(value, width);
            utf8ToAnsi(value, ansiCodePage);
            cutAnsiField(value, width);
        }
        return value;
    }
    // The same as text() and ansi(), written straight into a record's field.
    void text(FieldText& field, std::size_t width = kFieldWidth) {
        const char* value = next();
        field.assignNew(value, utf8FieldLength(value, width));
    }
    void ansi(FieldText& field, std::size_t width = kFieldWidth) {
        const char* value = next();
        const std::size_t length = utf8FieldLength(value, width);
        // Text that the conversion keeps as it is (ASCII, or well-formed UTF-8 when the ANSI
        // code page is UTF-8) is taken over without a detour through a std::string.
        const std::string_view cut(value, length);
        if (isAscii(cut) || (ansiCodePage == kCodePageUtf8 && isWellFormedUtf8(cut))) {
            field.assignNew(value, length);
            return;
        }
        field = ansiOf(value, width);
    }
    int32_t number() { return std::atoi(next()); }
    bool flag() { return std::atoi(next()) == 1; }
};

// Empties `out` and appends one record per row of the table, in the order SQLite returns
// them. The rows stream through without the whole result being built in memory, and the
// array gets its exact room first, so that it is never held twice while growing.
template <typename Record, typename Fill>
void loadTable(CSQLiteLib& db, const char* table, ColumnMap map, std::vector<Record>& out,
               Fill fill) {
    out.clear();
    {
        SQLiteTable count = db.getTable(std::string("SELECT COUNT(*) FROM ") + table + ";");
        out.reserve(static_cast<std::size_t>(std::max(0, std::atoi(count.value(1, 0)))));
    }
    platform::AdviseHugePages(out.data(), out.capacity() * sizeof(Record));
    const uint32_t ansiCodePage = platform::AnsiCodePage();
    db.forEachRow("SELECT " + map.selectList() + " FROM " + table + ";", [&](const SQLiteRow& row) {
        map.bind(row);
        RowReader in{row, map, ansiCodePage};
        fill(out.emplace_back(), in);
    });
}

}  // namespace

CSQLiteApi::CSQLiteApi(const std::string& libraryName)
    : library(libraryName), identity(libraryName), config(libraryName) {}

void CSQLiteApi::openLibraryDB(const std::string& path) {
    checkFileAccess(path);
    libraryPath = ansiToUtf8(path);
    library.openDB(libraryPath);
}

void CSQLiteApi::openNameValueDB(CSQLiteLib& connection, std::string& keptPath,
                                 const std::string& path, const char* table) {
    checkFileAccess(path);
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
    return std::atoi(result.value(1, 0)) > 0;
}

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
    library.execSQL("ALTER TABLE " + table + " ADD COLUMN " + definition + ";");
}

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
        if (std::string(table.name) == "library_label") {
            setTrashLabel();
        } else if (std::string(table.name) == "db_info") {
            setDbVersion();
        }
    }
}

void CSQLiteApi::setDbInfo(const std::string& name, const std::string& value) {
    SQLiteTable found =
        library.getTable("SELECT value FROM db_info WHERE name = " + sqlQuote(name) + ";");
    if (found.rows() == 0) {
        library.execSQL("INSERT INTO db_info(name,value) VALUES(" + sqlQuote(name) + "," +
                        sqlQuote(value) + ");");
    } else {
        library.execSQL("UPDATE db_info SET value = " + sqlQuote(value) +
                        " WHERE name = " + sqlQuote(name) + ";");
    }
}

void CSQLiteApi::setDbVersion() {
    setDbInfo("version", kSchemaVersion);
}

void CSQLiteApi::setTrashLabel() {
    // The message tables hold UTF-8 already.
    const std::string name = getMessageString(kTrashMessageId);
    SQLiteTable found = library.getTable(
        "SELECT * FROM library_label WHERE label_id = " + sqlQuote(kTrashLabelId) + ";");
    if (found.rows() == 0) {
        library.execSQL("INSERT INTO library_label(name,label_id,last_modify,delete_flag) VALUES(" +
                        sqlQuote(name) + "," + sqlQuote(kTrashLabelId) + ",'',0);");
    } else {
        library.execSQL("UPDATE library_label SET name = " + sqlQuote(name) +
                        " WHERE label_id = " + sqlQuote(kTrashLabelId) + ";");
    }
}

// ---------------------------------------------------------------------------------------------
// Loading the library tables

void CSQLiteApi::loadAll(LibraryTables& tables) {
    loadContents(tables.contents);
    loadInfos(tables.infos);
    loadTags(tables.tags);
    loadContentSales(tables.contentSales);
    loadLabels(tables.labels);
    loadSales(tables.sales);
    tables.rebuildIndex();
}

void CSQLiteApi::loadContents(std::vector<LibraryContent>& out) {
    ColumnMap map{
        "id",         "download_id",      "contents_id",  "original_file_name", "file_name",
        "file_type",  "last_modify",      "delete_flag",  "file_size",          "registerd",
        "upload",     "recycle",          "global_id",    "contents_url",       "thumb_url",
        "crc32",      "navigate_message", "navigate_url", "viewer_type",        "annotation",
        "logging_tag"};
    loadTable(library, "library_contents", map, out, [](LibraryContent& c, RowReader& in) {
        c.id = in.number();
        in.text(c.download_id);
        in.text(c.contents_id);
        in.ansi(c.original_file_name);
        in.ansi(c.file_name);
        in.text(c.file_type);
        const char* sealed = in.next();
        if (*sealed != '\0') {
            std::string plain = myCrypt::decryptWithFallback(hexDecode(sealed), c.id);
            cutUtf8Field(plain);
            c.last_modify = plain;
        }
        c.delete_flag = in.flag();
        c.file_size = in.number();
        c.registerd = in.flag();
        c.upload = in.flag();
        c.recycle = in.flag();
        c.global_id = in.flag();
        in.text(c.contents_url, kLongFieldWidth);
        in.text(c.thumb_url, kLongFieldWidth);
        in.text(c.crc32);
        in.ansi(c.navigate_message);
        in.text(c.navigate_url);
        in.text(c.viewer_type);
        c.annotation = in.number();
        in.ansi(c.logging_tag);
    });
}

void CSQLiteApi::loadInfos(std::vector<LibraryContentInfo>& out) {
    ColumnMap map{
        "id",          "title",       "author",         "distributor_name", "distributor_url",
        "keywords",    "meta_name1",  "meta_value1",    "meta_name2",       "meta_value2",
        "meta_name3",  "meta_value3", "meta_name4",     "meta_value4",      "meta_name5",
        "meta_value5", "page_count",  "thumb_filename", "download_date",    "last_access_date"};
    loadTable(library, "library_contents_info", map, out, [](LibraryContentInfo& i, RowReader& in) {
        i.id = in.number();
        in.ansi(i.title);
        in.ansi(i.author);
        in.ansi(i.distributor_name);
        in.ansi(i.distributor_url);
        in.ansi(i.keywords);
        in.ansi(i.meta_name1);
        in.ansi(i.meta_value1);
        in.ansi(i.meta_name2);
        in.ansi(i.meta_value2);
        in.ansi(i.meta_name3);
        in.ansi(i.meta_value3);
        in.ansi(i.meta_name4);
        in.ansi(i.meta_value4);
        in.ansi(i.meta_name5);
        in.ansi(i.meta_value5);
        i.page_count = in.number();
        in.ansi(i.thumb_filename, kLongFieldWidth);
        in.text(i.download_date);
        in.text(i.last_access_date);
    });
}

void CSQLiteApi::loadTags(std::vector<LibraryContentTag>& out) {
    loadTable(library, "library_contents_tag", {"id", "label_id"}, out,
              [](LibraryContentTag& t, RowReader& in) {
                  t.id = in.number();
                  in.text(t.label_id);
              });
}

void CSQLiteApi::loadContentSales(std::vector<LibraryContentSales>& out) {
    loadTable(library, "library_contents_sales", {"id", "sales_id"}, out,
              [](LibraryContentSales& s, RowReader& in) {
                  s.id = in.number();
                  s.sales_id = in.number();
              });
}

void CSQLiteApi::loadLabels(std::vector<LibraryLabel>& out) {
    loadTable(library, "library_label",
              {"label_id", "name", "last_modify", "delete_flag", "registerd"}, out,
              [](LibraryLabel& l, RowReader& in) {
                  l.label_id = in.text();
                  l.name = in.ansi();
                  l.last_modify = in.text();
                  l.delete_flag = in.flag();
                  l.registerd = in.flag();
              });
}

void CSQLiteApi::loadSales(std::vector<LibrarySales>& out) {
    loadTable(library, "library_sales",
              {"sales_id", "sales_url", "sales_title", "icon_name", "icon_url", "type"}, out,
              [](LibrarySales& s, RowReader& in) {
                  s.sales_id = in.number();
                  s.sales_url = in.ansi();
                  s.sales_title = in.ansi();
                  s.icon_name = in.ansi();
                  s.icon_url = in.ansi();
                  s.type = in.number();
              });
}

void CSQLiteApi::readUpdateContents(std::vector<UpdateContent>& out, int32_t id) {
    out.clear();
    std::string filter = id == -1 ? std::string() : "WHERE id=" + std::to_string(id);
    ColumnMap map{"id", "last_access_date", "last_modify", "delete_flag"};
    const uint32_t ansiCodePage = platform::AnsiCodePage();
    library.forEachRow("SELECT * FROM update_contents " + filter + ";", [&](const SQLiteRow& row) {
        map.bind(row);
        RowReader in{row, map, ansiCodePage};
        UpdateContent& u = out.emplace_back();
        u.id = in.number();
        u.last_access_date = in.text();
        u.last_modify = in.text();
        u.delete_flag = in.number();
    });
}

// ---------------------------------------------------------------------------------------------
// Identity, configuration and annotation rows

namespace {

constexpr std::size_t kRowBuffer = 4096;

std::string decryptHexValue(std::string hex) {
    cutUtf8Field(hex, kRowBuffer);
    return myCrypt::decrypt(Util::HexToBinary(hex), BinaryData());
}

}  // namespace

void CSQLiteApi::loadIdentity(LibraryIdentity& record) {
    record = LibraryIdentity();
    SQLiteTable table = identity.getTable("SELECT name,value FROM library_identity;");
    if (table.rows() == 0) {
        std::string libraryId = Util::GetRandomBytes(16).ToHexString(false);
        BinaryData envelope = myCrypt::encrypt(BinaryData(libraryId), BinaryData());
        identity.execSQL("INSERT INTO library_identity(name,value) VALUES('lid'," +
                         sqlQuote(envelope.ToHexString(false)) + ");");
        record.libraryId = libraryId;
        return;
    }
    for (int r = 1; r <= table.rows(); ++r) {
        std::string name = table.value(r, 0);
        cutUtf8Field(name, kRowBuffer);
        std::string plain = decryptHexValue(table.value(r, 1));
        cutUtf8Field(plain, kFieldWidth);
        if (name == "lid") {
            record.libraryId = std::move(plain);
        } else if (name == "ac") {
            record.accessCode = std::move(plain);
        }
    }
}

void CSQLiteApi::readConfigValue(std::string& out, const std::string& name) {
    SQLiteTable table =
        config.getTable("SELECT value FROM library_config WHERE name = " + sqlQuote(name) + ";");
    if (table.rows() == 0) {
        out = name == "ldf" ? "identity" : "";
        return;
    }
    if (name == "lsd" || name == "lqd") {
        out = decryptHexValue(table.value(1, 0));
    } else {
        out = table.value(1, 0);
    }
    cutUtf8Field(out, kFieldWidth);
}

void CSQLiteApi::saveAnnotation(const AnnotationRow& row) {
    SQLiteTable found = library.getTable(
        "SELECT * FROM library_annotation WHERE download_id = " + sqlQuote(row.download_id) + ";");
    if (found.rows() > 0) {
        library.execSQL("UPDATE library_annotation SET data = " + sqlQuote(row.data) +
                        ", updated = " + std::to_string(row.updated) +
                        ", last_modify = " + sqlQuote(row.last_modify) +
                        " WHERE download_id = " + sqlQuote(row.download_id) + ";");
    } else {
        library.execSQL(
            "INSERT INTO library_annotation(download_id,data,updated,last_modify) VALUES(" +
            sqlQuote(row.download_id) + "," + sqlQuote(row.data) + "," +
            std::to_string(row.updated) + "," + sqlQuote(row.last_modify) + ");");
    }
}

void CSQLiteApi::queryAnnotations(const std::string& sql, std::vector<AnnotationRow>& rows) {
    rows.clear();
    SQLiteTable table = library.getTable(sql);
    rows.reserve(table.rows());
    for (int r = 1; r <= table.rows(); ++r) {
        AnnotationRow& row = rows.emplace_back();
        row.download_id = table.value(r, 0);
        row.data = table.value(r, 1);
        row.updated = std::atoi(table.value(r, 2));
        row.last_modify = table.value(r, 3);
    }
}

AnnotationRow CSQLiteApi::getAnnotation(const std::string& downloadId) {
    std::vector<AnnotationRow> rows;
    queryAnnotations(
        "SELECT * FROM library_annotation WHERE download_id = " + sqlQuote(downloadId) + ";", rows);
    return rows.empty() ? AnnotationRow() : rows.front();
}
