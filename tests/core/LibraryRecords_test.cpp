// The library tables in memory: loading every table, the per-field forms (code page, envelope,
// flags, numbers), the field limits, the lookups and the pending content-state rows.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/SQLiteLib.h"
#include "core/SqlQuote.h"
#include "core/myCrypt.h"
#include "foundation/binary_data.h"
#include "tests/core/helpers/test_support.h"

namespace {

using coretest::TempTree;

// The hex text of an envelope sealed with a record's number as its password.
std::string sealedFor(const std::string& plain, uint32_t password) {
    return myCrypt::encrypt(BinaryData(plain), BinaryData(password)).ToHexString(false);
}

class LibraryRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        coretest::setEnv("LC_ALL", "C");
        ::unsetenv("SHELF_ACP");
        api.openLibraryDB(tree.path("library"));
        api.createTables();
    }
    void TearDown() override { ::unsetenv("SHELF_ACP"); }

    void exec(const std::string& sql) { api.library.execSQL(sql); }

    TempTree tree;
    CSQLiteApi api;
};

TEST_F(LibraryRecordsTest, EmptyLibraryLoadsEmptyTables) {
    exec("DELETE FROM library_label;");
    LibraryTables tables;
    tables.contents.emplace_back().id = 99;  // loading replaces what was there
    api.loadAll(tables);
    EXPECT_TRUE(tables.contents.empty());
    EXPECT_TRUE(tables.infos.empty());
    EXPECT_TRUE(tables.tags.empty());
    EXPECT_TRUE(tables.contentSales.empty());
    EXPECT_TRUE(tables.labels.empty());
    EXPECT_TRUE(tables.sales.empty());
    for (int32_t id : {0, 1, 99, -1}) {
        LibraryContent none = tables.findById(id);
        EXPECT_EQ(none.id, 0);
        EXPECT_EQ(none.download_id, "");
    }
    EXPECT_EQ(tables.findByDownloadId("").id, 0);
}

TEST_F(LibraryRecordsTest, ContentFieldsTakeTheirForms) {
    exec(
        "INSERT INTO library_contents(id,contents_id,download_id,original_file_name,file_name,"
        "file_type,last_modify,delete_flag,file_size,registerd,upload,recycle,global_id,"
        "contents_url,thumb_url,crc32,navigate_message,navigate_url,viewer_type,annotation,"
        "logging_tag) VALUES(7,'c7','D-7','原本.pdf','本.pdf','1'," +
        sqlQuote(sealedFor("2024-05-01 13:02:03", 7)) +
        ",1,'12345x',1,2,'01',NULL,'https://h/c','https://h/t','abcd','案内','https://h/n',"
        "'2000',3,'tag');");
    LibraryTables tables;
    api.loadAll(tables);
    ASSERT_EQ(tables.contents.size(), 1u);
    const LibraryContent& c = tables.contents[0];
    EXPECT_EQ(c.id, 7);
    EXPECT_EQ(c.download_id, "D-7");
    EXPECT_EQ(c.contents_id, "c7");
    EXPECT_EQ(c.original_file_name, "原本.pdf");  // the ANSI code page is UTF-8 here
    EXPECT_EQ(c.file_name, "本.pdf");
    EXPECT_EQ(c.file_type, "1");
    EXPECT_EQ(c.last_modify, "2024-05-01 13:02:03");
    EXPECT_TRUE(c.delete_flag);
    EXPECT_EQ(c.file_size, 12345);
    EXPECT_TRUE(c.registerd);
    EXPECT_FALSE(c.upload);  // only a value reading exactly 1 is true
    EXPECT_TRUE(c.recycle);  // "01" reads as 1
    EXPECT_FALSE(c.global_id);
    EXPECT_EQ(c.contents_url, "https://h/c");
    EXPECT_EQ(c.thumb_url, "https://h/t");
    EXPECT_EQ(c.crc32, "abcd");
    EXPECT_EQ(c.navigate_message, "案内");
    EXPECT_EQ(c.navigate_url, "https://h/n");
    EXPECT_EQ(c.viewer_type, "2000");
    EXPECT_EQ(c.annotation, 3);
    EXPECT_EQ(c.logging_tag, "tag");
}

struct FlagCase {
    const char* stored;  // SQL literal
    bool flag;
};

TEST_F(LibraryRecordsTest, DeleteFlagIsTrueOnlyForOne) {
    const FlagCase cases[] = {{"1", true},   {"2", false},   {"0", false},  {"NULL", false},
                              {"'1'", true}, {"'x'", false}, {"-1", false}, {"'1abc'", true}};
    int id = 0;
    for (const FlagCase& c : cases) {
        exec("INSERT INTO library_contents(id,delete_flag) VALUES(" + std::to_string(++id) + "," +
             c.stored + ");");
    }
    LibraryTables tables;
    api.loadAll(tables);
    ASSERT_EQ(tables.contents.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(tables.contents[i].delete_flag, cases[i].flag) << cases[i].stored;
    }
}

TEST_F(LibraryRecordsTest, LastModifyFallsBackToLowerPasswords) {
    // Sealed with a number at or below the record's id: found again.
    exec("INSERT INTO library_contents(id,last_modify) VALUES(10," +
         sqlQuote(sealedFor("sealed with 3", 3)) + ");");
    exec("INSERT INTO library_contents(id,last_modify) VALUES(11," +
         sqlQuote(sealedFor("sealed with 0", 0)) + ");");
    exec("INSERT INTO library_contents(id,last_modify) VALUES(12,'');");
    LibraryTables tables;
    api.loadAll(tables);
    ASSERT_EQ(tables.contents.size(), 3u);
    EXPECT_EQ(tables.contents[0].last_modify, "sealed with 3");
    EXPECT_EQ(tables.contents[1].last_modify, "sealed with 0");
    EXPECT_EQ(tables.contents[2].last_modify, "");

    // Sealed with a number above the id: no password from the id down opens it. The row loads
    // with the field empty, and so do the rows after it.
    exec("INSERT INTO library_contents(id,last_modify) VALUES(13," +
         sqlQuote(sealedFor("sealed with 20", 20)) + ");");
    exec("INSERT INTO library_contents(id,last_modify) VALUES(14," +
         sqlQuote(sealedFor("sealed with 14", 14)) + ");");
    api.loadAll(tables);
    ASSERT_EQ(tables.contents.size(), 5u);
    EXPECT_EQ(tables.contents[3].id, 13);
    EXPECT_EQ(tables.contents[3].last_modify, "");
    EXPECT_EQ(tables.contents[4].last_modify, "sealed with 14");
}

// Damaged sealed times, however many and at whatever id, cost the load a bounded number of
// decryptions: one for an envelope that cannot be read, a window's worth for one that does not
// open, and no more than one budget for the whole table. Intact rows among them still load.
TEST_F(LibraryRecordsTest, DamagedSealedTimesCostABoundedNumberOfTries) {
    constexpr int32_t kTop = 2147483647;
    const std::string unreadable = "01020200100000";  // key index 0
    const int kDamaged = 150;
    exec("BEGIN;");
    exec("INSERT INTO library_contents(id,last_modify) VALUES(" + std::to_string(kTop) + "," +
         sqlQuote(unreadable) + ");");
    for (int i = 0; i < kDamaged; ++i) {
        const int32_t id = 5000 + 2 * i;
        // Sealed with a number above the row's id: no password of the fallback opens it.
        exec("INSERT INTO library_contents(id,last_modify) VALUES(" + std::to_string(id) + "," +
             sqlQuote(sealedFor("never opened", static_cast<uint32_t>(id + 1))) + ");");
        exec("INSERT INTO library_contents(id,last_modify) VALUES(" + std::to_string(id + 1) + "," +
             sqlQuote(sealedFor("intact " + std::to_string(i), id + 1)) + ");");
    }
    exec("COMMIT;");

    const uint64_t before = myCrypt::fallbackTries();
    LibraryTables tables;
    api.loadAll(tables);
    const uint64_t tries = myCrypt::fallbackTries() - before;

    ASSERT_EQ(tables.contents.size(), static_cast<std::size_t>(2 * kDamaged + 1));
    for (const LibraryContent& c : tables.contents) {
        if (c.id == kTop || c.id % 2 == 0) {
            EXPECT_EQ(c.last_modify, "") << c.id;
        } else {
            EXPECT_EQ(c.last_modify, "intact " + std::to_string((c.id - 5001) / 2)) << c.id;
        }
    }
    // Every row pays its first try; the fallback of all damaged rows together stays within one
    // budget.
    EXPECT_LE(tries, tables.contents.size() + myCrypt::kFallbackBudget);
    EXPECT_GE(tries, tables.contents.size());
}

// A damaged sealed time costs the load what a damaged value of normal size costs, whatever its
// size: a value longer than any sealed time that a record keeps is damaged at once, neither
// decoded nor tried. Its row loads with the time empty, as for any damaged value.
TEST_F(LibraryRecordsTest, AnOversizedSealedTimeIsDamagedAtOnce) {
    constexpr int32_t kId = 5000;
    // A well-formed envelope of 2 MiB (4 MiB of hex digits) that no password from the row's id
    // down opens: every try would decrypt and hash all of it.
    const myCrypt::Choice choice{myCrypt::CipherArcFour, myCrypt::DigestSha1, 7};
    const std::string damaged =
        myCrypt::encrypt(BinaryData(std::string((2u << 20) - 36, 't')),
                         BinaryData(static_cast<uint32_t>(kId + 1)), choice,
                         myCrypt::ProcessKeyTable())
            .ToHexString(false);
    ASSERT_EQ(damaged.size(), 4u << 20);
    exec("INSERT INTO library_contents(id,last_modify) VALUES(" + std::to_string(kId) + "," +
         sqlQuote(damaged) + ");");
    exec("INSERT INTO library_contents(id,last_modify) VALUES(" + std::to_string(kId + 1) + "," +
         sqlQuote(sealedFor("2024-06-07 08:09:10", kId + 1)) + ");");

    const uint64_t triesBefore = myCrypt::fallbackTries();
    const auto start = std::chrono::steady_clock::now();
    LibraryTables tables;
    api.loadAll(tables);
    const auto took = std::chrono::steady_clock::now() - start;

    ASSERT_EQ(tables.contents.size(), 2u);
    EXPECT_EQ(tables.contents[0].last_modify, "");
    EXPECT_EQ(tables.contents[1].last_modify, "2024-06-07 08:09:10");
    EXPECT_EQ(myCrypt::fallbackTries() - triesBefore, 1u) << "only the intact time is tried";
    // A generous guard against a load that decrypts the value once per password.
    EXPECT_LT(took, std::chrono::seconds(3))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

    // The field operation refuses it the same way, with the field left as it was.
    std::string field = damaged;
    const uint64_t fieldTriesBefore = myCrypt::fallbackTries();
    EXPECT_THROW(decryptField(field, kId), std::exception);
    EXPECT_EQ(myCrypt::fallbackTries(), fieldTriesBefore);
    EXPECT_EQ(field, damaged);
}

TEST_F(LibraryRecordsTest, SealedFieldTextForms) {
    const std::string hex = sealedFor("2024-01-02 03:04:05", 42);
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string spaced;
    for (std::size_t i = 0; i < hex.size(); i += 2) spaced += hex.substr(i, 2) + ":";
    struct Form {
        const char* name;
        std::string text;
    };
    // Either case is read, characters that are no hex digits are skipped and a last digit
    // without a partner is dropped.
    const Form forms[] = {{"lower case", hex},
                          {"upper case", upper},
                          {"with separators", spaced},
                          {"with a stray last digit", hex + "f"}};
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        std::string field = form.text;
        decryptField(field, 42);
        EXPECT_EQ(field, "2024-01-02 03:04:05");
    }
    std::string empty;
    decryptField(empty, 42);
    EXPECT_EQ(empty, "");
}

TEST_F(LibraryRecordsTest, OtherTablesLoadInRowOrder) {
    exec(
        "INSERT INTO library_contents_info(id,title,author,meta_value5,page_count,"
        "thumb_filename,download_date,last_access_date,status,thumbnail) VALUES(3,'題','著者',"
        "'m5','42','t.jpg','2024-01-01','2024-02-02','s',x'00ff');"
        "INSERT INTO library_contents_tag VALUES(3,'L2');"
        "INSERT INTO library_contents_tag VALUES(3,'L1');"
        "INSERT INTO library_contents_sales VALUES(3,9);"
        "INSERT INTO library_label VALUES('L1','ラベル','2024',2,1);"
        "INSERT INTO library_sales(sales_id,sales_url,sales_title,icon_name,icon_url,type) "
        "VALUES(9,'https://s','売り場','i.png','https://i',4);");
    LibraryTables tables;
    api.loadAll(tables);

    ASSERT_EQ(tables.infos.size(), 1u);
    EXPECT_EQ(tables.infos[0].id, 3);
    EXPECT_EQ(tables.infos[0].title, "題");
    EXPECT_EQ(tables.infos[0].author, "著者");
    EXPECT_EQ(tables.infos[0].meta_value5, "m5");
    EXPECT_EQ(tables.infos[0].page_count, 42);
    EXPECT_EQ(tables.infos[0].thumb_filename, "t.jpg");
    EXPECT_EQ(tables.infos[0].download_date, "2024-01-01");
    EXPECT_EQ(tables.infos[0].last_access_date, "2024-02-02");

    ASSERT_EQ(tables.tags.size(), 2u);
    EXPECT_EQ(tables.tags[0].label_id, "L2");
    EXPECT_EQ(tables.tags[1].label_id, "L1");
    ASSERT_EQ(tables.contentSales.size(), 1u);
    EXPECT_EQ(tables.contentSales[0].id, 3);
    EXPECT_EQ(tables.contentSales[0].sales_id, 9);

    ASSERT_EQ(tables.labels.size(), 2u);  // the trash label first: it was written first
    EXPECT_EQ(tables.labels[0].label_id, "_TRASH_BOX");
    EXPECT_EQ(tables.labels[0].name, "Trash");
    EXPECT_EQ(tables.labels[1].label_id, "L1");
    EXPECT_EQ(tables.labels[1].name, "ラベル");
    EXPECT_EQ(tables.labels[1].last_modify, "2024");
    EXPECT_FALSE(tables.labels[1].delete_flag);
    EXPECT_TRUE(tables.labels[1].registerd);

    ASSERT_EQ(tables.sales.size(), 1u);
    EXPECT_EQ(tables.sales[0].sales_id, 9);
    EXPECT_EQ(tables.sales[0].sales_title, "売り場");
    EXPECT_EQ(tables.sales[0].icon_name, "i.png");
    EXPECT_EQ(tables.sales[0].type, 4);
}

TEST_F(LibraryRecordsTest, TextsAreConvertedToTheAnsiCodePage) {
    coretest::setEnv("SHELF_ACP", "1252");
    exec("INSERT INTO library_contents(id,download_id,file_name) VALUES(1,'café','café 本.pdf');");
    LibraryTables tables;
    api.loadAll(tables);
    ASSERT_EQ(tables.contents.size(), 1u);
    EXPECT_EQ(tables.contents[0].download_id, "café");         // kept as stored (UTF-8)
    EXPECT_EQ(tables.contents[0].file_name, "caf\xe9 ?.pdf");  // Windows-1252
}

struct LimitCase {
    const char* name;
    std::string stored;
    std::string expected;
};

TEST_F(LibraryRecordsTest, LongValuesAreCutAtACharacterBoundary) {
    auto repeat = [](const std::string& piece, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += piece;
        return text;
    };
    // download_id and title hold 1,023 bytes, contents_url 4,095.
    const LimitCase downloadIds[] = {
        {"fits", std::string(1023, 'a'), std::string(1023, 'a')},
        {"one byte over", std::string(1024, 'b'), std::string(1023, 'b')},
        {"three-byte characters", repeat("本", 400), repeat("本", 341)},
        {"two-byte characters", "x" + repeat("é", 600), "x" + repeat("é", 511)},
    };
    int id = 0;
    for (const LimitCase& c : downloadIds) {
        exec("INSERT INTO library_contents(id,download_id,file_name,contents_url) VALUES(" +
             std::to_string(++id) + "," + sqlQuote(c.stored) + "," + sqlQuote(c.stored) + "," +
             sqlQuote(repeat(c.stored, 5)) + ");");
    }
    LibraryTables tables;
    api.loadAll(tables);
    ASSERT_EQ(tables.contents.size(), std::size(downloadIds));
    for (std::size_t i = 0; i < std::size(downloadIds); ++i) {
        SCOPED_TRACE(downloadIds[i].name);
        const LibraryContent& c = tables.contents[i];
        EXPECT_EQ(c.download_id, downloadIds[i].expected);
        EXPECT_EQ(c.file_name, downloadIds[i].expected);  // converted, same limit
        EXPECT_LE(c.contents_url.size(), 4095u);
        EXPECT_GE(c.contents_url.size(), 4093u);  // at most one character short
        const std::string url = repeat(downloadIds[i].stored, 5);
        EXPECT_EQ(c.contents_url, url.substr(0, c.contents_url.size()));
    }
}

TEST_F(LibraryRecordsTest, LookupsGiveTheFirstRecordLoaded) {
    exec(
        "INSERT INTO library_contents(id,download_id,file_type) VALUES(5,'dup','first');"
        "INSERT INTO library_contents(id,download_id,file_type) VALUES(6,'dup','second');"
        "INSERT INTO library_contents(id,download_id,file_type) VALUES(8,'Dup','third');");
    LibraryTables tables;
    api.loadAll(tables);
    EXPECT_EQ(tables.findByDownloadId("dup").file_type, "first");
    EXPECT_EQ(tables.findByDownloadId("Dup").file_type, "third");  // case-sensitive
    EXPECT_EQ(tables.findByDownloadId("dup ").id, 0);              // whole text
    EXPECT_EQ(tables.findByDownloadId("du").id, 0);
    EXPECT_EQ(tables.findById(6).file_type, "second");
    EXPECT_EQ(tables.findById(7).id, 0);

    // Records added by hand are found as well, also before the index is rebuilt.
    LibraryContent extra;
    extra.id = 5;
    extra.download_id = "extra";
    tables.contents.push_back(extra);
    EXPECT_EQ(tables.findByDownloadId("extra").id, 5);
    EXPECT_EQ(tables.findById(5).download_id, "dup");  // still the first with that id
    tables.rebuildIndex();
    EXPECT_EQ(tables.findByDownloadId("extra").id, 5);
    EXPECT_EQ(tables.findById(5).download_id, "dup");
}

TEST_F(LibraryRecordsTest, PendingContentStates) {
    exec(
        "INSERT INTO update_contents VALUES(1,'2024-01-01','m1',-2);"
        "INSERT INTO update_contents VALUES(2,'','m2',1);"
        "INSERT INTO update_contents VALUES(3,NULL,NULL,NULL);");
    std::vector<UpdateContent> rows;
    api.readUpdateContents(rows, -1);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, 1);
    EXPECT_EQ(rows[0].last_access_date, "2024-01-01");
    EXPECT_EQ(rows[0].last_modify, "m1");
    EXPECT_EQ(rows[0].delete_flag, UpdateContent::kNotSet);
    EXPECT_EQ(rows[1].delete_flag, 1);
    EXPECT_EQ(rows[2].last_access_date, "");
    EXPECT_EQ(rows[2].delete_flag, 0);

    api.readUpdateContents(rows, 2);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, 2);
    api.readUpdateContents(rows, 4);
    EXPECT_TRUE(rows.empty());
}

}  // namespace

// The records' text type: short texts inside the object, longer ones on the heap; copies,
// moves and assignments keep the exact bytes, a NUL after them, and the source intact.
TEST(FieldTextTest, KeepsTextsOfEveryLengthThroughCopiesAndMoves) {
    for (std::size_t length : {0u, 1u, 14u, 15u, 16u, 17u, 1023u, 4095u}) {
        std::string text(length, 'a');
        for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
        FieldText field(text);
        ASSERT_EQ(field.size(), length);
        EXPECT_EQ(field, text);
        EXPECT_EQ(field.c_str()[length], '\0');
        EXPECT_EQ(field.empty(), length == 0);

        FieldText copy(field);
        EXPECT_EQ(copy, text);
        FieldText assigned("other text that is long enough for the heap");
        assigned = field;
        EXPECT_EQ(assigned, text);
        EXPECT_EQ(field, text);

        FieldText moved(std::move(copy));
        EXPECT_EQ(moved, text);
        EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from field is empty by design
        FieldText moveAssigned("x");
        moveAssigned = std::move(moved);
        EXPECT_EQ(moveAssigned, text);

        // Assigning a field its own text, also through a pointer into it.
        moveAssigned = moveAssigned.c_str();
        EXPECT_EQ(moveAssigned, text);
        moveAssigned.assignNew(moveAssigned.c_str() + length / 2, length - length / 2);
        EXPECT_EQ(moveAssigned, text.substr(length / 2));
        EXPECT_EQ(std::string(field), text);
    }
}
