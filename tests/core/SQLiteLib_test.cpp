// The SQLite connection: binding the library at run time, the result texts and the errors of
// every failing call, result tables, and SQL literals of outside text.

#include "core/SQLiteLib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/SqlQuote.h"
#include "core/TessaryException.h"
#include "foundation/util_string.h"
#include "tests/core/helpers/test_support.h"

namespace {

using coretest::ChildProcess;
using coretest::TempTree;

class SQLiteLibTest : public ::testing::Test {
protected:
    void SetUp() override { coretest::setEnv("LC_ALL", "C"); }
};

// The one location and the one detail line that every failure of the connection carries.
void expectDatabaseError(const TessaryException& e, int line, const std::wstring& detail) {
    EXPECT_EQ(e.code, 0xE1060001u);
    EXPECT_EQ(e.kind, 0);
    EXPECT_EQ(e.systemError, 0);
    ASSERT_EQ(e.locations.size(), 1u);
    EXPECT_EQ(e.locations[0].file, L"SQLiteLib.cpp");
    EXPECT_EQ(e.locations[0].line, line);
    ASSERT_EQ(e.addInfos.size(), 1u);
    EXPECT_EQ(e.addInfos[0].name, L"");
    EXPECT_EQ(e.addInfos[0].value, detail);
}

struct ErrorTextCase {
    int code;
    const char* text;
};

TEST_F(SQLiteLibTest, ErrorTextsOfResultCodes) {
    const ErrorTextCase cases[] = {
        {1, "(1)SQL error or missing database"},
        {5, "(5)The database file is locked"},
        {6, "(6)A table in the database is locked"},
        {11, "(11)The database disk image is malformed"},
        {14, "(14)Unable to open the database file"},
        {26, "(26)File opened that is not a database file"},
        {100, "(100)sqlite3_step() has another row ready"},
        {101, "(101)sqlite3_step() has finished executing"},
        {10001, "(10001)sqlite3.dll 読み込みに失敗しました。"},
        {10002, "(10002)sqlite3.dll 関数取得に失敗しました。"},
        {12345, "(12345)sqlite3 例外エラー"},
        {0, "(0)sqlite3 例外エラー"},
        {-1, "(-1)sqlite3 例外エラー"},
    };
    CSQLiteLib db;
    for (const ErrorTextCase& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(db.getErrorText(c.code), c.text);
        EXPECT_EQ(db.lastCode(), c.code);
        EXPECT_EQ(db.message(), c.text);
    }
}

TEST_F(SQLiteLibTest, MissingLibraryFailsAtLine18) {
    try {
        CSQLiteLib db("libshelf-no-such-sqlite.so.0");
        FAIL() << "the binding did not fail";
    } catch (const TessaryException& e) {
        expectDatabaseError(e, 18, L"(10001)sqlite3.dll 読み込みに失敗しました。");
        // The full text starts with the core's message for the code.
        EXPECT_EQ(std::string(e.what()).rfind("database error.\n--------------------\n"
                                              "ErrorCode: 0xe1060001, 0x00000000\n",
                                              0),
                  0u)
            << e.what();
    }
}

struct MissingEntryCase {
    const char* library;
    int line;
};

TEST_F(SQLiteLibTest, MissingEntryPointFailsAtItsLine) {
    // Every entry point is bound, even those the core never calls.
    const MissingEntryCase cases[] = {
        {"libsqlite_stub_without_open.so", 22},
        {"libsqlite_stub_without_exec.so", 23},
        {"libsqlite_stub_without_get_table.so", 24},
        {"libsqlite_stub_without_free_table.so", 25},
        {"libsqlite_stub_without_close.so", 26},
        {"libsqlite_stub_without_get_autocommit.so", 27},
    };
    for (const MissingEntryCase& c : cases) {
        SCOPED_TRACE(c.library);
        const std::string path = std::string(SHELF_SQLITE_STUB_DIR) + "/" + c.library;
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        try {
            CSQLiteLib db(path);
            ADD_FAILURE() << "the binding did not fail";
        } catch (const TessaryException& e) {
            expectDatabaseError(e, c.line, L"(10002)sqlite3.dll 関数取得に失敗しました。");
        }
    }
}

TEST_F(SQLiteLibTest, OpenFailureNamesThePath) {
    TempTree tree;
    const std::string path = tree.path("missing-folder/library");
    CSQLiteLib db;
    try {
        db.openDB(path);
        FAIL() << "the open did not fail";
    } catch (const TessaryException& e) {
        expectDatabaseError(
            e, 41, Util::ToWideString(path, 65001) + L":(14)Unable to open the database file");
    }
    EXPECT_EQ(db.lastCode(), 14);
    // A failed open leaves no connection behind.
    EXPECT_FALSE(db.isOpen());
}

struct StatementFailureCase {
    const char* name;
    const char* sql;
    bool query;  // through getTable, else execSQL
    int line;
    const char* text;
};

TEST_F(SQLiteLibTest, FailingStatementsCarryTextAndStatement) {
    const StatementFailureCase cases[] = {
        {"syntax error", "CREATE TABLEE t(a);", false, 65, "(1)SQL error or missing database"},
        {"unknown table", "SELECT * FROM no_such_table;", true, 73,
         "(1)SQL error or missing database"},
        {"constraint", "INSERT INTO t(a) VALUES(1);", false, 65,
         "(19)Abort due to constraint violation"},
        {"statement with a quote and a line break", "SELECT 'it''s\nhere' FROM nowhere;", true, 73,
         "(1)SQL error or missing database"},
    };
    TempTree tree;
    CSQLiteLib db;
    db.openDB(tree.path("db"));
    db.execSQL("CREATE TABLE t(a INTEGER PRIMARY KEY);");
    db.execSQL("INSERT INTO t(a) VALUES(1);");
    for (const StatementFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            if (c.query) {
                db.getTable(std::string(c.sql));
            } else {
                db.execSQL(c.sql);
            }
            ADD_FAILURE() << "the statement did not fail";
        } catch (const TessaryException& e) {
            expectDatabaseError(
                e, c.line, Util::ToWideString(std::string(c.text) + "\n\"" + c.sql + "\"", 65001));
        }
    }
}

TEST_F(SQLiteLibTest, ResultTables) {
    TempTree tree;
    CSQLiteLib db;
    db.openDB(tree.path("db"));
    db.execSQL("CREATE TABLE t(a INTEGER, b TEXT);");
    db.execSQL("INSERT INTO t VALUES(1, 'one'); INSERT INTO t VALUES(2, NULL);");

    SQLiteTable table = db.getTable("SELECT a, b FROM t ORDER BY a;");
    ASSERT_EQ(table.rows(), 2);
    ASSERT_EQ(table.columns(), 2);
    EXPECT_STREQ(table.columnName(0), "a");
    EXPECT_STREQ(table.columnName(1), "b");
    EXPECT_STREQ(table.value(1, 0), "1");
    EXPECT_STREQ(table.value(1, 1), "one");
    EXPECT_STREQ(table.value(2, 0), "2");
    EXPECT_STREQ(table.value(2, 1), "");  // SQL NULL
    EXPECT_STREQ(table.value(2, 2), "");  // beyond the columns
    EXPECT_STREQ(table.value(3, 0), "");  // beyond the rows

    // No matching row: success with 0 rows and still a result to release.
    char** raw = nullptr;
    int rows = -1;
    int columns = -1;
    EXPECT_EQ(db.getTable("SELECT a FROM t WHERE a > 5;", &raw, &rows, &columns), 0);
    EXPECT_EQ(rows, 0);
    EXPECT_NE(raw, nullptr);
    db.freeTable(raw);
}

// A lock that outlasts the busy time-out fails the statement; the tests wait a short time-out
// out instead of the connection's five seconds.
constexpr int kShortBusyTimeout = 100;

TEST_F(SQLiteLibTest, WriteWhileAnotherProcessHoldsTheWriteLockFailsAfterTheBusyTimeout) {
    TempTree tree;
    const std::string path = tree.path("db");
    CSQLiteLib db;
    db.openDB(path);
    db.execSQL("CREATE TABLE t(a INTEGER);");
    db.setBusyTimeout(kShortBusyTimeout);

    ChildProcess holder({SHELF_LOCK_HOLDER, path, "write"});
    ASSERT_EQ(holder.readLine(), "locked");
    const std::string insert = "INSERT INTO t VALUES(1);";
    try {
        db.execSQL(insert);
        FAIL() << "the write did not fail";
    } catch (const TessaryException& e) {
        expectDatabaseError(
            e, 65,
            L"(5)The database file is locked\n\"" + Util::ToWideString(insert, 65001) + L"\"");
    }
    // Reading is still possible while only the writer's lock is held.
    EXPECT_EQ(db.getTable("SELECT COUNT() FROM t;").rows(), 1);
    EXPECT_EQ(holder.wait(), 0);
    db.execSQL(insert);  // the lock is gone with the process
}

TEST_F(SQLiteLibTest, ReadWhileAnotherProcessHoldsAnExclusiveLockFailsAfterTheBusyTimeout) {
    TempTree tree;
    const std::string path = tree.path("db");
    CSQLiteLib db;
    db.openDB(path);
    db.execSQL("CREATE TABLE t(a INTEGER);");
    db.setBusyTimeout(kShortBusyTimeout);

    ChildProcess holder({SHELF_LOCK_HOLDER, path, "exclusive"});
    ASSERT_EQ(holder.readLine(), "locked");
    try {
        db.getTable("SELECT * FROM t;");
        FAIL() << "the read did not fail";
    } catch (const TessaryException& e) {
        expectDatabaseError(e, 73, L"(5)The database file is locked\n\"SELECT * FROM t;\"");
    }
    EXPECT_EQ(holder.wait(), 0);
}

// The busy time-out that SQLite reports for a connection.
int busyTimeoutOf(CSQLiteLib& db) {
    return std::atoi(db.getTable("PRAGMA busy_timeout;").value(1, 0));
}

TEST_F(SQLiteLibTest, EveryConnectionWaitsFiveSecondsForALock) {
    TempTree tree;
    CSQLiteLib single;
    single.openDB(tree.path("single"));
    EXPECT_EQ(busyTimeoutOf(single), 5000);
    // Opening again (another file) keeps the time-out on the new connection.
    single.openDB(tree.path("other"));
    EXPECT_EQ(busyTimeoutOf(single), 5000);

    CSQLiteApi api;
    api.openLibraryDB(tree.path("library"));
    api.openConfigDB(tree.path("config"));
    api.openIdentityDB(tree.path("identity"));
    EXPECT_EQ(busyTimeoutOf(api.library), 5000);
    EXPECT_EQ(busyTimeoutOf(api.config), 5000);
    EXPECT_EQ(busyTimeoutOf(api.identity), 5000);
}

// The descriptors of this process that are open on `path`.
int descriptorsOn(const std::string& path) {
    const std::string real = std::filesystem::canonical(path).string();
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string() == real) {
            ++count;
        }
    }
    return count;
}

// A connection is closed before its SQLite library is released: no descriptor, lock or memory
// of SQLite's is left behind without code to release it.
TEST_F(SQLiteLibTest, ConnectionIsClosedWithItsObject) {
    TempTree tree;
    const std::string path = tree.path("db");
    {
        CSQLiteLib db;
        db.openDB(path);
        db.execSQL("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES(1);");
        EXPECT_EQ(descriptorsOn(path), 1);
        // Opening another file closes the first connection.
        db.openDB(tree.path("second"));
        EXPECT_EQ(descriptorsOn(path), 0);
        db.openDB(path);
        EXPECT_EQ(descriptorsOn(path), 1);
        // An open transaction holds the file's write lock until the connection goes.
        db.execSQL("BEGIN IMMEDIATE;");
    }
    EXPECT_EQ(descriptorsOn(path), 0);
    EXPECT_EQ(descriptorsOn(tree.path("second")), 0);
    // Another process can write at once: the lock went with the connection.
    ChildProcess holder({SHELF_LOCK_HOLDER, path, "write"});
    EXPECT_EQ(holder.readLine(), "locked");
    EXPECT_EQ(holder.wait(), 0);
}

struct QuoteCase {
    const char* text;
    const char* literal;
};

TEST(SqlQuoteTest, DoublesEveryQuote) {
    const QuoteCase cases[] = {
        {"", "''"},
        {"abc", "'abc'"},
        {"it's", "'it''s'"},
        {"'", "''''"},
        {"''", "''''''"},
        {"x'); DROP TABLE t; --", "'x''); DROP TABLE t; --'"},
        {"ごみ箱", "'ごみ箱'"},
    };
    for (const QuoteCase& c : cases) {
        EXPECT_EQ(sqlQuote(c.text), c.literal);
    }
}

TEST_F(SQLiteLibTest, QuotedTextComesBackUnchanged) {
    TempTree tree;
    CSQLiteLib db;
    db.openDB(tree.path("db"));
    db.execSQL("CREATE TABLE t(v TEXT);");
    const std::string texts[] = {"plain", "it's", "'); DROP TABLE t; --", "''", "a\"b"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        db.execSQL("DELETE FROM t;");
        db.execSQL("INSERT INTO t VALUES(" + sqlQuote(text) + ");");
        SQLiteTable table = db.getTable("SELECT v FROM t WHERE v = " + sqlQuote(text) + ";");
        ASSERT_EQ(table.rows(), 1);
        EXPECT_EQ(std::string(table.value(1, 0)), text);
    }
}

}  // namespace
