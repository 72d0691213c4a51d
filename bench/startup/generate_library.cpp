// Writes a large library database for the start-up benchmark: the current schema, N contents
// (default 100,000) with their information rows, 3 tags each, 50 labels and 20 sales. Texts mix
// ASCII and Japanese; every content's last modification is sealed in the local envelope with the
// content's id, as the service's data is stored. The same seed gives the same rows.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>

#include "core/SQLiteLib.h"
#include "core/SqlQuote.h"
#include "core/myCrypt.h"
#include "foundation/binary_data.h"

namespace {

// Label ids run from L1 to L50 and sales ids from 1 to 20; each content gets three tags.
constexpr int kLabels = 50;
constexpr int kSales = 20;
constexpr int kTagsPerContent = 3;
// The number of rows in each multi-row INSERT before Inserter sends it.
constexpr int kRowsPerStatement = 500;

// All random text comes from one mt19937 seeded in main, so the output depends on the order of
// calls as well as on the seed.
class Rows {
public:
    explicit Rows(unsigned seed) : random_(seed) {}

    // Both ends are inclusive: number(1, 4) yields 1, 2, 3 or 4.
    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    std::string hex(int digits) {
        static const char kDigits[] = "0123456789abcdef";
        std::string text;
        // Each call of number(0, 15) adds one lowercase hex digit, so hex(8) gives eight of them.
        for (int i = 0; i < digits; ++i) text.push_back(kDigits[number(0, 15)]);
        return text;
    }

    std::string words(int count) {
        // The list has 15 words, matching the index range 0 to 14 drawn below.
        static const char* const kWords[] = {"本",    "図書",   "library", "の",     "story",
                                             "技術",  "guide",  "入門",    "second", "完全版",
                                             "notes", "日本語", "cloud",   "data",   "読本"};
        std::string text;
        for (int i = 0; i < count; ++i) {
            // Words are separated by single spaces, with none leading or trailing.
            if (i > 0) text += ' ';
            text += kWords[number(0, 14)];
        }
        return text;
    }

    std::string date() {
        char text[32];
        // Days stop at 28, so every month gives a valid date.
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", number(2010, 2024),
                      number(1, 12), number(1, 28), number(0, 23), number(0, 59), number(0, 59));
        return text;
    }

private:
    std::mt19937 random_;
};

std::string q(const std::string& text) {
    // Every text value is passed through sqlQuote before it is spliced into the SQL text.
    return sqlQuote(text);
}

// Runs rows of one INSERT statement in groups; the caller flushes the last group.
class Inserter {
public:
    Inserter(CSQLiteLib& db, std::string head) : db_(db), head_(std::move(head)) {}
    void add(const std::string& values) {
        // The first row of a group starts with the head and " VALUES", and later rows are joined
        // by commas, giving for example INSERT INTO t(a,b) VALUES(1,2),(3,4).
        sql_ += (count_ == 0 ? head_ + " VALUES" : std::string(",")) + "(" + values + ")";
        // With 500 rows per statement, 1,200 rows send two statements from add and leave 200 for
        // flush.
        if (++count_ == kRowsPerStatement) flush();
    }
    void flush() {
        // Does nothing when no rows are pending, so calling it twice, or on an empty inserter,
        // sends nothing.
        if (count_ > 0) {
            db_.execSQL(sql_ + ";");
            sql_.clear();
            count_ = 0;
        }
    }

private:
    CSQLiteLib& db_;
    std::string head_;
    std::string sql_;
    int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // Without a database path it prints usage and returns 2, which keeps this case apart from
    // status 1 for a failure during generation.
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_startup_generate DATABASE [CONTENTS]\n");
        return 2;
    }
    const int contents = argc > 2 ? std::atoi(argv[2]) : 100000;
    try {
        CSQLiteApi api;
        // The tables are created before any insert, and api.library is the connection that every
        // insert uses.
        api.openLibraryDB(argv[1]);
        api.createTables();
        CSQLiteLib& db = api.library;
        // One transaction wraps all the inserts. COMMIT is sent only after every inserter is
        // flushed, and an exception thrown before it leaves COMMIT unsent.
        db.execSQL("BEGIN;");
        Rows rows(20240501);
        {
            Inserter labels(db,
                            "INSERT INTO library_label(label_id,name,last_modify,delete_flag,"
                            "registerd)");
            for (int l = 1; l <= kLabels; ++l) {
                labels.add(q("L" + std::to_string(l)) + "," + q(rows.words(2)) + "," +
                           q(rows.date()) + ",0,1");
            }
            Inserter sales(db,
                           "INSERT INTO library_sales(sales_id,sales_url,sales_title,icon_name,"
                           "icon_url,type)");
            for (int s = 1; s <= kSales; ++s) {
                sales.add(std::to_string(s) + "," +
                          q("https://shop.example/sales/" + std::to_string(s)) + "," +
                          q(rows.words(3)) + "," + q("icon" + std::to_string(s) + ".png") + "," +
                          q("https://shop.example/icons/" + std::to_string(s) + ".png") + "," +
                          std::to_string(rows.number(1, 4)));
            }
            // Labels and sales are flushed here, before any content rows, so the label rows exist
            // before the tags that name them.
            labels.flush();
            sales.flush();
        }
        Inserter content(db,
                         "INSERT INTO library_contents(id,contents_id,download_id,"
                         "original_file_name,file_name,file_type,last_modify,delete_flag,"
                         "file_size,registerd,upload,recycle,global_id,contents_url,thumb_url,"
                         "crc32,navigate_message,navigate_url,viewer_type,annotation,"
                         "logging_tag)");
        Inserter info(db,
                      "INSERT INTO library_contents_info(id,title,author,distributor_name,"
                      "distributor_url,keywords,meta_name1,meta_value1,meta_name2,meta_value2,"
                      "meta_name3,meta_value3,meta_name4,meta_value4,meta_name5,meta_value5,"
                      "page_count,thumb_filename,download_date,last_access_date,status)");
        Inserter tags(db, "INSERT INTO library_contents_tag(id,label_id)");
        // Each content adds one row to content and to info and three to tags, so the tag inserter
        // sends a statement about every 167 contents and the other two every 500.
        for (int id = 1; id <= contents; ++id) {
            const std::string downloadId = rows.hex(8) + "-" + rows.hex(4) + "-" + rows.hex(4) +
                                           "-" + rows.hex(4) + "-" + rows.hex(12);
            const std::string name = rows.words(3) + " " + std::to_string(id) + ".pdf";
            // The random date goes to myCrypt::encrypt together with the content id, and the
            // result is stored as hex text.
            const std::string lastModify =
                myCrypt::encrypt(BinaryData(rows.date()), BinaryData(static_cast<uint32_t>(id)))
                    .ToHexString(false);
            content.add(std::to_string(id) + "," + q("C" + std::to_string(1000000 + id)) + "," +
                        q(downloadId) + "," + q(name) + "," + q(name) + "," +
                        q(std::to_string(rows.number(1, 13))) + "," + q(lastModify) + ",0," +
                        std::to_string(rows.number(10000, 90000000)) + ",1,0,0,0," +
                        q("https://cdn.example/contents/" + downloadId + "/body.bin") + "," +
                        q("https://cdn.example/contents/" + downloadId + "/thumb.jpg") + "," +
                        q(rows.hex(8)) + "," + q(rows.words(2)) + "," +
                        q("https://www.example/navigate/" + std::to_string(id)) + "," +
                        q(rows.number(0, 1) ? "2000" : "1000") + ",0," +
                        q("tag" + std::to_string(rows.number(1, 99))));
            info.add(std::to_string(id) + "," + q(rows.words(4)) + "," + q(rows.words(2)) + "," +
                     q(rows.words(2)) + "," + q("https://publisher.example/") + "," +
                     q(rows.words(3)) + ",'genre'," + q(rows.words(1)) + ",'series'," +
                     q(rows.words(1)) + ",'isbn'," + q(rows.hex(13)) + ",'',''," + "'',''," +
                     std::to_string(rows.number(10, 800)) + "," +
                     q("thumb_" + downloadId + ".jpg") + "," + q(rows.date()) + "," +
                     q(rows.date()) + ",'1'");
            // The tags use labels first, first+7 and first+14, wrapped into 1..50; for first = 48
            // that gives L48, L5 and L12. The offsets 0, 7 and 14 stay distinct modulo 50, so a
            // content never gets the same label twice.
            int first = rows.number(1, kLabels);
            for (int t = 0; t < kTagsPerContent; ++t) {
                tags.add(std::to_string(id) + "," +
                         q("L" + std::to_string((first + t * 7 - 1) % kLabels + 1)));
            }
        }
        // These flushes send the rows left over after the last full group of 500; without them up
        // to 499 contents, with their info and tag rows, would be missing.
        content.flush();
        info.flush();
        tags.flush();
        db.execSQL("COMMIT;");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
