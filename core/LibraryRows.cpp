// Single rows of the three databases: the user's identity, the configuration values and the
// annotation rows.

#include <cstdlib>
#include <string>
#include <vector>

#include "core/SQLiteLib.h"
#include "core/SqlQuote.h"
#include "core/myCrypt.h"
#include "foundation/binary_data.h"
#include "foundation/rand.h"
#include "foundation/util_string.h"

namespace {

// Byte limit for a row's name and for its hex text before decryption; decrypted values are cut to
// kFieldWidth instead.
constexpr std::size_t kRowBuffer = 4096;

// Turns a stored hex value back into plain text: the hex is cut to kRowBuffer, turned into bytes
// and passed to myCrypt::decrypt.
std::string decryptHexValue(std::string hex) {
    cutUtf8Field(hex, kRowBuffer);
    return myCrypt::decrypt(Util::HexToBinary(hex), BinaryData());
}

}  // namespace

void CSQLiteApi::loadIdentity(LibraryIdentity& record) {
    // Reset first, so that a table without an "ac" row leaves accessCode at its default.
    record = LibraryIdentity();
    SQLiteTable table = identity.getTable("SELECT name,value FROM library_identity;");
    // An empty table gets a new library id: 16 random bytes as 32 hex characters, stored encrypted
    // as hex under "lid". The record then gets the plain id and no access code.
    if (table.rows() == 0) {
        std::string libraryId = Util::GetRandomBytes(16).ToHexString(false);
        BinaryData envelope = myCrypt::encrypt(BinaryData(libraryId), BinaryData());
        identity.execSQL("INSERT INTO library_identity(name,value) VALUES('lid'," +
                         sqlQuote(envelope.ToHexString(false)) + ");");
        record.libraryId = libraryId;
        return;
    }
    // Table rows count from 1. Names other than "lid" and "ac" are skipped, and a repeated name
    // keeps the later row's value.
    for (int r = 1; r <= table.rows(); ++r) {
        std::string name = table.value(r, 0);
        cutUtf8Field(name, kRowBuffer);
        std::string plain = decryptHexValue(table.value(r, 1));
        cutUtf8Field(plain, kFieldWidth);
        if (name == "lid") {
            record.libraryId = std::move(plain);
        } else if (name == "ac") {
            record.accessCode = std::move(plain);
        }
    }
}

void CSQLiteApi::readConfigValue(std::string& out, const std::string& name) {
    SQLiteTable table =
        config.getTable("SELECT value FROM library_config WHERE name = " + sqlQuote(name) + ";");
    if (table.rows() == 0) {
        // A missing "ldf" row reads as "identity"; any other missing name reads as empty.
        out = name == "ldf" ? "identity" : "";
        return;
    }
    // Only "lsd" and "lqd" are stored encrypted as hex; every other name is stored as plain text.
    if (name == "lsd" || name == "lqd") {
        out = decryptHexValue(table.value(1, 0));
    } else {
        out = table.value(1, 0);
    }
    cutUtf8Field(out, kFieldWidth);
}

void CSQLiteApi::saveAnnotation(const AnnotationRow& row) {
    // Update when a row with this download id exists, insert otherwise. updated is written as a
    // bare number, the other values quoted.
    SQLiteTable found = library.getTable(
        "SELECT * FROM library_annotation WHERE download_id = " + sqlQuote(row.download_id) + ";");
    if (found.rows() > 0) {
        library.execSQL("UPDATE library_annotation SET data = " + sqlQuote(row.data) +
                        ", updated = " + std::to_string(row.updated) +
                        ", last_modify = " + sqlQuote(row.last_modify) +
                        " WHERE download_id = " + sqlQuote(row.download_id) + ";");
    } else {
        library.execSQL(
            "INSERT INTO library_annotation(download_id,data,updated,last_modify) VALUES(" +
            sqlQuote(row.download_id) + "," + sqlQuote(row.data) + "," +
            std::to_string(row.updated) + "," + sqlQuote(row.last_modify) + ");");
    }
}

void CSQLiteApi::queryAnnotations(const std::string& sql, std::vector<AnnotationRow>& rows) {
    // Cleared first, so an empty result leaves an empty vector.
    rows.clear();
    SQLiteTable table = library.getTable(sql);
    rows.reserve(table.rows());
    // Columns are read by position (download_id, data, updated, last_modify), which is the order
    // of library_annotation's columns. The caller's SQL must return them in that order. atoi turns
    // non-numeric text into 0.
    for (int r = 1; r <= table.rows(); ++r) {
        AnnotationRow& row = rows.emplace_back();
        row.download_id = table.value(r, 0);
        row.data = table.value(r, 1);
        row.updated = std::atoi(table.value(r, 2));
        row.last_modify = table.value(r, 3);
    }
}

AnnotationRow CSQLiteApi::getAnnotation(const std::string& downloadId) {
    std::vector<AnnotationRow> rows;
    queryAnnotations(
        "SELECT * FROM library_annotation WHERE download_id = " + sqlQuote(downloadId) + ";", rows);
    // download_id is the table's primary key, so at most one row comes back. With none, a default
    // AnnotationRow is returned.
    return rows.empty() ? AnnotationRow() : rows.front();
}
