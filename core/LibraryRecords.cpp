// The library tables in memory: the lookups of LibraryTables and the loaders that read each
// library table into its records (code-page steps, the sealed time of a content), and the
// pending content-state rows. The schema is LibrarySchema.cpp's.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/SQLiteLib.h"
#include "core/SQLiteText.h"
#include "core/SqlQuote.h"
#include "core/myCrypt.h"
#include "foundation/util_string.h"
#include "platform/codepage.h"
#include "platform/memhint.h"

using namespace sqlitetext;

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

void LibraryTables::addContent(const LibraryContent& content) {
    if (!indexValid()) {
        contents.push_back(content);
        rebuildIndex();
        return;
    }
    const auto position = static_cast<uint32_t>(contents.size());
    contents.push_back(content);
    const std::pair<int32_t, uint32_t> idKey(content.id, position);
    byId_.insert(std::upper_bound(byId_.begin(), byId_.end(), idKey), idKey);
    const std::pair<uint64_t, uint32_t> downloadKey(downloadIdHash(content.download_id.view()),
                                                    position);
    byDownloadId_.insert(std::upper_bound(byDownloadId_.begin(), byDownloadId_.end(), downloadKey),
                         downloadKey);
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

namespace {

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
               Fill fill, const std::string& filter = std::string()) {
    out.clear();
    {
        SQLiteTable count =
            db.getTable(std::string("SELECT COUNT(*) FROM ") + table + filter + ";");
        out.reserve(static_cast<std::size_t>(std::max(0, std::atoi(count.value(1, 0)))));
    }
    platform::AdviseHugePages(out.data(), out.capacity() * sizeof(Record));
    const uint32_t ansiCodePage = platform::AnsiCodePage();
    db.forEachRow("SELECT " + map.selectList() + " FROM " + table + filter + ";",
                  [&](const SQLiteRow& row) {
                      map.bind(row);
                      RowReader in{row, map, ansiCodePage};
                      fill(out.emplace_back(), in);
                  });
}

// The plaintext of a content's sealed time (the record's id is its password), cut to its field.
// A value that no password opens, or one too long to be the sealed form of any time the field
// keeps, leaves the field empty: one damaged row does not keep the library from loading.
std::string openSealedTime(const char* sealed, int32_t id, myCrypt::FallbackBudget& budget) {
    BinaryData envelope;
    if (*sealed == '\0' || !sealedFieldEnvelope(sealed, kFieldWidth, envelope)) {
        return std::string();
    }
    try {
        std::string plain = myCrypt::decryptWithFallback(envelope, id, budget);
        cutUtf8Field(plain);
        return plain;
    } catch (const std::exception&) {
        return std::string();
    }
}

}  // namespace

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
    loadContentRows(out, std::string());
}

bool CSQLiteApi::readContentByDownloadId(const std::string& downloadId, LibraryContent& out) {
    // The first row of that id, as the loaded tables would give it; found through the index
    // on download_id.
    std::vector<LibraryContent> found;
    loadContentRows(found, " WHERE download_id = " + sqlQuote(downloadId) +
                               " AND rowid = (SELECT MIN(rowid) FROM library_contents WHERE "
                               "download_id = " +
                               sqlQuote(downloadId) + ")");
    if (found.empty()) {
        return false;
    }
    out = std::move(found.front());
    return true;
}

void CSQLiteApi::loadContentRows(std::vector<LibraryContent>& out, const std::string& filter) {
    ColumnMap map{
        "id",         "download_id",      "contents_id",  "original_file_name", "file_name",
        "file_type",  "last_modify",      "delete_flag",  "file_size",          "registerd",
        "upload",     "recycle",          "global_id",    "contents_url",       "thumb_url",
        "crc32",      "navigate_message", "navigate_url", "viewer_type",        "annotation",
        "logging_tag"};
    // One budget for the whole table: damaged sealed times cannot hold up the load however
    // many there are.
    myCrypt::FallbackBudget budget;
    loadTable(
        library, "library_contents", map, out,
        [&budget](LibraryContent& c, RowReader& in) {
            c.id = in.number();
            in.text(c.download_id);
            in.text(c.contents_id);
            in.ansi(c.original_file_name);
            in.ansi(c.file_name);
            in.text(c.file_type);
            c.last_modify = openSealedTime(in.next(), c.id, budget);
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
        },
        filter);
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

namespace {

// The pending values of update_contents, each read as the hex digits of its bytes: SQLite hands
// the values of a row over as NUL-terminated texts, which end a date at a NUL inside it and a
// BLOB at its first zero byte, and a row read short would never match its own deletion. NULL
// reads as no bytes, as it did as a text.
constexpr const char* kPendingColumns[] = {"last_access_date", "last_modify", "delete_flag"};

std::string bytesOfHex(const char* digits) {
    const std::string text(digits);
    std::string bytes(text.size() / 2, '\0');
    if (!bytes.empty()) {
        Util::HexToBytes(text, reinterpret_cast<unsigned char*>(bytes.data()),
                         static_cast<uint32_t>(bytes.size()));
    }
    return bytes;
}

// A stored value as a row gives it to send: its text as far as the first NUL, cut to its field.
std::string sentText(const std::string& stored) {
    std::string text(stored.c_str());
    cutUtf8Field(text);
    return text;
}

}  // namespace

void CSQLiteApi::readUpdateContents(std::vector<UpdateContent>& out, int32_t id) {
    out.clear();
    std::string select = "SELECT id";
    for (const char* column : kPendingColumns) {
        select += std::string(", hex(") + column + ")";
    }
    select += " FROM update_contents";
    if (id != -1) {
        select += " WHERE id=" + std::to_string(id);
    }
    library.forEachRow(select + ";", [&](const SQLiteRow& row) {
        UpdateContent& u = out.emplace_back();
        u.id = std::atoi(row.value(0));
        u.stored.last_access_date = bytesOfHex(row.value(1));
        u.stored.last_modify = bytesOfHex(row.value(2));
        u.stored.delete_flag = bytesOfHex(row.value(3));
        u.last_access_date = sentText(u.stored.last_access_date);
        u.last_modify = sentText(u.stored.last_modify);
        u.delete_flag = std::atoi(u.stored.delete_flag.c_str());
    });
}

void CSQLiteApi::deleteUpdateContent(const UpdateContent& row) {
    // Each value is compared by its bytes as it was read, written as a BLOB literal (a NUL cannot
    // stand in a quoted text). A number or a text casts to the bytes of its text form, so a flag
    // stored as a number or as text, and a NULL, match as they did then.
    const std::string* stored[] = {&row.stored.last_access_date, &row.stored.last_modify,
                                   &row.stored.delete_flag};
    std::string sql = "DELETE FROM update_contents WHERE id = " + std::to_string(row.id);
    for (std::size_t i = 0; i < std::size(kPendingColumns); ++i) {
        sql +=
            std::string(" AND IFNULL(CAST(") + kPendingColumns[i] + " AS BLOB), X'') = X'" +
            Util::BytesToHex(stored[i]->data(), static_cast<uint32_t>(stored[i]->size()), false) +
            "'";
    }
    library.execSQL(sql + ";");
}
