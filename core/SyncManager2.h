// Pushes the pending content-state changes (table update_contents) to the service in batches,
// each batch one content-state request. The rows read are deleted only once every batch went
// out, so a failed push leaves all of them pending for the next one, and each only while it
// still holds the values that were read: a state that the host writes for a content while its
// earlier state is on the way stays pending and goes with the next push.
#pragma once

#include <cstdint>
#include <vector>

#include "core/AppSettings.h"
#include "core/PelmoxActivate.h"
#include "core/SQLiteLib.h"

namespace VorlaneLib::Progress {
class IControl;
}

class SyncManager2 {
public:
    static constexpr int32_t kBatchSize = 50;

    // Keeps the pointers (not owned; `progress` may be null) and copies identity and settings.
    SyncManager2(const LibraryTables* tables, const LibraryIdentity& identity, CSQLiteApi* db,
                 const SettingsBlock& setting, VorlaneLib::Progress::IControl* progress);
    virtual ~SyncManager2();
    SyncManager2(const SyncManager2&) = delete;
    SyncManager2& operator=(const SyncManager2&) = delete;

    // Pushes the pending rows of one content (-1: every pending row). Failures are swallowed:
    // the rows then stay pending.
    void sync(int32_t contentId);

    // Builds the items of the rows (as CSQLiteApi::readUpdateContents gives them), sends them in
    // batches, deletes the rows that still hold what was read and reports 100 %.
    void pushRows(const std::vector<UpdateContent>& rows);

    // One content-state request for the items.
    void sendBatch(const std::vector<ContentStateItem>& items);

    // With kept errors a partly refused batch (15001) ends the push with its error, and its
    // refused items are in errors(); without, such a batch counts as done.
    void setKeepErrors(bool keep) { m_keepErrors = keep; }
    const std::vector<CPelmoxActivate::ErrorItem>& errors() const { return m_errors; }

private:
    const LibraryTables* m_tables;
    LibraryIdentity m_identity;
    CSQLiteApi* m_db;
    SettingsBlock m_setting;
    VorlaneLib::Progress::IControl* m_progress;
    int32_t m_batchSize = kBatchSize;
    bool m_keepErrors = false;
    std::vector<CPelmoxActivate::ErrorItem> m_errors;
};
