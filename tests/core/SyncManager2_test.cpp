// The content-state batches: pending rows of a real library database pushed to the real service
// stand-in, in batches of 50.
#include "core/SyncManager2.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/PelmoxActivate.h"
#include "core/SQLiteLib.h"
#include "core/TessaryException.h"
#include "foundation/errorhandler.h"
#include "foundation/progress.h"
#include "tests/support/service.h"
#include "tests/support/service_replies.h"

using shelftest::Reply;
using shelftest::Scenario;
using shelftest::ScopedEnv;
using shelftest::ServicePeer;
using shelftest::TempDir;
using shelftest::TrustedServicePeer;

namespace {

// Records what a push reports.
class RecordingProgress : public VorlaneLib::Progress::IControl {
public:
    void Push(int32_t, int32_t) override {}
    void Pop() override {}
    void SetProgress(int32_t percent, const VorlaneLib::Progress::TransferInfo* info) override {
        percents.push_back(percent);
        withDetails += info != nullptr;
    }
    void SetMessage(const char*, const VorlaneLib::Progress::TransferInfo*) override {}
    void Update(int32_t, const char*, const VorlaneLib::Progress::TransferInfo*) override {}

    std::vector<int32_t> percents;
    int withDetails = 0;
};

// One pending row as it goes into update_contents.
struct PendingRow {
    int id;
    std::string lastAccessDate;
    std::string lastModify;
    int deleteFlag;
};

class SyncManager2Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service_ = new TrustedServicePeer(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }

    void SetUp() override {
        service_->ClearRequests();
        service_->SetScenario(Scenario());
        db_.openLibraryDB(dir_.File("contents"));
        db_.createTables();
        // Contents 1 to 200 are known, with download ids "dl<id>".
        std::string sql = "BEGIN;";
        for (int id = 1; id <= 200; ++id) {
            sql += "INSERT INTO library_contents(id, download_id, file_type) VALUES(" +
                   std::to_string(id) + ", 'dl" + std::to_string(id) + "', '6');";
        }
        db_.library.execSQL(sql + "COMMIT;");
        db_.loadAll(tables_);
        setting_.proxyType = 0;
        SetSettingText(setting_.licenseHost, "127.0.0.1:" + std::to_string(service_->Port()));
        setting_.licensePort = 443;
        setting_.timeout = 20;
        setting_.retryCount = 0;
    }

    void AddRows(const std::vector<PendingRow>& rows) {
        std::string sql = "BEGIN;";
        for (const PendingRow& r : rows) {
            sql +=
                "INSERT INTO update_contents(id, last_access_date, last_modify, delete_flag) "
                "VALUES(" +
                std::to_string(r.id) + ", '" + r.lastAccessDate + "', '" + r.lastModify + "', " +
                std::to_string(r.deleteFlag) + ");";
        }
        db_.library.execSQL(sql + "COMMIT;");
    }
    // Rows 1..count, each giving an item.
    void AddItemRows(int count) {
        std::vector<PendingRow> rows;
        for (int id = 1; id <= count; ++id) {
            rows.push_back({id, "2024-03-04 05:06:07", "", id % 3 == 0 ? 1 : 0});
        }
        AddRows(rows);
    }
    int Pending() {
        return std::stoi(db_.library.getTable("SELECT COUNT(*) FROM update_contents;").value(1, 0));
    }
    // Every pending row as "id|last_access_date|last_modify|delete_flag;", by id.
    std::string PendingRows() {
        SQLiteTable table = db_.library.getTable(
            "SELECT id, last_access_date, last_modify, delete_flag FROM update_contents ORDER BY "
            "id;");
        std::string out;
        for (int r = 1; r <= table.rows(); ++r) {
            out += std::string(table.value(r, 0)) + "|" + table.value(r, 1) + "|" +
                   table.value(r, 2) + "|" + table.value(r, 3) + ";";
        }
        return out;
    }
    // The form fields of each request the service received.
    std::vector<std::vector<std::pair<std::string, std::string>>> Batches() {
        std::vector<std::vector<std::pair<std::string, std::string>>> out;
        for (const auto& r : service_->Requests()) {
            EXPECT_EQ(r.path, shelftest::kContentsPath);
            out.push_back(shelftest::FormFields(r.body));
        }
        return out;
    }
    static std::string Field(const std::vector<std::pair<std::string, std::string>>& fields,
                             const std::string& name) {
        for (const auto& f : fields) {
            if (f.first == name) return f.second;
        }
        return "(absent)";
    }
    void Reply15000() {
        service_->SetScenario(
            Scenario().Route(shelftest::kContentsPath, shelftest::ContentsReply(15000, "OK")));
    }

    static TrustedServicePeer* service_;
    TempDir dir_{"shelfsynctest"};
    CSQLiteApi db_;
    LibraryTables tables_;
    SettingsBlock setting_;
    LibraryIdentity identity_{"0123456789abcdef0123456789abcdef", "access code"};
    RecordingProgress progress_;
};
TrustedServicePeer* SyncManager2Test::service_ = nullptr;

TEST_F(SyncManager2Test, BatchesOfFiftyThenDeletion) {
    struct Case {
        int rows;
        std::vector<int> batches;
    } cases[] = {{120, {50, 50, 20}}, {50, {50}}, {51, {50, 1}}, {1, {1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows");
        db_.library.execSQL("DELETE FROM update_contents;");
        service_->ClearRequests();
        progress_.percents.clear();
        Reply15000();
        AddItemRows(c.rows);

        SyncManager2 sync(&tables_, identity_, &db_, setting_, &progress_);
        sync.sync(-1);

        auto batches = Batches();
        ASSERT_EQ(batches.size(), c.batches.size());
        int first = 1;
        for (size_t b = 0; b < batches.size(); ++b) {
            EXPECT_EQ(Field(batches[b], "DataCount"), std::to_string(c.batches[b]));
            EXPECT_EQ(Field(batches[b], "LibraryID"), "0123456789abcdef0123456789abcdef");
            EXPECT_EQ(Field(batches[b], "AccessCode"), "access code");
            // Items are numbered from 1 in each batch, in the order the rows were read.
            for (int n = 1; n <= c.batches[b]; ++n) {
                const int id = first + n - 1;
                const std::string num = std::to_string(n);
                EXPECT_EQ(Field(batches[b], "DownloadID" + num), "dl" + std::to_string(id));
                EXPECT_EQ(Field(batches[b], "Delete" + num), id % 3 == 0 ? "true" : "false");
                EXPECT_EQ(Field(batches[b], "LastAccessDate" + num), "2024-03-04 05:06:07");
                EXPECT_EQ(Field(batches[b], "LastModify" + num), "(absent)");
            }
            EXPECT_EQ(Field(batches[b], "DownloadID" + std::to_string(c.batches[b] + 1)),
                      "(absent)");
            first += c.batches[b];
        }
        EXPECT_EQ(Pending(), 0);
        EXPECT_EQ(progress_.percents, std::vector<int32_t>({100}));
        EXPECT_EQ(progress_.withDetails, 0);
    }
}

// A failure of the second of three batches: the first went out, nothing is deleted, no 100 %.
TEST_F(SyncManager2Test, FailedBatchLeavesEveryRowPending) {
    AddItemRows(120);
    service_->SetScenario(Scenario().Route(
        shelftest::kContentsPath, {shelftest::ContentsReply(15000, "OK"), Reply::Text("down", 500),
                                   shelftest::ContentsReply(15000, "OK")}));

    SyncManager2 sync(&tables_, identity_, &db_, setting_, &progress_);
    sync.sync(-1);  // the failure is swallowed
    EXPECT_EQ(Batches().size(), 2u);
    EXPECT_EQ(Pending(), 120);
    EXPECT_TRUE(progress_.percents.empty());

    // The same through pushRows: the error arrives unchanged.
    service_->ClearRequests();
    service_->SetScenario(Scenario().Route(
        shelftest::kContentsPath,
        {shelftest::ContentsReply(15000, "OK"), shelftest::ContentsReply(15003, "maintenance")}));
    std::vector<UpdateContent> rows;
    db_.readUpdateContents(rows, -1);
    try {
        sync.pushRows(rows);
        FAIL() << "no exception";
    } catch (const TessaryException& e) {
        EXPECT_EQ(e.code, TessaryCode::StateUpdate);
        ASSERT_EQ(e.addInfos.size(), 1u);
        EXPECT_EQ(e.addInfos[0].value, L"15003:maintenance");
    }
    EXPECT_EQ(Batches().size(), 2u);
    EXPECT_EQ(Pending(), 120);
    EXPECT_TRUE(progress_.percents.empty());

    // The next push sends them all again.
    service_->ClearRequests();
    Reply15000();
    sync.sync(-1);
    EXPECT_EQ(Batches().size(), 3u);
    EXPECT_EQ(Pending(), 0);
}

TEST_F(SyncManager2Test, PartlyRefusedBatch) {
    const std::vector<shelftest::RefusedItem> refused = {
        {"dl7", std::string("label"), 15100, "gone"}, {"dl9", std::nullopt, 15101, "locked"}};
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "errors kept" : "errors dropped");
        db_.library.execSQL("DELETE FROM update_contents;");
        service_->ClearRequests();
        progress_.percents.clear();
        AddItemRows(120);
        service_->SetScenario(Scenario().Route(
            shelftest::kContentsPath, {shelftest::ContentsReply(15001, "partly refused", refused),
                                       shelftest::ContentsReply(15000, "OK")}));

        SyncManager2 sync(&tables_, identity_, &db_, setting_, &progress_);
        sync.setKeepErrors(keep);
        std::vector<UpdateContent> rows;
        db_.readUpdateContents(rows, -1);
        if (!keep) {
            ASSERT_NO_THROW(sync.pushRows(rows));
            EXPECT_EQ(Batches().size(), 3u);
            EXPECT_EQ(Pending(), 0);
            EXPECT_EQ(progress_.percents, std::vector<int32_t>({100}));
            EXPECT_TRUE(sync.errors().empty());
        } else {
            try {
                sync.pushRows(rows);
                FAIL() << "no exception";
            } catch (const TessaryException& e) {
                EXPECT_EQ(e.code, TessaryCode::StateUpdate);
                ASSERT_EQ(e.addInfos.size(), 1u);
                EXPECT_EQ(e.addInfos[0].value, L"15001:partly refused");
            }
            EXPECT_EQ(Batches().size(), 1u);
            EXPECT_EQ(Pending(), 120);
            EXPECT_TRUE(progress_.percents.empty());
            ASSERT_EQ(sync.errors().size(), 2u);
            EXPECT_EQ(sync.errors()[0].downloadId, "dl7");
            EXPECT_EQ(sync.errors()[0].labelId, "label");
            EXPECT_EQ(sync.errors()[0].status, 15100);
            EXPECT_EQ(sync.errors()[1].downloadId, "dl9");
            EXPECT_EQ(sync.errors()[1].labelId, "");
            EXPECT_EQ(sync.errors()[1].statusDescription, "locked");
        }
    }
}

struct MeanwhileCase {
    const char* name;
    std::string script;   // what the host writes while the push is in flight
    std::string pending;  // the rows afterwards, "id|last_access_date|last_modify|delete_flag;"
};

// The host writes a content's state while its earlier state is on its way to the service: only
// the state that was sent leaves the table; a newer one stays pending and is what the next push
// sends.
TEST_F(SyncManager2Test, AStateWrittenDuringThePushStaysForTheNext) {
    const MeanwhileCase cases[] = {
        {"a newer access date",
         "UPDATE update_contents SET last_access_date = '2024-02-02 00:00:00' WHERE id = 4;",
         "4|2024-02-02 00:00:00||-2;"},
        {"the delete flag set", "UPDATE update_contents SET delete_flag = 1 WHERE id = 4;",
         "4|2024-01-01 00:00:00||1;"},
        {"a modification time added",
         "UPDATE update_contents SET last_modify = '2024-03-03 10:00:00' WHERE id = 4;",
         "4|2024-01-01 00:00:00|2024-03-03 10:00:00|-2;"},
        {"the row written again as it was",
         "DELETE FROM update_contents WHERE id = 4;"
         "INSERT INTO update_contents VALUES(4, '2024-01-01 00:00:00', '', -2);",
         ""},
        {"bytes after a NUL added to the access date",
         "UPDATE update_contents SET last_access_date = "
         "CAST(X'323032342D30312D30312030303A30303A30300078' AS TEXT) WHERE id = 4;",
         "4|2024-01-01 00:00:00||-2;"},
        {"nothing", "SELECT 1;", ""},
    };
    auto run = [this](const MeanwhileCase& c) {
        db_.library.execSQL("DELETE FROM update_contents;");
        service_->ClearRequests();
        AddRows({{4, "2024-01-01 00:00:00", "", -2}});
        service_->SetScenario(Scenario().Route(
            shelftest::kContentsPath,
            {shelftest::ContentsReply(15000, "OK").RunSqlFirst(dir_.File("contents"), c.script),
             shelftest::ContentsReply(15000, "OK")}));

        SyncManager2 sync(&tables_, identity_, &db_, setting_, nullptr);
        sync.sync(-1);
        auto batches = Batches();
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(Field(batches[0], "LastAccessDate1"), "2024-01-01 00:00:00");
        EXPECT_EQ(PendingRows(), c.pending);

        // The next push sends the newer state, and then nothing is pending.
        service_->ClearRequests();
        sync.sync(-1);
        batches = Batches();
        if (c.pending.empty()) {
            EXPECT_TRUE(batches.empty());
            return;
        }
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(Field(batches[0], "DataCount"), "1");
        EXPECT_EQ(Field(batches[0], "DownloadID1"), "dl4");
        const std::string modify = Field(batches[0], "LastModify1");
        const std::string sent = "4|" + Field(batches[0], "LastAccessDate1") + "|" +
                                 (modify == "(absent)" ? "" : modify) + "|" +
                                 (Field(batches[0], "Delete1") == "true" ? "1" : "-2") + ";";
        EXPECT_EQ(sent, c.pending);
        EXPECT_EQ(PendingRows(), "");
    };
    for (const MeanwhileCase& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

struct StoredFormCase {
    const char* name;
    std::string values;  // the SQL values of one update_contents row
    std::string sent;    // the access date that its item sends
};

// A row leaves the table after its push whatever form its values are stored in: NULLs, quotes,
// numbers stored as text, texts longer than a record keeps, texts holding a NUL and BLOBs. It is
// sent once: the next push finds nothing. An item sends a text as far as its first NUL.
TEST_F(SyncManager2Test, RowsOfEveryStoredFormLeaveAfterTheirPush) {
    const StoredFormCase cases[] = {
        {"NULL texts and flag", "(4, NULL, NULL, NULL)", "(absent)"},
        {"NULL texts, flag set", "(4, NULL, NULL, 1)", "(absent)"},
        {"quotes in the texts", "(4, 'it''s', 'a ''b''', 0)", "it's"},
        {"the flag as text", "(4, '2024-01-01', '', '1')", "2024-01-01"},
        {"the flag as a real number", "(4, '2024-01-01', '', 1.5)", "2024-01-01"},
        {"a text longer than a record keeps", "(4, '" + std::string(3000, 'd') + "', '', 0)",
         std::string(1023, 'd')},
        {"non-ASCII text", "(4, '2024年1月1日', 'é', 0)", "2024年1月1日"},
        // "2024-01-01", a NUL, "x"
        {"a NUL inside the access date", "(4, CAST(X'323032342D30312D30310078' AS TEXT), '', 0)",
         "2024-01-01"},
        {"a NUL inside the modification time", "(4, '2024-01-01', CAST(X'6D00' AS TEXT), 0)",
         "2024-01-01"},
        {"the access date as a BLOB", "(4, X'323032342D30312D3031', '', 0)", "2024-01-01"},
        {"a BLOB that starts with a zero byte", "(4, X'00323032', X'', 0)", "(absent)"},
        {"the flag as a BLOB holding a NUL", "(4, '2024-01-01', '', X'3100')", "2024-01-01"},
    };
    Reply15000();
    SyncManager2 sync(&tables_, identity_, &db_, setting_, nullptr);
    for (const StoredFormCase& c : cases) {
        SCOPED_TRACE(c.name);
        db_.library.execSQL("DELETE FROM update_contents;");
        db_.library.execSQL("INSERT INTO update_contents VALUES" + c.values + ";");
        service_->ClearRequests();
        sync.sync(-1);
        auto batches = Batches();
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(Field(batches[0], "LastAccessDate1"), c.sent);
        EXPECT_EQ(Pending(), 0);

        service_->ClearRequests();
        sync.sync(-1);
        EXPECT_TRUE(service_->Requests().empty());
    }
}

// Which rows give items, what an unknown content sends, and a push for one content.
TEST_F(SyncManager2Test, RowsAndItems) {
    AddRows({
        {1, "", "", -2},                     // nothing to send: no item, still deleted
        {2, "", "2024-07-08 09:10:11", -2},  // a modification alone gives no item
        {3, "", "", 0},                      // delete flag set: an item
        {4, "2024-01-01", "", -2},           // access date: an item
        {900, "2024-02-02", "", 1},          // unknown content: empty download id
        {5, "2024-03-03", "2024-04-04", 7},  // other flag values send "false"
    });
    Reply15000();
    SyncManager2 sync(&tables_, identity_, &db_, setting_, nullptr);

    // One content first: only its row goes, and only it leaves the table. The rest go in the
    // order read (by id).
    sync.sync(4);
    auto batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(service_->Requests()[0].body,
              "AccessCode=access+code&DataCount=1&DownloadID1=dl4&LastAccessDate1=2024-01-01&"
              "LibraryID=0123456789abcdef0123456789abcdef");
    EXPECT_EQ(Pending(), 5);

    service_->ClearRequests();
    sync.sync(-1);
    batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(service_->Requests()[0].body,
              "AccessCode=access+code&DataCount=3&Delete1=false&Delete2=false&Delete3=true&"
              "DownloadID1=dl3&DownloadID2=dl5&DownloadID3=&LastAccessDate2=2024-03-03&"
              "LastAccessDate3=2024-02-02&LastModify2=2024-04-04&"
              "LibraryID=0123456789abcdef0123456789abcdef");
    EXPECT_EQ(Pending(), 0);

    // Rows that give no item at all: no request, and the rows are gone.
    service_->ClearRequests();
    AddRows({{10, "", "x", -2}, {11, "", "", -2}});
    sync.sync(-1);
    EXPECT_TRUE(service_->Requests().empty());
    EXPECT_EQ(Pending(), 0);
}

}  // namespace
