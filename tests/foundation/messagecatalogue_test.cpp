// The message catalogue: exact texts in three languages, rows formed from other rows, filter
// rows with NUL characters, the language chosen by the user's locale on every call.
#include "foundation/messagecatalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/env.h"

using namespace std::string_literals;

namespace {

// Texts for one id, checked in all three languages.
struct CatalogueRow {
    int32_t id;
    const wchar_t* en;
    const wchar_t* ja;
    const wchar_t* fr;
};

// Rows whose text is the prefix row followed by a suffix, for ids first..last.
struct SuffixRow {
    int32_t first;
    int32_t last;
    const wchar_t* en;
    const wchar_t* ja;
    const wchar_t* fr;
};

// Built with the s suffix so that the embedded NULs of filter rows stay in the string; a const
// wchar_t* would end at the first one.
struct EnglishRow {
    int32_t id;
    std::wstring text;
};

// id, English, Japanese, French
const CatalogueRow kRows[] = {
    {30, L"This file already exists. Overwrite?", L"ファイルが既に存在します。上書きしますか？",
     L"Ce fichier existe déjà. Écraser les données ?"},
    {32, L"This file may be corrupted.", L"ファイルが破損している可能性があります。",
     L"Ce fichier est peut-être corrompu."},
    {100, L"Memory allocation failed.\n", L"メモリの割り当てに失敗しました。\n",
     L"Échec de l'allocation de mémoire.\n"},
    {102, L"Exception occured.\n", L"例外が発生しました。\n", L"Une exception s'est produite.\n"},
    {300, L"Server maintenance is currently underway.  Please try again later.\n",
     L"ご迷惑お掛けして申し訳ございません。ただ今サーバのメンテナンス中です。\n",
     L"Une maintenance de serveur est en cours. Veuillez réessayer plus tard.\n"},
    {400, L"Please verify your network connection and the security settings.\n",
     L"ネットワーク接続、セキュリティーツール等の設定を確認して下さい。\n",
     L"Veuillez contrôler votre connexion réseau et vos paramètres de sécurité.\n"},
    {600, L"Invalid XML.\n", L"不正なXMLです。\n", L"XML invalide.\n"},
    {700, L"Server request timed out.", L"サーバへのリクエストがタイムアウトしました。",
     L"Délai de requête dépassé."},
    {701, L"HTTP Request error.", L"HTTPリクエストエラー。", L"Erreur de Requête HTTP."},
    {901, L"This is not a VorlaneFLASH file.\n", L"VorlaneFLASH形式のファイルではありません。\n",
     L"Ceci n'est pas un fichier VorlaneFLASH.\n"},
    {902, L"This version of the file is not supported.",
     L"このバージョンのVorlaneFLASHファイルはサポートされていません。",
     L"Cette version du fichier n'est pas prise en charge."},
    {903, L"Data is missing.\n", L"必要なデータが不足しています。\n",
     L"Des données sont manquantes.\n"},
    {904, L"The contents of VLF was not encrypted by the same key.",
     L"VLFファイルのコンテンツは単一キーで暗号化したものではありません。",
     L"Le contenu du VLF n'a pas été encodé avec la même clé."},
    {1000, L"Zip initialization error.", L"zip初期化エラー", L"erreur d'initialisation zip."},
    {1001, L"Zip option error.", L"zipオプションエラー", L"erreur d'option zip."},
    {1002, L"Zip archive error: ", L"zip圧縮エラー: ", L"erreur d'archive zip\u00A0:"},
    {1003, L"Unzip archive error:", L"zip解凍エラー: ", L"erreur d'archive unzip\u00A0:"},
    {1300, L"Unknown error occurred.", L"不明なエラーが発生しました。",
     L"Une erreur inconnue s'est produite."},
    {1501, L"Key length is incorrect.", L"鍵の桁数が不正です。",
     L"Les chiffres composant la clé sont incorrects."},
    {1502, L"Decrypted key is invalid.", L"復号した鍵は不正です。",
     L"La clé de décodage est incorrecte."},
};
// Ids first..last all take the same suffix; for example 1103..1107 share the insufficient-memory
// sentence. The ranges cover 1100..1115 and 1200..1215, 32 ids in all.
const SuffixRow kSuffixes[] = {
    {1100, 1100, L"\nOne or more files have an unsupported compression method or are corrupted.",
     L"\n内部の一つ以上のファイルが破損しているか、サポートされていない圧縮形式です。",
     L"\nUn ou plusieurs fichiers ont été compressés avec une méthode non prise en charge, ou "
     L"encodés avec un mot de passe inconnu."},
    {1101, 1102, L"\nFile is corrupted.", L"\nファイルが破損しています。",
     L"\nFormat invalide du fichier zip détecté."},
    {1103, 1107, L"\nInsufficient memory.", L"\nメモリが不足しています。",
     L"\nImpossible d'allouer de la mémoire pour la décompression."},
    {1108, 1108, L"\nFile not found.", L"\nファイルが見つかりません。",
     L"\nFichier(s) zip indiqué(s) introuvable(s)."},
    {1109, 1109, L"\nInvalid options were specified.", L"\n不正なオプションが指定されました。",
     L"\nDes options invalides ont été spécifiées."},
    {1110, 1110, L"\nNo matching files were found.", L"\n一致するファイルが見つかりません。",
     L"\nAucun fichier correspondant trouvé."},
    {1111, 1111, L"\nThe disk is full.", L"\nディスク容量が不足しています。",
     L"\nEspace disque plein pendant l'extraction."},
    {1112, 1112,
     L"\nThe end of the ZIP archive encountered prematurely. The file may be corrupted.",
     L"\n予期しないファイル終端を検出しました。ファイルが破損している可能性があります。",
     L"\nFin de l'archive zip atteinte prématurément."},
    {1113, 1113, L"\nUnzipping aborted.", L"\n中断されました。", L"\nDécompression interrompue."},
    {1114, 1114, L"\nTesting or extraction of one or more files failed.",
     L"\nテストに失敗しました。サポートされていない圧縮形式、暗号化方式が使用されています。",
     L"\nÉchec de l'analyse ou de l'extraction d'un ou plusieurs fichiers."},
    {1115, 1115, L"\nInvalid password.", L"\nパスワードが間違っています。",
     L"\nAucun fichier trouvé pour cause de mauvais mot(s) de passe de décodage."},
    {1200, 1200, L"\nInvalid Zip file format.", L"\nファイルが破損しています。",
     L"\nFormat invalide du fichier zip détecté."},
    {1201, 1201, L"\nThe structure of the zipfile is invalid.",
     L"\n不正なZIPファイルのフォーマットです。", L"\nLe fichier zip est incomplet ou corrompu."},
    {1202, 1202, L"\nZip was unable to allocate sufficient memory.", L"\nメモリが不足しています。",
     L"\nImpossible d'allouer de la mémoire pour la décompression."},
    {1203, 1203, L"\nInternal logic error.", L"\n内部エラーが発生しました。",
     L"\nErreur de logique interne."},
    {1204, 1204, L"\nZipSplit was unable to create an archive of the specified size.",
     L"\nファイルサイズが大き過ぎるため、指定のサイズで分割できません。",
     L"\nImpossible de créer une archive zip de la taille indiquée. "},
    {1205, 1205, L"\nInvalid comment format.", L"\nコメントのフォーマットが正しくありません。",
     L"\nFormat invalide d'un commentaire de fichier zip."},
    {1206, 1206, L"\nTesting failed due to errors in the archive.",
     L"\nテストに失敗しました。メモリが不足しているか、UnZipが見つかりません。",
     L"\nÉchec de l'analyse pour cause d'erreurs dans l'archive."},
    {1207, 1207, L"\nZip was interrupted.", L"\n中断されました。", L"\nDécompression interrompue."},
    {1208, 1208, L"\nZip encountered an error creating or using a temporary file.",
     L"\n一時ファイル上でエラーが発生しました。",
     L"\nZip a rencontré une erreur à la création ou l'utilisation d'un fichier temporaire."},
    {1209, 1209, L"\nReading or seeking (jumping) within an input file failed.",
     L"\nファイル読み込み中にエラーが発生しました。",
     L"\nÉchec de la lecture ou recherche dans un fichier source."},
    {1210, 1210, L"\nThere was nothing for Zip to do.", L"\n圧縮対象のファイルが存在しません。",
     L"\nAucune tâche à effectuer pour le logiciel zip."},
    {1211, 1211, L"\nThe zipfile was missing or empty.", L"\n空のZIPファイルです。",
     L"\nLe fichier zip est manquant ou vide."},
    {1212, 1212, L"\nZip encountered an error writing to an output file. Disk may be full.",
     L"\nファイル出力中にエラーが発生しました。ディスクが一杯の可能性があります。",
     L"\nZip a rencontré une erreur à l'écriture d'un fichier d'export. Espace disque probablement "
     L"saturé."},
    {1213, 1213, L"\nZip could not open an output file for writing.",
     L"\n出力ファイルを開くことができません。",
     L"\nZip n'a pas pu ouvrir un fichier d'export pour écriture de données."},
    {1214, 1214, L"\nInvalid options were specified.", L"\n不正なオプションが指定されました。",
     L"\nDes options invalides ont été spécifiées."},
    {1215, 1215, L"\nZip could not open a specified file for reading.",
     L"\n入力ファイルを開くことができません。ファイルが存在しないか、権限がありません。",
     L"\nZip n'a pas pu ouvrir un fichier d'export pour lecture de données."},
};
// Checked in English only, though ids 20..25 and 1400..1410 are also checked by shape in every
// language further down.
const EnglishRow kEnglishRows[] = {
    {1, L"OK"s},
    {2, L"Cancel"s},
    {10, L"Download Now"s},
    {11, L"Details"s},
    {12, L"Quit"s},
    {13, L"Continue"s},
    {20, L"All files (*.*)\0*.*\0"s},
    {21, L"VorlanePDF File (*.vlm)\0*.vlm\0"s},
    {22, L"VorlanePDF Backup File (*.vlb)\0*.vlb\0"s},
    {23, L"VorlaneFLASH File (*.vlf)\0*.vlf\0"s},
    {24, L"VorlaneFLASH Backup File (*.vlfb)\0*.vlfb\0"s},
    {25, L"\0"s},
    {31, L"Process complete."s},
    {101, L"Canceled.\n"s},
    {103, L"Exception [0x%08X] occured at [0x%08p].\n"s},
    {200, L"Module \"%s\" not found.\n"s},
    {201, L"Function \"%s\" not found in DLL \"%s.\"."s},
    {800, L"Invalid file."s},
    {801, L"Invalid PDF file."s},
    {802, L"Cannot read the PDF file."s},
    {803, L"Cannot write the PDF file."s},
    {804, L"Cannot close the PDF file."s},
    {805, L"Cannot open the PDF file."s},
    {806, L"PDF file includes an unsupported filter."s},
    {807, L"PDF file includes an invalid filter."s},
    {808, L"PDF file is already encrypted."s},
    {1400, L"Reading file..."s},
    {1401, L"Getting file information..."s},
    {1402, L"Adding watermark..."s},
    {1403, L"Invalidating linearized PDF\u2026"s},
    {1404, L"Creating encryption dictionary\u2026"s},
    {1405, L"Setting password\u2026"s},
    {1406, L"Setting authorization\u2026"s},
    {1407, L"Setting additional data\u2026"s},
    {1408, L"Creating thumbnails\u2026"s},
    {1409, L"Setting thumbnails\u2026"s},
    {1410, L"Writing file..."s},
    {1503, L"Invalid encryption algorithm."s},
    {1504, L"Invalid hash algorithm."s},
    {1601, L"The backup component is not registered.\nPlease reinstall the application."s},
    {1602, L"The downloader component is not registered.\nPlease reinstall the application."s},
};

enum Language { kJapanese, kEnglish, kFrench };

struct LanguageCase {
    const char* locale;
    Language language;
};

// The locale standing for each language in the loops below.
const LanguageCase kLanguages[] = {
    {"ja_JP.UTF-8", kJapanese},
    {"en_US.UTF-8", kEnglish},
    {"fr_FR.UTF-8", kFrench},
};

// Anything other than Japanese or English gives the French column.
const wchar_t* Column(const CatalogueRow& row, Language language) {
    return language == kJapanese ? row.ja : language == kEnglish ? row.en : row.fr;
}

const wchar_t* Column(const SuffixRow& row, Language language) {
    return language == kJapanese ? row.ja : language == kEnglish ? row.en : row.fr;
}

// Searches kRows only; an id not there fails the test and yields an empty text.
std::wstring Expected(int32_t id, Language language) {
    for (const CatalogueRow& row : kRows) {
        if (row.id == id) return Column(row, language);
    }
    ADD_FAILURE() << "no expected row " << id;
    return std::wstring();
}

// Each test chooses its language through the environment and leaves it as it found it.
class CatalogueTest : public ::testing::Test {
protected:
    // Under POSIX locale rules LC_ALL overrides LC_MESSAGES and LANG, so setting it alone picks
    // the language. The three ScopedEnv members put all three variables back after the test.
    static void UseLocale(const char* locale) { setenv("LC_ALL", locale, 1); }

private:
    shelftest::ScopedEnv lcAll_{"LC_ALL", std::nullopt};
    shelftest::ScopedEnv lcMessages_{"LC_MESSAGES", std::nullopt};
    shelftest::ScopedEnv lang_{"LANG", std::nullopt};
};

TEST_F(CatalogueTest, RowsOfTheSystemInThreeLanguages) {
    for (const LanguageCase& language : kLanguages) {
        UseLocale(language.locale);
        for (const CatalogueRow& row : kRows) {
            SCOPED_TRACE(std::string(language.locale) + " id " + std::to_string(row.id));
            EXPECT_EQ(VorlaneLib::GetMessageText(row.id), Column(row, language.language));
        }
    }
}

TEST_F(CatalogueTest, RowsFormedFromOtherRows) {
    for (const LanguageCase& language : kLanguages) {
        UseLocale(language.locale);
        SCOPED_TRACE(language.locale);
        // Ids 301 and 302 must equal the text of 300 unchanged.
        std::wstring maintenance = Expected(300, language.language);
        EXPECT_EQ(VorlaneLib::GetMessageText(301), maintenance);
        EXPECT_EQ(VorlaneLib::GetMessageText(302), maintenance);
        std::wstring unzipPrefix = Expected(1003, language.language);
        std::wstring zipPrefix = Expected(1002, language.language);
        for (const SuffixRow& row : kSuffixes) {
            for (int32_t id = row.first; id <= row.last; ++id) {
                SCOPED_TRACE("id " + std::to_string(id));
                // Ids below 1200 take the unzip prefix of 1003 and the rest the zip prefix of
                // 1002. For example, English 1105 is "Unzip archive error:" followed by
                // "\nInsufficient memory.".
                const std::wstring& prefix = id < 1200 ? unzipPrefix : zipPrefix;
                EXPECT_EQ(VorlaneLib::GetMessageText(id), prefix + Column(row, language.language));
            }
        }
    }
}

// Id 500 is a lead sentence and a newline, then the whole text of 400. fr_CA, which is not in
// kLanguages, must still give French.
TEST_F(CatalogueTest, CannotConnectEndsWithTheNetworkHint) {
    struct Case {
        const char* locale;
        std::wstring text;
    } cases[] = {
        {"en_US.UTF-8",
         L"Cannot connect to the server.\nPlease verify your network connection and the security "
         L"settings.\n"},
        {"ja_JP.UTF-8",
         L"サーバに接続できません。\nネットワーク接続、セキュリティーツール等の設定を確認して下さ"
         L"い。\n"},
        {"fr_CA.UTF-8",
         L"Vous ne pouvez pas vous connecter au serveur.\nVeuillez contrôler votre connexion "
         L"réseau "
         L"et vos paramètres de sécurité.\n"},
    };
    for (const Case& c : cases) {
        UseLocale(c.locale);
        EXPECT_EQ(VorlaneLib::GetMessageText(500), c.text) << c.locale;
    }
}

TEST_F(CatalogueTest, SampleRowsWithTrailingBlanks) {
    UseLocale("en_US.UTF-8");
    // Spelled out so that blanks count. The English and Japanese zip prefixes end in a space while
    // the English unzip prefix does not, and French 1204 keeps a trailing space.
    EXPECT_EQ(VorlaneLib::GetMessageText(1105), L"Unzip archive error:\nInsufficient memory.");
    EXPECT_EQ(VorlaneLib::GetMessageText(1200), L"Zip archive error: \nInvalid Zip file format.");
    UseLocale("ja_JP.UTF-8");
    EXPECT_EQ(VorlaneLib::GetMessageText(1214),
              L"zip圧縮エラー: \n不正なオプションが指定されました。");
    EXPECT_EQ(VorlaneLib::GetMessageText(1101), L"zip解凍エラー: \nファイルが破損しています。");
    UseLocale("fr_FR.UTF-8");
    EXPECT_EQ(VorlaneLib::GetMessageText(1204),
              L"erreur d'archive zip\u00A0:\nImpossible de créer une archive zip de la taille "
              L"indiquée. ");
}

TEST_F(CatalogueTest, OtherEnglishRows) {
    UseLocale("en_US.UTF-8");
    for (const EnglishRow& row : kEnglishRows) {
        EXPECT_EQ(VorlaneLib::GetMessageText(row.id), row.text) << "id " << row.id;
    }
}

TEST_F(CatalogueTest, FilterRowsKeepTheirNulCharacters) {
    UseLocale("en_US.UTF-8");
    std::wstring all = VorlaneLib::GetMessageText(20);
    // "All files (*.*)" is 15 characters, so the first NUL sits at index 15. "*.*" fills 16..18
    // and the closing NUL is at 19, 20 characters in all.
    ASSERT_EQ(all.size(), 20u);
    EXPECT_EQ(all[15], L'\0');
    EXPECT_EQ(all[19], L'\0');
    const wchar_t* patterns[] = {L"*.*", L"*.vlm", L"*.vlb", L"*.vlf", L"*.vlfb"};
    for (const LanguageCase& language : kLanguages) {
        UseLocale(language.locale);
        SCOPED_TRACE(language.locale);
        // Each entry: a description naming the pattern in parentheses, NUL, the pattern, NUL.
        for (int32_t i = 0; i < 5; ++i) {
            std::wstring text = VorlaneLib::GetMessageText(20 + i);
            std::wstring pattern = patterns[i];
            size_t nul = text.find(L'\0');
            ASSERT_NE(nul, std::wstring::npos) << "id " << 20 + i;
            // The description before the first NUL must name the pattern in parentheses.
            EXPECT_NE(text.substr(0, nul).find(L"(" + pattern + L")"), std::wstring::npos);
            // Everything from the first NUL on must be exactly NUL, pattern, NUL.
            EXPECT_EQ(text.substr(nul), L"\0"s + pattern + L"\0"s) << "id " << 20 + i;
        }
        // Id 25 is one NUL character, not an empty string.
        EXPECT_EQ(VorlaneLib::GetMessageText(25), L"\0"s);
    }
}

TEST_F(CatalogueTest, ProgressRowsEndWithDotsOrEllipsis) {
    for (const LanguageCase& language : kLanguages) {
        UseLocale(language.locale);
        for (int32_t id = 1400; id <= 1410; ++id) {
            std::wstring text = VorlaneLib::GetMessageText(id);
            // Ids 1403..1409 end with U+2026, while 1400..1402 and 1410 end with three full stops.
            bool ellipsis = id >= 1403 && id <= 1409;
            std::wstring ending = ellipsis ? L"\u2026" : L"...";
            // At least one character must come before the ending, so an ending alone fails.
            ASSERT_GE(text.size(), ending.size() + 1) << language.locale << " id " << id;
            EXPECT_EQ(text.substr(text.size() - ending.size()), ending)
                << language.locale << " id " << id;
        }
    }
}

TEST_F(CatalogueTest, LanguageFollowsTheLocale) {
    // Any locale starting with fr gives French, with or without a country or encoding. ja_JP.eucJP
    // still gives Japanese, and de_DE, C or no variable at all fall back to English.
    struct Case {
        const char* variable;
        const char* value;
        Language language;
    } cases[] = {
        {"LC_ALL", "ja_JP.UTF-8", kJapanese},
        {"LC_ALL", "en_US.UTF-8", kEnglish},
        {"LC_ALL", "en_GB.UTF-8", kEnglish},
        {"LC_ALL", "fr_FR.UTF-8", kFrench},
        {"LC_ALL", "fr_BE.UTF-8", kFrench},
        {"LC_ALL", "fr_CA", kFrench},
        {"LC_ALL", "fr_CH.UTF-8", kFrench},
        {"LC_ALL", "fr_LU.UTF-8", kFrench},
        {"LC_ALL", "fr", kFrench},
        {"LC_ALL", "de_DE.UTF-8", kEnglish},
        {"LC_ALL", "C", kEnglish},
        {"LANG", "ja_JP.eucJP", kJapanese},
        {"LC_MESSAGES", "fr_FR", kFrench},
        {nullptr, nullptr, kEnglish},
    };
    for (const Case& c : cases) {
        // All three variables are cleared first, so only the one named by the case decides.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
        if (c.variable != nullptr) setenv(c.variable, c.value, 1);
        EXPECT_EQ(VorlaneLib::GetMessageText(30), Expected(30, c.language))
            << (c.variable ? c.variable : "(none)") << "=" << (c.value ? c.value : "");
    }
}

TEST_F(CatalogueTest, LanguageChangesBetweenTwoCalls) {
    UseLocale("fr_FR.UTF-8");
    // Three calls under different LC_ALL values check that the language is read again on each call
    // rather than kept from the first.
    EXPECT_EQ(VorlaneLib::GetMessageText(700), L"Délai de requête dépassé.");
    UseLocale("ja_JP.UTF-8");
    EXPECT_EQ(VorlaneLib::GetMessageText(700), L"サーバへのリクエストがタイムアウトしました。");
    UseLocale("en_US.UTF-8");
    EXPECT_EQ(VorlaneLib::GetMessageText(700), L"Server request timed out.");
}

TEST_F(CatalogueTest, UnknownIdsGiveEmptyTexts) {
    for (const LanguageCase& language : kLanguages) {
        UseLocale(language.locale);
        // Beside 0, -1 and 2000 these sit just outside known ranges: 99 before 100, 1116 after
        // 1115, 1216 after 1215, 1600 before 1601.
        for (int32_t id : {0, 99, 2000, -1, 1116, 1216, 1600}) {
            EXPECT_EQ(VorlaneLib::GetMessageText(id), L"") << language.locale << " id " << id;
        }
        // A known id must still resolve after the unknown lookups.
        EXPECT_EQ(VorlaneLib::GetMessageText(30), Expected(30, language.language));
    }
}

TEST(CatalogueBuilders, EveryLanguageHoldsTheSameNinetySixIds) {
    VorlaneLib::MessageTable japanese, english, french;
    VorlaneLib::BuildMessageTableJapanese(japanese);
    VorlaneLib::BuildMessageTableEnglish(english);
    VorlaneLib::BuildMessageTableFrench(french);
    auto ids = [](const VorlaneLib::MessageTable& table) {
        std::set<int32_t> keys;
        // Each id must also carry a non-empty text.
        for (const auto& [id, text] : table) {
            keys.insert(id);
            EXPECT_FALSE(text.empty()) << "id " << id;
        }
        return keys;
    };
    std::set<int32_t> englishIds = ids(english);
    // The ids tested in this file add up to 96: 20 in kRows, 32 suffixed ids, 41 English rows, and
    // 301, 302 and 500.
    EXPECT_EQ(englishIds.size(), 96u);
    EXPECT_EQ(ids(japanese), englishIds);
    EXPECT_EQ(ids(french), englishIds);
    // The placeholders survive translation.
    for (int32_t id : {103, 200, 201}) {
        for (const VorlaneLib::MessageTable* table : {&japanese, &french}) {
            const std::wstring& text = table->at(id);
            const std::wstring& reference = english.at(id);
            // Each placeholder must appear as often as in English, so the same format arguments
            // fit every language.
            for (const wchar_t* placeholder : {L"%s", L"%08X", L"%08p"}) {
                auto count = [&](const std::wstring& t) {
                    size_t n = 0;
                    for (size_t at = t.find(placeholder); at != std::wstring::npos;
                         at = t.find(placeholder, at + 1)) {
                        ++n;
                    }
                    return n;
                };
                EXPECT_EQ(count(text), count(reference)) << "id " << id;
            }
        }
    }
}

TEST_F(CatalogueTest, LookupsFromManyThreadsAtOnce) {
    UseLocale("en_US.UTF-8");
    // Called twice; the repeated initialisation must leave the tables usable.
    VorlaneLib::InitMessageTables();
    VorlaneLib::InitMessageTables();
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // Each thread writes only its own failures slot, and the joins below complete those writes
        // before the checks read them.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                if (VorlaneLib::GetMessageText(700) != L"Server request timed out.") ++failures[t];
                // Thread t asks ids 5000 + t*2000 up to 1999 more, for example 5000..6999 for
                // thread 0 and 19000..20999 for thread 7. All are above 1602, the highest id here,
                // so each must be empty.
                if (!VorlaneLib::GetMessageText(5000 + t * 2000 + i).empty()) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
