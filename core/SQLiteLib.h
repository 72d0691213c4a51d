// The core's road to SQLite and its local library: one connection per database file
// (CSQLiteLib), the manager of the three database files with their schema and rows
// (CSQLiteApi), and the library tables held in memory (LibraryTables and its records).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/dynlib.h"

struct sqlite3;

// ---------------------------------------------------------------------------------------------
// One connection

// Result codes of the core's own beside SQLite's.
constexpr int kSQLiteLoadFailed = 10001;    // the SQLite library could not be loaded
constexpr int kSQLiteEntryMissing = 10002;  // an entry point of the SQLite library is missing
constexpr uint32_t kDatabaseErrorCode = 0xE1060001;

// The table that sqlite3_get_table returns, released through the bound free_table when the
// object goes. Values are UTF-8; row r (counting from 1) starts at entry r * columns.
class SQLiteTable {
public:
    using FreeFunction = void (*)(char**);
    SQLiteTable() = default;
    SQLiteTable(char** result, int rows, int columns, FreeFunction freeTable);
    SQLiteTable(SQLiteTable&& other) noexcept;
    SQLiteTable& operator=(SQLiteTable&& other) noexcept;
    SQLiteTable(const SQLiteTable&) = delete;
    SQLiteTable& operator=(const SQLiteTable&) = delete;
    ~SQLiteTable();

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    char** data() const { return result_; }

    // The value of row `row` (counting from 1) and column `column` (counting from 0). An SQL
    // NULL, a column at or beyond the column count and a row outside the table read as "".
    const char* value(int row, int column) const;
    // The header: the name of column `column`, or "" outside the table.
    const char* columnName(int column) const;

private:
    void release();
    char** result_ = nullptr;
    int rows_ = 0;
    int columns_ = 0;
    FreeFunction free_ = nullptr;
};

// One row of a query as SQLite hands it over while the query runs: valid only inside the
// callback that receives it.
class SQLiteRow {
public:
    SQLiteRow(int columns, char** values, char** names)
        : columns_(columns), values_(values), names_(names) {}
    int columns() const { return columns_; }
    // The value of a column (counting from 0); an SQL NULL and a column outside the row read
    // as "".
    const char* value(int column) const {
        if (column < 0 || column >= columns_ || values_[column] == nullptr) {
            return "";
        }
        return values_[column];
    }
    const char* columnName(int column) const {
        if (column < 0 || column >= columns_ || names_[column] == nullptr) {
            return "";
        }
        return names_[column];
    }

private:
    int columns_;
    char** values_;
    char** names_;
};

// One SQLite connection over the SQLite library bound at run time. Every failure throws
// TessaryException 0xE1060001 with one location in "SQLiteLib.cpp" and a detail line.
// Statements, paths and values are UTF-8.
class CSQLiteLib {
public:
    static constexpr const char* kDefaultLibraryName = "libsqlite3.so.0";

    // How long a statement waits for a lock that another connection or process holds before it
    // fails with "(5)The database file is locked": a moment's lock by another program (the
    // host writing its library) must not fail the call.
    static constexpr int kBusyTimeoutMilliseconds = 5000;

    // Loads the SQLite library by name and binds its six entry points.
    explicit CSQLiteLib(const std::string& libraryName = kDefaultLibraryName);
    // Closes the connection, then releases the library: nothing of SQLite's (file handles,
    // locks, memory) may outlive the code that owns it. The connection that start-up opens
    // lives in an object that lives until the process ends.
    ~CSQLiteLib();
    CSQLiteLib(const CSQLiteLib&) = delete;
    CSQLiteLib& operator=(const CSQLiteLib&) = delete;

    // Opens (or creates) the database file at a UTF-8 path, with the busy time-out set. A
    // connection that was open before is closed first.
    void openDB(const std::string& path);
    // Changes the busy time-out of the open connection (0: a lock fails a statement at once).
    void setBusyTimeout(int milliseconds);
    // Runs statements that return no rows.
    void execSQL(const std::string& sql);
    // Runs a query and returns its whole result table.
    SQLiteTable getTable(const std::string& sql);
    // Runs a query and hands each row to `onRow` while the query runs, without building the
    // whole result in memory. Fails as getTable does; an exception of `onRow` stops the query
    // and travels on.
    template <typename OnRow>
    void forEachRow(const std::string& sql, OnRow&& onRow) {
        runRows(
            sql,
            [](void* context, const SQLiteRow& row) {
                (*static_cast<std::remove_reference_t<OnRow>*>(context))(row);
            },
            &onRow);
    }
    // The raw form: the caller releases `result` with freeTable.
    int getTable(const std::string& sql, char*** result, int* rows, int* columns);
    void freeTable(char** result);

    // "(%d)" of the code followed by its text (UTF-8); also kept as the last message.
    std::string getErrorText(int code);

    int lastCode() const { return lastCode_; }
    const std::string& message() const { return message_; }
    bool isOpen() const { return connection_ != nullptr; }

private:
    using OpenFn = int (*)(const char*, sqlite3**);
    using ExecFn = int (*)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*,
                           char**);
    using GetTableFn = int (*)(sqlite3*, const char*, char***, int*, int*, char**);
    using FreeTableFn = void (*)(char**);
    using CloseFn = int (*)(sqlite3*);
    using GetAutocommitFn = int (*)(sqlite3*);

    using RowFunction = void (*)(void* context, const SQLiteRow& row);
    void close() noexcept;
    void runRows(const std::string& sql, RowFunction function, void* context);
    [[noreturn]] void fail(int line, const std::wstring& detail);
    [[noreturn]] void failStatement(int line, int code, const std::string& sql);

    int lastCode_ = 0;
    std::string message_;
    OpenFn open_ = nullptr;
    CloseFn close_ = nullptr;
    ExecFn exec_ = nullptr;
    GetTableFn getTable_ = nullptr;
    FreeTableFn freeTable_ = nullptr;
    GetAutocommitFn getAutocommit_ = nullptr;
    platform::DynLibHandle module_ = nullptr;
    sqlite3* connection_ = nullptr;
};

// The error text of a result code without a connection: "(%d)" and the code's text (UTF-8).
std::string sqliteErrorText(int code);

// ---------------------------------------------------------------------------------------------
// Records in memory
//
// A text field keeps at most its width less one byte (the widths of the stored records), cut
// at a character boundary; it takes only the room its text needs.

constexpr std::size_t kFieldWidth = 1024;
constexpr std::size_t kLongFieldWidth = 4096;

// The text of a record field: an owned, NUL-terminated text in 16 bytes. Texts of up to 15
// bytes sit inside the object; longer ones get a block of their exact size. The library holds
// some hundred thousand records of some thirty fields, most of them short or empty, so the
// room of a field counts.
class FieldText {
public:
    FieldText() noexcept { setInlineSize(0); }
    FieldText(const char* text) { assign(text, std::strlen(text)); }          // NOLINT: implicit
    FieldText(const std::string& text) { assign(text.data(), text.size()); }  // NOLINT
    FieldText(const char* text, std::size_t size) { assign(text, size); }
    FieldText(const FieldText& other) { assign(other.data(), other.size()); }
    FieldText(FieldText&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.setInlineSize(0);
    }
    FieldText& operator=(const FieldText& other) {
        if (this != &other) {
            FieldText copy(other);
            swap(copy);
        }
        return *this;
    }
    FieldText& operator=(FieldText&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            other.setInlineSize(0);
        }
        return *this;
    }
    FieldText& operator=(const std::string& text) { return assignNew(text.data(), text.size()); }
    FieldText& operator=(const char* text) { return assignNew(text, std::strlen(text)); }
    ~FieldText() { release(); }

    // Replaces the text by `size` bytes at `text`; the new text is built before the old one is
    // released, so `text` may also be this field's own.
    FieldText& assignNew(const char* text, std::size_t size) {
        FieldText replacement(text, size);
        swap(replacement);
        return *this;
    }

    const char* c_str() const { return data(); }
    char operator[](std::size_t index) const { return data()[index]; }
    const char* data() const { return isInline() ? bytes_ : heapPointer(); }
    std::size_t size() const { return isInline() ? kInlineRoom - bytes_[kInlineRoom] : heapSize(); }
    std::size_t length() const { return size(); }
    bool empty() const { return size() == 0; }
    std::string str() const { return std::string(data(), size()); }
    operator std::string() const { return str(); }  // NOLINT: implicit by design
    std::string_view view() const { return std::string_view(data(), size()); }

    void swap(FieldText& other) noexcept {
        char kept[sizeof bytes_];
        std::memcpy(kept, bytes_, sizeof bytes_);
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        std::memcpy(other.bytes_, kept, sizeof bytes_);
    }

    friend bool operator==(const FieldText& a, const FieldText& b) { return a.view() == b.view(); }
    friend bool operator==(const FieldText& a, const std::string& b) {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const FieldText& a, const char* b) {
        return a.view() == std::string_view(b);
    }
    friend std::ostream& operator<<(std::ostream& out, const FieldText& text) {
        return out << text.view();
    }

private:
    // Inline: the text, then in the last byte the room left (15 - size), so that a text of
    // fifteen bytes ends on that byte as its NUL. On the heap the last byte is kHeapMark.
    static constexpr std::size_t kInlineRoom = 15;
    static constexpr char kHeapMark = static_cast<char>(0x80);

    bool isInline() const { return bytes_[kInlineRoom] != kHeapMark; }
    void setInlineSize(std::size_t size) {
        bytes_[size] = '\0';
        bytes_[kInlineRoom] = static_cast<char>(kInlineRoom - size);
    }
    char* heapPointer() const {
        char* pointer;
        std::memcpy(&pointer, bytes_, sizeof pointer);
        return pointer;
    }
    std::size_t heapSize() const {
        uint32_t size;
        std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
        return size;
    }
    void assign(const char* text, std::size_t size) {
        if (size <= kInlineRoom) {
            std::memcpy(bytes_, text, size);
            setInlineSize(size);
            return;
        }
        char* block = new char[size + 1];
        std::memcpy(block, text, size);
        block[size] = '\0';
        const uint32_t kept = static_cast<uint32_t>(size);
        std::memcpy(bytes_, &block, sizeof block);
        std::memcpy(bytes_ + sizeof(char*), &kept, sizeof kept);
        bytes_[kInlineRoom] = kHeapMark;
    }
    void release() noexcept {
        if (!isInline()) {
            delete[] heapPointer();
            setInlineSize(0);
        }
    }

    char bytes_[16] = {};
};

struct LibraryContent {
    int32_t id = 0;
    FieldText download_id;
    FieldText contents_id;
    FieldText original_file_name;  // ANSI
    FieldText file_name;           // ANSI
    FieldText file_type;
    FieldText last_modify;  // decrypted
    bool delete_flag = false;
    int32_t file_size = 0;
    bool registerd = false;
    bool upload = false;
    bool recycle = false;
    bool global_id = false;
    FieldText contents_url;  // up to 4,095 bytes
    FieldText thumb_url;     // up to 4,095 bytes
    FieldText crc32;
    FieldText navigate_message;  // ANSI
    FieldText navigate_url;
    FieldText viewer_type;
    int32_t annotation = 0;
    FieldText logging_tag;  // ANSI

    // The PDF viewer (1 or 2) that applies to this content: custom.ini, then the content's
    // own viewer type, then config.ini decide.
    int getPdfViewerType() const;
};

struct LibraryContentInfo {
    int32_t id = 0;
    FieldText title;  // this and the fifteen texts after it: ANSI
    FieldText author;
    FieldText distributor_name;
    FieldText distributor_url;
    FieldText keywords;
    FieldText meta_name1;
    FieldText meta_value1;
    FieldText meta_name2;
    FieldText meta_value2;
    FieldText meta_name3;
    FieldText meta_value3;
    FieldText meta_name4;
    FieldText meta_value4;
    FieldText meta_name5;
    FieldText meta_value5;
    int32_t page_count = 0;
    FieldText thumb_filename;  // ANSI, up to 4,095 bytes
    FieldText download_date;
    FieldText last_access_date;
};

struct LibraryContentTag {
    int32_t id = 0;
    FieldText label_id;
};

struct LibraryContentSales {
    int32_t id = 0;
    int32_t sales_id = 0;
};

struct LibraryLabel {
    std::string label_id;
    std::string name;  // ANSI
    std::string last_modify;
    bool delete_flag = false;
    bool registerd = false;
};

struct LibrarySales {
    int32_t sales_id = 0;
    std::string sales_url;  // this and the three texts after it: ANSI
    std::string sales_title;
    std::string icon_name;
    std::string icon_url;
    int32_t type = 0;
};

// A pending content-state change (update_contents). delete_flag -2 means "not set".
struct UpdateContent {
    static constexpr int32_t kNotSet = -2;
    int32_t id = 0;
    std::string last_access_date;
    std::string last_modify;
    int32_t delete_flag = 0;

    // The row's values as the table held them when it was read: the bytes of each, whole (a NUL
    // inside a text, a BLOB), a number in its text form, NULL as none. The row leaves the table
    // after its push only while it still holds exactly these, so that a state written meanwhile
    // stays pending. The texts above, which are sent, end at the first NUL.
    struct Stored {
        std::string last_access_date;
        std::string last_modify;
        std::string delete_flag;
    } stored;
};

// The six library tables in memory. Lookups of a content go through an index built when the
// tables are loaded (rebuildIndex after changing `contents` by hand) and give the first record
// loaded with that key, or the all-zero record.
class LibraryTables {
public:
    std::vector<LibraryContent> contents;
    std::vector<LibraryContentInfo> infos;
    std::vector<LibraryContentTag> tags;
    std::vector<LibraryContentSales> contentSales;
    std::vector<LibraryLabel> labels;
    std::vector<LibrarySales> sales;

    LibraryContent findById(int32_t id) const;
    LibraryContent findByDownloadId(const std::string& downloadId) const;
    void rebuildIndex();
    // Appends a content loaded after the others and indexes it (it comes after every record
    // of the same key).
    void addContent(const LibraryContent& content);

private:
    // (key, position) pairs in ascending order: the first position of a key is the record
    // loaded first. Download ids are kept as their hashes and compared in full on lookup.
    std::vector<std::pair<int32_t, uint32_t>> byId_;
    std::vector<std::pair<uint64_t, uint32_t>> byDownloadId_;
    std::size_t indexed_ = 0;
    bool indexValid() const;
};

// ---------------------------------------------------------------------------------------------
// Identity, configuration and annotation rows

// The user's library identity (library_identity): at most 1,023 bytes each.
struct LibraryIdentity {
    std::string libraryId;
    std::string accessCode;
};

// One library_annotation row.
struct AnnotationRow {
    std::string download_id;
    std::string data;  // the path of the content's annotation folder
    int32_t updated = 0;
    std::string last_modify;
};

// Cut a text to at most `width` - 1 bytes without splitting a character: `cutUtf8Field` for
// UTF-8 text, `cutAnsiField` for text in the ANSI code page.
void cutUtf8Field(std::string& text, std::size_t width = kFieldWidth);
void cutAnsiField(std::string& text, std::size_t width = kFieldWidth);

// The field operations of the loaders: an empty field stays as it is.
// UTF-8 to the ANSI code page, then cut to the field.
void toAnsiInPlace(std::string& field, std::size_t width = kFieldWidth);
// Hex-decoded and decrypted (password `number`, falling back down to 0), then cut.
void decryptField(std::string& field, int32_t number, std::size_t width = kFieldWidth);

// Makes an existing file that another program holds without sharing fail before SQLite
// touches it: opens it for reading and writing and closes it again. A missing file passes.
void checkFileAccess(const std::string& path);

// ---------------------------------------------------------------------------------------------
// The manager of the three database files

class CSQLiteApi {
public:
    static constexpr const char* kSchemaVersion = "15";
    static constexpr const char* kTrashLabelId = "_TRASH_BOX";
    static constexpr int32_t kTrashMessageId = 10022;

    // Binds the SQLite library once per connection: library, identity, configuration.
    explicit CSQLiteApi(const std::string& libraryName = CSQLiteLib::kDefaultLibraryName);
    CSQLiteApi(const CSQLiteApi&) = delete;
    CSQLiteApi& operator=(const CSQLiteApi&) = delete;

    // Paths are given in the ANSI code page and kept in UTF-8.
    void openLibraryDB(const std::string& path);
    // The configuration and identity databases: probed, opened, their table created when
    // missing.
    void openConfigDB(const std::string& path);
    void openIdentityDB(const std::string& path);

    bool isTableExist(CSQLiteLib& connection, const std::string& table);
    bool isColumnExist(const std::string& table, const std::string& column);
    void addColumn(const std::string& table, const std::string& definition);
    // Every missing library table and column, the trash label and the version row.
    void createTables();
    void setDbInfo(const std::string& name, const std::string& value);
    void setDbVersion();
    void setTrashLabel();

    // The six library tables, in the order contents, infos, tags, content-sales links,
    // labels, sales.
    void loadAll(LibraryTables& tables);
    void loadContents(std::vector<LibraryContent>& out);
    void loadInfos(std::vector<LibraryContentInfo>& out);
    void loadTags(std::vector<LibraryContentTag>& out);
    void loadContentSales(std::vector<LibraryContentSales>& out);
    void loadLabels(std::vector<LibraryLabel>& out);
    void loadSales(std::vector<LibrarySales>& out);
    // The content of a download id straight from the database (the first row of that id), for
    // a content that another program added after the tables were loaded. False when there is
    // none.
    bool readContentByDownloadId(const std::string& downloadId, LibraryContent& out);
    // Pending content-state rows: every row for id -1, else the rows of that id.
    void readUpdateContents(std::vector<UpdateContent>& out, int32_t id);
    // Deletes a row that readUpdateContents gave, if it still holds the values read then; a
    // row written again since keeps its newer state.
    void deleteUpdateContent(const UpdateContent& row);

    // Reads the identity; on the first start writes a new library id.
    void loadIdentity(LibraryIdentity& identity);
    // A configuration value ("lsd" and "lqd" are kept enveloped); cut to 1,023 bytes.
    void readConfigValue(std::string& out, const std::string& name);

    void saveAnnotation(const AnnotationRow& row);
    void queryAnnotations(const std::string& sql, std::vector<AnnotationRow>& rows);
    AnnotationRow getAnnotation(const std::string& downloadId);

    std::string libraryPath;
    std::string identityPath;
    std::string configPath;
    CSQLiteLib library;
    CSQLiteLib identity;
    CSQLiteLib config;

private:
    void loadContentRows(std::vector<LibraryContent>& out, const std::string& filter);
    void openNameValueDB(CSQLiteLib& connection, std::string& keptPath, const std::string& path,
                         const char* table);
};
