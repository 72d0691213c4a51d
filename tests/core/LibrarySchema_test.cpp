// The library database's schema: a first start, an old library gaining its later columns, the
// fixed rows written at every start, and the configuration and identity tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/SQLiteLib.h"
#include "foundation/errorhandler.h"
#include "tests/core/helpers/test_support.h"

namespace {

using coretest::TempTree;

// Every table of the library database with its columns, in the order they must stand.
struct TableColumns {
    // The table name that tablesOf must list, in the position given by this entry's place in
    // expectedLibrary.
    const char* table;
    std::vector<std::string> columns;  // "name type"
};

// Built once as a function-local static and shared by every test. The vector order is the order of
// table creation, and each column list's order is the on-disk column order, so both an added table
// and a reordered column fail the comparison.
const std::vector<TableColumns>& expectedLibrary() {
    static const std::vector<TableColumns> tables = {
        {"library_contents",
         {"id INTEGER",
          "contents_id TEXT",
          "download_id TEXT",
          "original_file_name TEXT",
          "file_name TEXT",
          "file_type TEXT",
          "last_modify TEXT",
          "delete_flag INTEGER",
          "file_size INTEGER",
          "registerd INTEGER",
          "upload INTEGER",
          "recycle INTEGER",
          "global_id INTEGER",
          "contents_url TEXT",
          "thumb_url TEXT",
          "crc32 TEXT",
          "navigate_message TEXT",
          "navigate_url TEXT",
          "viewer_type TEXT",
          "annotation INTEGER",
          "logging_tag TEXT"}},
        {"library_contents_info", {"id INTEGER",           "title TEXT",
                                   "author TEXT",          "distributor_name TEXT",
                                   "distributor_url TEXT", "keywords TEXT",
                                   "meta_name1 TEXT",      "meta_value1 TEXT",
                                   "meta_name2 TEXT",      "meta_value2 TEXT",
                                   "meta_name3 TEXT",      "meta_value3 TEXT",
                                   "meta_name4 TEXT",      "meta_value4 TEXT",
                                   "meta_name5 TEXT",      "meta_value5 TEXT",
                                   "page_count INTEGER",   "thumb_filename TEXT",
                                   "download_date TEXT",   "last_access_date TEXT",
                                   "status TEXT",          "note BLOB",
                                   "search_index BLOB",    "thumbnail BLOB"}},
        {"library_contents_tag", {"id INTEGER", "label_id TEXT"}},
        {"library_label",
         {"label_id TEXT", "name TEXT", "last_modify TEXT", "delete_flag INTEGER",
          "registerd INTEGER"}},
        {"library_contents_sales", {"id INTEGER", "sales_id INTEGER"}},
        {"library_sales",
         {"sales_id INTEGER", "sales_url TEXT", "sales_title TEXT", "icon_name TEXT",
          "icon_url TEXT", "type INTEGER"}},
        {"library_annotation",
         {"download_id TEXT", "data TEXT", "updated INTEGER", "last_modify TEXT"}},
        {"db_info", {"name TEXT", "value TEXT"}},
        {"update_contents",
         {"id INTEGER", "last_access_date TEXT", "last_modify TEXT", "delete_flag INTEGER"}},
        {"update_label", {"label_id TEXT", "name TEXT", "last_modify TEXT", "delete_flag INTEGER"}},
        {"update_contents_tag", {"id INTEGER", "label_id TEXT"}},
        {"library_message",
         {"message_id TEXT",       "title TEXT",       "message_text TEXT", "navigation_url TEXT",
          "navigation_title TEXT", "image1_url TEXT",  "image1_link TEXT",  "image1_file TEXT",
          "image2_url TEXT",       "image2_link TEXT", "image2_file TEXT",  "image3_url TEXT",
          "image3_link TEXT",      "image3_file TEXT", "image4_url TEXT",   "image4_link TEXT",
          "image4_file TEXT",      "image5_url TEXT",  "image5_link TEXT",  "image5_file TEXT",
          "notice_date TEXT",      "priority INTEGER", "read INTEGER",      "created TEXT",
          "updated TEXT"}},
    };
    return tables;
}

// The columns of a table as "name type", in their order.
std::vector<std::string> columnsOf(CSQLiteLib& db, const std::string& table) {
    SQLiteTable info = db.getTable("PRAGMA table_info(" + table + ");");
    std::vector<std::string> columns;
    for (int r = 1; r <= info.rows(); ++r) {
        // For example, the first row of library_contents becomes "id INTEGER".
        columns.push_back(std::string(info.value(r, 1)) + " " + info.value(r, 2));
    }
    return columns;
}

// Lists user tables in creation order. The NOT LIKE filter drops SQLite's own tables, such as
// sqlite_sequence, which AUTOINCREMENT columns create. Without it, the lists would not match
// expectedLibrary.
std::vector<std::string> tablesOf(CSQLiteLib& db) {
    SQLiteTable result = db.getTable(
        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
        "'sqlite_%' ORDER BY rowid;");
    std::vector<std::string> names;
    for (int r = 1; r <= result.rows(); ++r) {
        names.emplace_back(result.value(r, 0));
    }
    return names;
}

// All rows of a query, each as its values joined with "|".
std::vector<std::string> rowsOf(CSQLiteLib& db, const std::string& sql) {
    // Rows are read from 1 to rows() and columns from 0, the same indexing that columnsOf and
    // tablesOf use.
    SQLiteTable result = db.getTable(sql);
    std::vector<std::string> rows;
    for (int r = 1; r <= result.rows(); ++r) {
        std::string row;
        for (int c = 0; c < result.columns(); ++c) {
            // For example, the trash label's values "_TRASH_BOX", "Trash", "", "0" and "null" join
            // to "_TRASH_BOX|Trash||0|null". An empty value leaves two bars side by side.
            row += (c > 0 ? "|" : "") + std::string(result.value(r, c));
        }
        rows.push_back(row);
    }
    return rows;
}

// The fixture pins the C locale and gives each test its own TempTree. Tests that open
// libraryPath() create its "contents" parent first, and the failure test deliberately makes a
// folder at the path itself.
class LibrarySchemaTest : public ::testing::Test {
protected:
    void SetUp() override { coretest::setEnv("LC_ALL", "C"); }
    TempTree tree;
    std::string libraryPath() const { return tree.path("contents/contents"); }
};

TEST_F(LibrarySchemaTest, FirstStartCreatesEveryTableWithAllColumns) {
    std::filesystem::create_directories(tree.path("contents"));
    CSQLiteApi api;
    api.openLibraryDB(libraryPath());
    // createTables runs on the connection that openLibraryDB opened, so it must come after the
    // open.
    api.createTables();

    std::vector<std::string> expectedNames;
    for (const TableColumns& t : expectedLibrary()) {
        expectedNames.emplace_back(t.table);
    }
    // On a first start, every table in expectedLibrary is created, in that order and with nothing
    // extra.
    EXPECT_EQ(tablesOf(api.library), expectedNames);
    for (const TableColumns& t : expectedLibrary()) {
        SCOPED_TRACE(t.table);
        EXPECT_EQ(columnsOf(api.library, t.table), t.columns);
    }
    // The fixed trash label row has an empty last_modify and delete_flag 0. Its registerd is left
    // NULL, as typeof shows, not 0.
    EXPECT_EQ(rowsOf(api.library,
                     "SELECT label_id,name,last_modify,delete_flag,"
                     "typeof(registerd) FROM library_label;"),
              std::vector<std::string>{"_TRASH_BOX|Trash||0|null"});
    // db_info holds the single "version" row with value 15.
    EXPECT_EQ(rowsOf(api.library, "SELECT name,value FROM db_info;"),
              std::vector<std::string>{"version|15"});
    // After a successful open, the api records the path it opened.
    EXPECT_EQ(api.libraryPath, libraryPath());
}

// openConfigDB and openIdentityDB each create their own two-column name/value table when the file
// lacks it. No separate schema call is needed.
TEST_F(LibrarySchemaTest, ConfigurationAndIdentityTablesAreCreatedWhenMissing) {
    std::filesystem::create_directories(tree.path("config"));
    CSQLiteApi api;
    api.openConfigDB(tree.path("config/config"));
    api.openIdentityDB(tree.path("config/identity"));
    EXPECT_EQ(tablesOf(api.config), std::vector<std::string>{"library_config"});
    EXPECT_EQ(tablesOf(api.identity), std::vector<std::string>{"library_identity"});
    const std::vector<std::string> nameValue = {"name TEXT", "value TEXT"};
    EXPECT_EQ(columnsOf(api.config, "library_config"), nameValue);
    EXPECT_EQ(columnsOf(api.identity, "library_identity"), nameValue);
    EXPECT_EQ(api.configPath, tree.path("config/config"));
    EXPECT_EQ(api.identityPath, tree.path("config/identity"));

    // A second opening keeps the table and its rows.
    api.config.execSQL("INSERT INTO library_config VALUES('ldf','x');");
    CSQLiteApi again;
    again.openConfigDB(tree.path("config/config"));
    EXPECT_EQ(rowsOf(again.config, "SELECT * FROM library_config;"),
              std::vector<std::string>{"ldf|x"});
}

TEST_F(LibrarySchemaTest, OldLibraryGainsItsLaterColumnsInOrder) {
    {
        // A library of an early version: the first columns only, some rows, version 14.
        CSQLiteLib old;
        // The early library is built through plain CSQLiteLib, so no schema step runs before the
        // test's own statements.
        old.openDB(tree.path("old"));
        // The early layout: library_contents ends at delete_flag, library_contents_info ends at
        // status, library_label lacks registerd, and most other tables are absent.
        old.execSQL(
            "CREATE TABLE library_contents(id INTEGER PRIMARY KEY AUTOINCREMENT,contents_id "
            "TEXT,download_id TEXT,original_file_name TEXT,file_name TEXT,file_type TEXT,"
            "last_modify TEXT,delete_flag INTEGER);"
            "INSERT INTO library_contents(contents_id,download_id,file_type,delete_flag) "
            "VALUES('c1','d1','6',0);"
            "INSERT INTO library_contents(contents_id,download_id,file_type,delete_flag) "
            "VALUES('c2','d2','1',1);"
            "CREATE TABLE library_contents_info(id INTEGER PRIMARY KEY AUTOINCREMENT,title TEXT,"
            "author TEXT,distributor_name TEXT,distributor_url TEXT,keywords TEXT,meta_name1 "
            "TEXT,meta_value1 TEXT,meta_name2 TEXT,meta_value2 TEXT,meta_name3 TEXT,meta_value3 "
            "TEXT,meta_name4 TEXT,meta_value4 TEXT,meta_name5 TEXT,meta_value5 TEXT,page_count "
            "INTEGER,thumb_filename TEXT,download_date TEXT,last_access_date TEXT,status TEXT);"
            "CREATE TABLE library_label(label_id TEXT,name TEXT,last_modify TEXT,delete_flag "
            "INTEGER);"
            "INSERT INTO library_label VALUES('L1','Mine','',0);"
            "CREATE TABLE db_info(name TEXT PRIMARY KEY,value TEXT);"
            "INSERT INTO db_info VALUES('version','14');");
    }
    CSQLiteApi api;
    api.openLibraryDB(tree.path("old"));
    // The schema step must add the missing tables and append the missing columns to the existing
    // ones.
    api.createTables();

    // Every table must end with exactly the fresh layout. The appended columns therefore land in
    // the listed order, after the old ones.
    for (const TableColumns& t : expectedLibrary()) {
        SCOPED_TRACE(t.table);
        EXPECT_EQ(columnsOf(api.library, t.table), t.columns);
    }
    // Existing rows keep their values; the column with a default gets it, the others NULL.
    EXPECT_EQ(rowsOf(api.library,
                     "SELECT id,contents_id,download_id,file_type,delete_flag,annotation,"
                     "typeof(file_size),typeof(logging_tag) FROM library_contents ORDER BY id;"),
              (std::vector<std::string>{"1|c1|d1|6|0|0|null|null", "2|c2|d2|1|1|0|null|null"}));
    // The user's own label keeps its place ahead of the trash label, which the schema step appends
    // as a new row.
    EXPECT_EQ(rowsOf(api.library,
                     "SELECT label_id,name,typeof(registerd) FROM library_label ORDER BY rowid;"),
              (std::vector<std::string>{"L1|Mine|null", "_TRASH_BOX|Trash|null"}));
    // The old "14" is rewritten to "15" in place, with no second version row added.
    EXPECT_EQ(rowsOf(api.library, "SELECT name,value FROM db_info;"),
              std::vector<std::string>{"version|15"});
}

TEST_F(LibrarySchemaTest, LaterStartsChangeOnlyTheFixedRows) {
    std::filesystem::create_directories(tree.path("contents"));
    {
        CSQLiteApi first;
        first.openLibraryDB(libraryPath());
        // Version 14 is set back so the next start has a stale version row to rewrite. The
        // contents row is there to check that user data is never touched.
        first.createTables();
        first.library.execSQL(
            "INSERT INTO library_contents(download_id) VALUES('d1');"
            "UPDATE db_info SET value='14' WHERE name='version';");
    }
    // One later start: the locale it runs under, the trash label name expected afterward, and how
    // many row changes its connection should make.
    struct Start {
        const char* locale;
        const char* trashName;
        // For example, the first start under C only rewrites version 14 to 15 (1 change). The
        // Japanese start only renames the trash label (1). The first en_GB start renames it back
        // (1). The last en_GB start finds everything current and makes 0 changes.
        int changes;  // rows this start's connection changed
    };
    // A change of the user's language renames the trash label; the old version row is
    // rewritten. A start on an up-to-date library writes nothing, so that another program's
    // lock on the file does not stop it.
    const Start starts[] = {{"C", "Trash", 1},
                            {"ja_JP.UTF-8", "ごみ箱", 1},
                            {"en_GB.UTF-8", "Trash", 1},
                            {"en_GB.UTF-8", "Trash", 0}};
    for (const Start& start : starts) {
        SCOPED_TRACE(start.locale);
        // The locale is set before the api is made, because the trash label's name is taken from
        // it during createTables.
        coretest::setEnv("LC_ALL", start.locale);
        CSQLiteApi api;
        api.openLibraryDB(libraryPath());
        api.createTables();
        // total_changes() counts rows changed on this connection since it opened, so it measures
        // this start's createTables alone.
        EXPECT_EQ(rowsOf(api.library, "SELECT total_changes();"),
                  std::vector<std::string>{std::to_string(start.changes)});
        for (const TableColumns& t : expectedLibrary()) {
            EXPECT_EQ(columnsOf(api.library, t.table), t.columns) << t.table;
        }
        EXPECT_EQ(rowsOf(api.library, "SELECT label_id,name FROM library_label;"),
                  std::vector<std::string>{std::string("_TRASH_BOX|") + start.trashName});
        EXPECT_EQ(rowsOf(api.library, "SELECT name,value FROM db_info;"),
                  std::vector<std::string>{"version|15"});
        // The user's contents row remains unchanged through all four starts.
        EXPECT_EQ(rowsOf(api.library, "SELECT id,download_id FROM library_contents;"),
                  std::vector<std::string>{"1|d1"});
    }
}

// One probe: a table name, a column name, and whether isColumnExist should report the column.
struct ColumnProbeCase {
    const char* table;
    const char* column;
    bool exists;
};

// isColumnExist looks only in api.library, while isTableExist takes the connection to search.
TEST_F(LibrarySchemaTest, ColumnProbe) {
    CSQLiteApi api;
    api.openLibraryDB(tree.path("db"));
    api.library.execSQL("CREATE TABLE t(a INTEGER, b TEXT); INSERT INTO t VALUES(1,'x');");
    const ColumnProbeCase cases[] = {
        {"t", "a", true},  {"t", "b", true},        {"t", "c", false},
        {"u", "a", false}, {"t", "a; DROP", false},
    };
    for (const ColumnProbeCase& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column);
        EXPECT_EQ(api.isColumnExist(c.table, c.column), c.exists);
    }
    EXPECT_TRUE(api.isTableExist(api.library, "t"));
    EXPECT_FALSE(api.isTableExist(api.library, "u"));
    // A table name with quotes in it is treated as a name, so it matches nothing.
    EXPECT_FALSE(api.isTableExist(api.library, "t' OR '1'='1"));
}

// Opening fails in the file layer before SQLite is involved. The test expects the thrown error to
// carry the file layer's code, a nonzero system error, and winfile.cpp as its first location.
TEST_F(LibrarySchemaTest, FileThatCannotBeOpenedForWritingStopsBeforeSQLite) {
    // A folder where the database file should be cannot be opened for reading and writing.
    std::filesystem::create_directories(tree.path("contents/contents"));
    CSQLiteApi api;
    try {
        api.openLibraryDB(libraryPath());
        FAIL() << "the open did not fail";
    } catch (const VorlaneException& e) {
        EXPECT_EQ(e.code, 0xE100FFF1u);
        EXPECT_NE(e.systemError, 0);
        ASSERT_FALSE(e.locations.empty());
        EXPECT_EQ(e.locations[0].file, L"winfile.cpp");
    }
    // The path is recorded only after a successful open, so a failed open leaves libraryPath empty
    // and the connection closed.
    EXPECT_EQ(api.libraryPath, "");  // SQLite was not asked to open anything
    EXPECT_FALSE(api.library.isOpen());
}

TEST_F(LibrarySchemaTest, BrokenLibraryFileStopsTheSchemaStep) {
    // 4096 bytes of 'x' lack a SQLite header.
    coretest::writeFile(tree.path("broken"), std::string(4096, 'x'));
    CSQLiteApi api;
    // The open itself succeeds, so the failure surfaces only in createTables' first statement.
    api.openLibraryDB(tree.path("broken"));  // SQLite opens lazily
    try {
        api.createTables();
        FAIL() << "the schema step did not fail";
    } catch (const std::exception& e) {
        // The thrown text carries SQLite's result code and message, so a caller can tell a damaged
        // file from other failures.
        EXPECT_NE(std::string(e.what()).find("(26)File opened that is not a database file"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
