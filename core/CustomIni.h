// custom.ini: a deployment's adaptations of shelfcore (names, help address, time-out and retry
// defaults, viewer defaults, the keys that replace built-in ones). The file lies beside
// shelfcore's own file, has one section "Custom", and is only ever read. Every value is read
// from the file when asked for; only the file's path is kept.
#pragma once

#include <cstdint>
#include <string>

// The module whose folder holds custom.ini (shelfcore's own file), named by any address inside
// it; set first thing at start-up. Until it is set (or when null) the module is the running
// program.
void SetCustomIniModule(const void* module);

// The path of custom.ini: the folder of the module's file and "custom.ini", computed on the
// first request and kept for the life of the process.
std::string CustomIniPath();

// Puts custom.ini at another path for the rest of the process (tests and tools that run
// without shelfcore's file).
void SetCustomIniPath(const std::string& path);

// A text of section "Custom". On a Japanese locale (1041) the key with "_ja" appended is read
// instead of the key itself. Every "$n" in the value becomes a line feed.
std::string ReadCustomString(const std::string& key, const std::string& defaultValue);

// An integer of section "Custom" ("timeout", "retry_wait", "retry_count", "pdf_viewer_type").
int ReadCustomInt(const std::string& key, int defaultValue);

// "name": the custom name, the suffix of the window class and mutex names; default empty.
std::string ReadCustomName();
// "owner_id", default 1.
int ReadOwnerId();
// "help_url": the value as written, or the default help address when it is empty or blank.
std::string ReadHelpUrl();
std::string DefaultHelpUrl();
// "default_acro_toolbar", default 1.
int ReadDefaultAcroToolbar();
// "pdf_annot_enable": true only for the integer 1.
bool ReadPdfAnnotEnable();
// "default_pdf_viewer", default 1.
int ReadDefaultPdfViewer();

// Keys that replace built-in keys. A key that is missing, empty or blank gives the built-in
// value.
// "request_file_key": the 32 hex digits of the AES-128 key (also the IV) of the request and
// response files.
std::string ReadRequestFileKey();
std::string DefaultRequestFileKey();
// "envelope_key_seed": the seed that the local envelope's key table is made from.
std::string ReadEnvelopeKeySeed();

// "reply_size_limit": the most bytes of a service reply that are taken into memory; a longer
// reply fails the request. A missing value, or one of 0 or less, gives 16 MiB.
inline constexpr uint32_t kDefaultReplySizeLimit = 16u << 20;
uint32_t ReadReplySizeLimit();
