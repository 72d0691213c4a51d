// Single rows beside the library tables: the user's identity, the configuration values and the
// annotation rows.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/SQLiteLib.h"
#include "core/SqlQuote.h"
#include "core/myCrypt.h"
#include "foundation/binary_data.h"
#include "tests/core/helpers/test_support.h"

namespace {

using coretest::TempTree;

// Encrypts the text with myCrypt, passing the same BinaryData() second argument that the identity
// test's decrypt call uses, and renders it as lower-case hex (ToHexString(false)). This gives the
// form in which sealed rows are stored, so tests can plant rows that loadIdentity and
// readConfigValue must read back.
std::string sealed(const std::string& plain) {
    return myCrypt::encrypt(BinaryData(plain), BinaryData()).ToHexString(false);
}

// Each test gets its own TempTree. SetUp creates the "config" folder first, so openIdentityDB and
// openConfigDB have a parent directory in which to create their files.
class LibraryRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Pins the locale so that locale-dependent values stay fixed. The schema tests show that
        // the trash label's name follows LC_ALL.
        coretest::setEnv("LC_ALL", "C");
        std::filesystem::create_directories(tree.path("config"));
    }
    std::string identityPath() const { return tree.path("config/identity"); }
    std::string configPath() const { return tree.path("config/config"); }
    TempTree tree;
};

// The first load on an empty identity file makes and stores an id. Later openings must return the
// same id without rewriting the stored row.
TEST_F(LibraryRowsTest, IdentityIsWrittenOnceAndReadBack) {
    std::string firstId;
    std::string storedValue;
    {
        CSQLiteApi api;
        api.openIdentityDB(identityPath());
        LibraryIdentity identity;
        // Preset so the test can show that loadIdentity clears the access code when no "ac" row
        // exists, rather than leaving the caller's value.
        identity.accessCode = "left over";
        api.loadIdentity(identity);
        firstId = identity.libraryId;
        // A freshly made id is exactly 32 lower-case hex characters.
        EXPECT_TRUE(std::regex_match(firstId, std::regex("[0-9a-f]{32}"))) << firstId;
        EXPECT_EQ(identity.accessCode, "");

        // After the first load, the table holds only the "lid" row; no access code row is created.
        SQLiteTable rows = api.identity.getTable("SELECT name,value FROM library_identity;");
        ASSERT_EQ(rows.rows(), 1);
        EXPECT_STREQ(rows.value(1, 0), "lid");
        storedValue = rows.value(1, 1);
        // The stored value is the lower-case hex text of an envelope of the id.
        EXPECT_TRUE(std::regex_match(storedValue, std::regex("[0-9a-f]+"))) << storedValue;
        // Decrypting the stored hex gives back the id, so the row holds the sealed form and not
        // the plain id.
        EXPECT_EQ(myCrypt::decrypt(Util::HexToBinary(storedValue), BinaryData()), firstId);
    }
    // Two more starts, each on a fresh CSQLiteApi over the same file, prove that the id lives in
    // the file and not in the object.
    for (int start = 2; start <= 3; ++start) {
        SCOPED_TRACE(start);
        CSQLiteApi api;
        api.openIdentityDB(identityPath());
        LibraryIdentity identity;
        api.loadIdentity(identity);
        EXPECT_EQ(identity.libraryId, firstId);
        EXPECT_EQ(identity.accessCode, "");
        SQLiteTable rows = api.identity.getTable("SELECT name,value FROM library_identity;");
        ASSERT_EQ(rows.rows(), 1);
        // Comparing the stored text, not just the decrypted id, shows the row is left
        // byte-for-byte as written and is not sealed again on each load.
        EXPECT_EQ(std::string(rows.value(1, 1)), storedValue);
    }
}

// Row names are matched case-sensitively. "LID" is not taken as the id, "other" is ignored, and
// "ac" supplies the access code.
TEST_F(LibraryRowsTest, IdentityRowsAreChosenByExactName) {
    CSQLiteApi api;
    api.openIdentityDB(identityPath());
    api.identity.execSQL("INSERT INTO library_identity VALUES('LID'," + sqlQuote(sealed("upper")) +
                         ");"
                         "INSERT INTO library_identity VALUES('ac'," +
                         sqlQuote(sealed("code-1")) +
                         ");"
                         "INSERT INTO library_identity VALUES('other'," +
                         sqlQuote(sealed("ignored")) + ");");
    LibraryIdentity identity;
    api.loadIdentity(identity);
    EXPECT_EQ(identity.libraryId, "");  // "LID" is not "lid", and rows exist: nothing is made
    EXPECT_EQ(identity.accessCode, "code-1");
    // The count is still 3, so loadIdentity inserted no id while the table already had rows.
    EXPECT_EQ(api.identity.getTable("SELECT * FROM library_identity;").rows(), 3);

    // Once a lowercase "lid" row exists, reloading the same identity object picks up the planted
    // id, and the access code remains.
    api.identity.execSQL("INSERT INTO library_identity VALUES('lid'," +
                         sqlQuote(sealed("0123456789abcdef0123456789abcdef")) + ");");
    api.loadIdentity(identity);
    EXPECT_EQ(identity.libraryId, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(identity.accessCode, "code-1");
}

// A sealed value whose text is altered makes loadIdentity throw instead of returning a wrong id.
TEST_F(LibraryRowsTest, DamagedIdentityValueStopsTheReading) {
    CSQLiteApi api;
    api.openIdentityDB(identityPath());
    std::string value = sealed("0123456789abcdef0123456789abcdef");
    // The last hex digit always changes. A trailing '0' becomes '1', and anything else becomes
    // '0'.
    value[value.size() - 1] = value[value.size() - 1] == '0' ? '1' : '0';  // one bit of text
    api.identity.execSQL("INSERT INTO library_identity VALUES('lid'," + sqlQuote(value) + ");");
    LibraryIdentity identity;
    EXPECT_THROW(api.loadIdentity(identity), std::exception);
}

// One readConfigValue case: the row name, the stored text (or none), whether that text is sealed
// before insertion, and the value expected back.
struct ConfigCase {
    const char* name;
    const char* stored;  // nullptr: no row
    bool seal;
    const char* value;
};

// A missing row yields a default: "identity" for ldf and empty for the others. Stored rows are
// returned, and the sealed lsd and lqd rows come back as plain text. A name containing a quote
// works because it is passed through sqlQuote.
TEST_F(LibraryRowsTest, ConfigurationValues) {
    const ConfigCase cases[] = {
        {"ldf", nullptr, false, "identity"},
        {"lvcd", nullptr, false, ""},
        {"lsd", nullptr, false, ""},
        {"lqd", nullptr, false, ""},
        {"lvcd", "plain value", false, "plain value"},
        {"ldf", "somewhere", false, "somewhere"},
        {"lsd", "secret s", true, "secret s"},
        {"lqd", "secret q", true, "secret q"},
        {"it's", "quoted name", false, "quoted name"},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.stored ? " stored" : " missing"));
        // Names repeat across cases (ldf and lvcd are both missing and stored), so each case uses
        // a new folder. Otherwise a row from an earlier case would change a later "missing" case.
        TempTree own;
        CSQLiteApi api;
        api.openConfigDB(own.path("config"));
        if (c.stored != nullptr) {
            api.config.execSQL("INSERT INTO library_config VALUES(" + sqlQuote(c.name) + "," +
                               sqlQuote(c.seal ? sealed(c.stored) : c.stored) + ");");
        }
        // Preset so a missing row is seen to overwrite out with the default rather than leave it
        // untouched.
        std::string out = "before";
        api.readConfigValue(out, c.name);
        EXPECT_EQ(out, c.value);
    }
}

// Annotation rows are keyed by download_id. Values containing quotes must round-trip, and saving
// an existing id must replace its row.
TEST_F(LibraryRowsTest, AnnotationRowsWithQuotes) {
    CSQLiteApi api;
    api.openLibraryDB(tree.path("library"));
    api.createTables();

    // An unknown download id gives an empty row; saving it then inserts it.
    AnnotationRow none = api.getAnnotation("it's-1");
    EXPECT_EQ(none.download_id, "");
    EXPECT_EQ(none.data, "");
    EXPECT_EQ(none.updated, 0);
    EXPECT_EQ(none.last_modify, "");

    // The third id is shaped like SQL. Because it is read back verbatim and the table still counts
    // 3 rows at the end, the id is passed as quoted data.
    const AnnotationRow rows[] = {
        {"it's-1", "/home/u/annot/it's here", 1, "2024-05-01 13:02:03"},
        {"plain", "/home/u/annot/plain", 0, ""},
        {"'); DROP TABLE library_annotation; --", "x", 1, "t'"},
    };
    for (const AnnotationRow& row : rows) {
        api.saveAnnotation(row);
    }
    for (const AnnotationRow& row : rows) {
        SCOPED_TRACE(row.download_id);
        AnnotationRow read = api.getAnnotation(row.download_id);
        EXPECT_EQ(read.download_id, row.download_id);
        EXPECT_EQ(read.data, row.data);
        EXPECT_EQ(read.updated, row.updated);
        EXPECT_EQ(read.last_modify, row.last_modify);
    }

    // Saving the same id again leaves one row with the second values.
    api.saveAnnotation({"it's-1", "/other", 0, "2024-06-01 00:00:00"});
    std::vector<AnnotationRow> all;
    // queryAnnotations fills the caller's vector.
    api.queryAnnotations(
        "SELECT * FROM library_annotation WHERE download_id = " + sqlQuote("it's-1") + ";", all);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].data, "/other");
    EXPECT_EQ(all[0].updated, 0);
    EXPECT_EQ(all[0].last_modify, "2024-06-01 00:00:00");

    // The changed rows, as the upload pass asks for them.
    api.queryAnnotations("SELECT * FROM library_annotation WHERE updated = 1;", all);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].download_id, "'); DROP TABLE library_annotation; --");
    EXPECT_EQ(api.library.getTable("SELECT * FROM library_annotation;").rows(), 3);
}

}  // namespace
