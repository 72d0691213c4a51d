#include "core/SyncManager2.h"

#include <exception>
#include <string>

#include "foundation/progress.h"

SyncManager2::SyncManager2(const LibraryTables* tables, const LibraryIdentity& identity,
                           CSQLiteApi* db, const SettingsBlock& setting,
                           VorlaneLib::Progress::IControl* progress)
    : m_tables(tables), m_identity(identity), m_db(db), m_setting(setting), m_progress(progress) {}

SyncManager2::~SyncManager2() = default;

void SyncManager2::sync(int32_t contentId) {
    try {
        std::vector<UpdateContent> rows;
        m_db->readUpdateContents(rows, contentId);
        pushRows(rows);
    } catch (const std::exception&) {
        // The rows stay pending and go out with the next push.
    }
}

void SyncManager2::pushRows(const std::vector<UpdateContent>& rows) {
    std::vector<ContentStateItem> items;
    for (const UpdateContent& row : rows) {
        if (row.last_access_date.empty() && row.delete_flag == UpdateContent::kNotSet) continue;
        const LibraryContent content = m_tables->findById(row.id);
        ContentStateItem item;
        item.downloadId = content.download_id;
        item.lastAccessDate = row.last_access_date;
        item.deleteFlag = row.delete_flag;
        item.lastModify = row.last_modify;
        items.push_back(std::move(item));
        if (static_cast<int32_t>(items.size()) >= m_batchSize) {
            sendBatch(items);
            items.clear();
        }
    }
    if (!items.empty()) sendBatch(items);

    // Only now that every batch went out do the rows leave the table, each only while it holds
    // the state that was sent: one the host wrote meanwhile goes with the next push.
    for (const UpdateContent& row : rows) {
        m_db->deleteUpdateContent(row);
    }
    if (m_progress) m_progress->SetProgress(100, nullptr);
}

void SyncManager2::sendBatch(const std::vector<ContentStateItem>& items) {
    CPelmoxActivate request(m_setting);
    try {
        request.updateContents(m_identity, items);
    } catch (const std::exception&) {
        if (CPelmoxActivate::DecimalValue(request.m_status) != CPelmoxActivate::kContentsPartly) {
            throw;
        }
        if (!m_keepErrors) return;  // the refused items are dropped; the batch counts as done
        m_errors = request.m_errors;
        throw;
    }
}
