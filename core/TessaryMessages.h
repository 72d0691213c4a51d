// The core's message tables: prompts, captions, labels and error texts in Japanese and
// English, looked up by a numeric id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The text of `id` in the user's language (Japanese for the locale 1041, English for every
// other locale), as UTF-8. An id that the table lacks gives an empty text. Both tables are
// filled on the first call; lookups are safe from any thread.
std::string getMessageString(int32_t id);

// The same for an explicit locale id instead of the user's.
std::string getMessageStringForLocale(int32_t id, uint32_t localeId);

// The ids held by the Japanese or the English table, in ascending order.
std::vector<int32_t> messageTableIds(bool japanese);
