// The foundation library's message catalogue: texts by numeric id in Japanese, English and
// French, chosen by the user's default locale on every lookup.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace VorlaneLib {

using MessageTable = std::map<int32_t, std::wstring>;

// The builders: each inserts its language's rows into `table`.
void BuildMessageTableJapanese(MessageTable& table);
void BuildMessageTableEnglish(MessageTable& table);
void BuildMessageTableFrench(MessageTable& table);

// Fills the three tables once per process (nothing happens on later calls).
void InitMessageTables();

// The text of `id` in the user's language (1041 Japanese; 1036, 2060, 3084, 4108, 5132
// French; any other locale English), embedded NUL characters included. An id the table lacks
// gives an empty text. Safe to call from several threads at once.
std::wstring GetMessageText(int32_t id);

}  // namespace VorlaneLib
