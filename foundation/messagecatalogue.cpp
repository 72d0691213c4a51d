/*
 * Holds the user-facing texts in three tables, Japanese, English and French, each keyed by numeric
 * id. Each Build function writes its literal rows with AddRows, then with AddDerivedRows writes
 * the rows assembled from other rows. InitMessageTables runs the three builders once per process
 * under a once_flag. GetMessageText calls it first, then picks a table from the user's default
 * locale id and looks the id up there. After that single fill the tables are only read.
 */
#include "foundation/messagecatalogue.h"

#include <mutex>
#include <string>

#include "platform/locale.h"

namespace VorlaneLib {

namespace {

using namespace std::string_literals;

// One literal row of a table; AddRows copies its text in under its id.
struct Row {
    int32_t id;
    std::wstring text;
};

// The rows that are formed from other rows of the same table: 301 and 302 repeat the
// maintenance notice, 500 ends with the network hint, 1100-1115 start with row 1003 and
// 1200-1215 with row 1002.
void AddDerivedRows(MessageTable& table, const std::wstring& cannotConnect,
                    const std::wstring (&unzipSuffixes)[16],
                    const std::wstring (&zipSuffixes)[16]) {
    // Reads rows 300, 400, 1002 and 1003, so it must run after AddRows has written them; each
    // builder calls it last for that reason.
    table[301] = table[300];
    table[302] = table[300];
    // Example in English: row 500 is "Cannot connect to the server." with a new line, followed by
    // row 400, "Please verify your network connection and the security settings."
    table[500] = cannotConnect + table[400];
    // Suffix i becomes row 1100 + i, so the 16 entries fill 1100 to 1115 and no more. In English,
    // row 1109 is "Unzip archive error:" followed by a new line and "Invalid options were
    // specified."
    for (int32_t i = 0; i < 16; ++i) table[1100 + i] = table[1003] + unzipSuffixes[i];
    // In the same way, rows 1200 to 1215 start from row 1002. English row 1205 reads "Zip archive
    // error: ", then a new line and "Invalid comment format."
    for (int32_t i = 0; i < 16; ++i) table[1200 + i] = table[1002] + zipSuffixes[i];
}

void AddRows(MessageTable& table, std::initializer_list<Row> rows) {
    // Rows are assigned, so a row already present, or an id given twice in the list, ends up with
    // the last text written.
    for (const Row& row : rows) table[row.id] = row.text;
}

}  // namespace

void BuildMessageTableJapanese(MessageTable& table) {
    // The three builders write the same ids, so an id found in one table is found in the others
    // and GetMessageText gives the message in whichever language the locale picks.
    AddRows(table,
            {
                {1, L"OK"},
                {2, L"キャンセル"},
                {10, L"今すぐダウンロード"},
                {11, L"詳細"},
                {12, L"終了"},
                {13, L"続行"},
                {20, L"すべてのファイル (*.*)\0*.*\0"s},
                {21, L"VorlanePDFファイル (*.vlm)\0*.vlm\0"s},
                {22, L"VorlanePDFバックアップファイル (*.vlb)\0*.vlb\0"s},
                {23, L"VorlaneFLASHファイル (*.vlf)\0*.vlf\0"s},
                {24, L"VorlaneFLASHバックアップファイル (*.vlfb)\0*.vlfb\0"s},
                {25, L"\0"s},
                {30, L"ファイルが既に存在します。上書きしますか？"},
                {31, L"処理が完了しました。"},
                {32, L"ファイルが破損している可能性があります。"},
                {100, L"メモリの割り当てに失敗しました。\n"},
                {101, L"キャンセルされました。\n"},
                {102, L"例外が発生しました。\n"},
                {103, L"例外 [0x%08X] が [0x%08p] で発生しました。\n"},
                {200, L"モジュール \"%s\" が見つかりません。\n"},
                {201, L"関数 \"%s\" が DLL \"%s\" に見つかりません。"},
                {300, L"ご迷惑お掛けして申し訳ございません。ただ今サーバのメンテナンス中です。\n"},
                {400, L"ネットワーク接続、セキュリティーツール等の設定を確認して下さい。\n"},
                {600, L"不正なXMLです。\n"},
                {700, L"サーバへのリクエストがタイムアウトしました。"},
                {701, L"HTTPリクエストエラー。"},
                {800, L"不正なファイルです。"},
                {801, L"不正なPDFファイルです。"},
                {802, L"PDFファイルを読み込めません。"},
                {803, L"PDFファイルを書き込めません。"},
                {804, L"PDFファイルを閉じることができません。"},
                {805, L"PDFファイルを開くことができません。"},
                {806, L"PDFファイルにサポートされていないフィルタが含まれています。"},
                {807, L"PDFファイルに不正なフィルタが含まれています。"},
                {808, L"PDFファイルは既に暗号化されています。"},
                {901, L"VorlaneFLASH形式のファイルではありません。\n"},
                {902, L"このバージョンのVorlaneFLASHファイルはサポートされていません。"},
                {903, L"必要なデータが不足しています。\n"},
                {904, L"VLFファイルのコンテンツは単一キーで暗号化したものではありません。"},
                {1000, L"zip初期化エラー"},
                {1001, L"zipオプションエラー"},
                {1002, L"zip圧縮エラー: "},
                {1003, L"zip解凍エラー: "},
                {1300, L"不明なエラーが発生しました。"},
                {1400, L"ファイルを読み込んでいます..."},
                {1401, L"ファイル情報を取得しています..."},
                {1402, L"透かしを追加しています..."},
                {1403, L"リニアライズPDFを無効化しています\u2026"},
                {1404, L"暗号化辞書を作成しています\u2026"},
                {1405, L"パスワードを設定しています\u2026"},
                {1406, L"権限を設定しています\u2026"},
                {1407, L"追加データを設定しています\u2026"},
                {1408, L"サムネイルを作成しています\u2026"},
                {1409, L"サムネイルを設定しています\u2026"},
                {1410, L"ファイルを書き込んでいます..."},
                {1501, L"鍵の桁数が不正です。"},
                {1502, L"復号した鍵は不正です。"},
                {1503, L"不正な暗号化アルゴリズムです。"},
                {1504, L"不正なハッシュアルゴリズムです。"},
                {1601,
                 L"バックアップコンポーネントが登録されていません。\nアプリケーションを再インストー"
                 L"ルしてください。"},
                {1602,
                 L"ダウンローダーコンポーネントが登録されていません。\nアプリケーションを再インスト"
                 L"ールしてください。"},
            });
    // Unzip suffixes in row order: entry i becomes row 1100 + i. Each starts with a new line, so
    // the derived text shows the general message of row 1003 on the first line and the cause on
    // the next.
    const std::wstring unzip[16] = {
        L"\n内部の一つ以上のファイルが破損しているか、サポートされていない圧縮形式です。",
        L"\nファイルが破損しています。",
        L"\nファイルが破損しています。",
        L"\nメモリが不足しています。",
        L"\nメモリが不足しています。",
        L"\nメモリが不足しています。",
        L"\nメモリが不足しています。",
        L"\nメモリが不足しています。",
        L"\nファイルが見つかりません。",
        L"\n不正なオプションが指定されました。",
        L"\n一致するファイルが見つかりません。",
        L"\nディスク容量が不足しています。",
        L"\n予期しないファイル終端を検出しました。ファイルが破損している可能性があります。",
        L"\n中断されました。",
        L"\nテストに失敗しました。サポートされていない圧縮形式、暗号化方式が使用されています。",
        L"\nパスワードが間違っています。",
    };
    // Zip suffixes for rows 1200 to 1215, appended to row 1002 in the same way. The array type
    // fixes the count at 16: an entry left out of the braces would be an empty string, leaving its
    // row equal to row 1002 alone.
    const std::wstring zip[16] = {
        L"\nファイルが破損しています。",
        L"\n不正なZIPファイルのフォーマットです。",
        L"\nメモリが不足しています。",
        L"\n内部エラーが発生しました。",
        L"\nファイルサイズが大き過ぎるため、指定のサイズで分割できません。",
        L"\nコメントのフォーマットが正しくありません。",
        L"\nテストに失敗しました。メモリが不足しているか、UnZipが見つかりません。",
        L"\n中断されました。",
        L"\n一時ファイル上でエラーが発生しました。",
        L"\nファイル読み込み中にエラーが発生しました。",
        L"\n圧縮対象のファイルが存在しません。",
        L"\n空のZIPファイルです。",
        L"\nファイル出力中にエラーが発生しました。ディスクが一杯の可能性があります。",
        L"\n出力ファイルを開くことができません。",
        L"\n不正なオプションが指定されました。",
        L"\n入力ファイルを開くことができません。ファイルが存在しないか、権限がありません。",
    };
    // Called last, after every row it copies from is in the table; the Japanese connection notice
    // becomes the head of row 500.
    AddDerivedRows(table, L"サーバに接続できません。\n", unzip, zip);
}

void BuildMessageTableEnglish(MessageTable& table) {
    // Rows 20 to 25 hold NUL characters inside the text. The s suffix makes each row a
    // std::wstring of the full literal length, so row 20 keeps description, NUL, pattern, NUL; a
    // plain literal would be read only up to its first NUL. Row 25 is a single NUL, and c_str()
    // adds one more after each text, so every such list ends in two NULs.
    AddRows(
        table,
        {
            {1, L"OK"},
            {2, L"Cancel"},
            {10, L"Download Now"},
            {11, L"Details"},
            {12, L"Quit"},
            {13, L"Continue"},
            {20, L"All files (*.*)\0*.*\0"s},
            {21, L"VorlanePDF File (*.vlm)\0*.vlm\0"s},
            {22, L"VorlanePDF Backup File (*.vlb)\0*.vlb\0"s},
            {23, L"VorlaneFLASH File (*.vlf)\0*.vlf\0"s},
            {24, L"VorlaneFLASH Backup File (*.vlfb)\0*.vlfb\0"s},
            {25, L"\0"s},
            {30, L"This file already exists. Overwrite?"},
            {31, L"Process complete."},
            {32, L"This file may be corrupted."},
            {100, L"Memory allocation failed.\n"},
            {101, L"Canceled.\n"},
            {102, L"Exception occured.\n"},
            {103, L"Exception [0x%08X] occured at [0x%08p].\n"},
            {200, L"Module \"%s\" not found.\n"},
            {201, L"Function \"%s\" not found in DLL \"%s.\"."},
            {300, L"Server maintenance is currently underway.  Please try again later.\n"},
            {400, L"Please verify your network connection and the security settings.\n"},
            {600, L"Invalid XML.\n"},
            {700, L"Server request timed out."},
            {701, L"HTTP Request error."},
            {800, L"Invalid file."},
            {801, L"Invalid PDF file."},
            {802, L"Cannot read the PDF file."},
            {803, L"Cannot write the PDF file."},
            {804, L"Cannot close the PDF file."},
            {805, L"Cannot open the PDF file."},
            {806, L"PDF file includes an unsupported filter."},
            {807, L"PDF file includes an invalid filter."},
            {808, L"PDF file is already encrypted."},
            {901, L"This is not a VorlaneFLASH file.\n"},
            {902, L"This version of the file is not supported."},
            {903, L"Data is missing.\n"},
            {904, L"The contents of VLF was not encrypted by the same key."},
            {1000, L"Zip initialization error."},
            {1001, L"Zip option error."},
            {1002, L"Zip archive error: "},
            {1003, L"Unzip archive error:"},
            {1300, L"Unknown error occurred."},
            {1400, L"Reading file..."},
            {1401, L"Getting file information..."},
            {1402, L"Adding watermark..."},
            {1403, L"Invalidating linearized PDF\u2026"},
            {1404, L"Creating encryption dictionary\u2026"},
            {1405, L"Setting password\u2026"},
            {1406, L"Setting authorization\u2026"},
            {1407, L"Setting additional data\u2026"},
            {1408, L"Creating thumbnails\u2026"},
            {1409, L"Setting thumbnails\u2026"},
            {1410, L"Writing file..."},
            {1501, L"Key length is incorrect."},
            {1502, L"Decrypted key is invalid."},
            {1503, L"Invalid encryption algorithm."},
            {1504, L"Invalid hash algorithm."},
            {1601, L"The backup component is not registered.\nPlease reinstall the application."},
            {1602,
             L"The downloader component is not registered.\nPlease reinstall the application."},
        });
    // English unzip suffixes. Entries 1 and 2 are the same text, as are entries 3 to 7, so several
    // rows share one cause.
    const std::wstring unzip[16] = {
        L"\nOne or more files have an unsupported compression method or are corrupted.",
        L"\nFile is corrupted.",
        L"\nFile is corrupted.",
        L"\nInsufficient memory.",
        L"\nInsufficient memory.",
        L"\nInsufficient memory.",
        L"\nInsufficient memory.",
        L"\nInsufficient memory.",
        L"\nFile not found.",
        L"\nInvalid options were specified.",
        L"\nNo matching files were found.",
        L"\nThe disk is full.",
        L"\nThe end of the ZIP archive encountered prematurely. The file may be corrupted.",
        L"\nUnzipping aborted.",
        L"\nTesting or extraction of one or more files failed.",
        L"\nInvalid password.",
    };
    // English zip suffixes, in the same index order as the other languages' arrays, so a row id
    // stands for the same case in each language.
    const std::wstring zip[16] = {
        L"\nInvalid Zip file format.",
        L"\nThe structure of the zipfile is invalid.",
        L"\nZip was unable to allocate sufficient memory.",
        L"\nInternal logic error.",
        L"\nZipSplit was unable to create an archive of the specified size.",
        L"\nInvalid comment format.",
        L"\nTesting failed due to errors in the archive.",
        L"\nZip was interrupted.",
        L"\nZip encountered an error creating or using a temporary file.",
        L"\nReading or seeking (jumping) within an input file failed.",
        L"\nThere was nothing for Zip to do.",
        L"\nThe zipfile was missing or empty.",
        L"\nZip encountered an error writing to an output file. Disk may be full.",
        L"\nZip could not open an output file for writing.",
        L"\nInvalid options were specified.",
        L"\nZip could not open a specified file for reading.",
    };
    AddDerivedRows(table, L"Cannot connect to the server.\n", unzip, zip);
}

void BuildMessageTableFrench(MessageTable& table) {
    // Rows 103, 200 and 201 carry printf-style placeholders that callers fill. Row 103 takes a
    // number for %08X and then a pointer for %08p; row 201 takes the function name and then the
    // DLL name. Each translation keeps the placeholders in that order, so the same arguments work
    // in every language.
    AddRows(
        table,
        {
            {1, L"OK"},
            {2, L"Annuler"},
            {10, L"Télécharger maintenant"},
            {11, L"Détails"},
            {12, L"Quitter"},
            {13, L"Continuer"},
            {20, L"Tous les fichiers (*.*)\0*.*\0"s},
            {21, L"Fichier VorlanePDF (*.vlm)\0*.vlm\0"s},
            {22, L"Fichier de sauvegarde VorlanePDF (*.vlb)\0*.vlb\0"s},
            {23, L"Fichier VorlaneFLASH (*.vlf)\0*.vlf\0"s},
            {24, L"Fichier de sauvegarde VorlaneFLASH (*.vlfb)\0*.vlfb\0"s},
            {25, L"\0"s},
            {30, L"Ce fichier existe déjà. Écraser les données ?"},
            {31, L"Traitement terminé."},
            {32, L"Ce fichier est peut-être corrompu."},
            {100, L"Échec de l'allocation de mémoire.\n"},
            {101, L"Annulé.\n"},
            {102, L"Une exception s'est produite.\n"},
            {103, L"L'exception [0x%08X] s'est produite à [0x%08p].\n"},
            {200, L"Module \"%s\" introuvable.\n"},
            {201, L"Fonction \"%s\" introuvable dans la DLL \"%s\"."},
            {300, L"Une maintenance de serveur est en cours. Veuillez réessayer plus tard.\n"},
            {400, L"Veuillez contrôler votre connexion réseau et vos paramètres de sécurité.\n"},
            {600, L"XML invalide.\n"},
            {700, L"Délai de requête dépassé."},
            {701, L"Erreur de Requête HTTP."},
            {800, L"Fichier invalide."},
            {801, L"Fichier PDF invalide."},
            {802, L"Impossible de lire le fichier PDF."},
            {803, L"Impossible d'écrire le fichier PDF."},
            {804, L"Impossible de fermer le fichier PDF."},
            {805, L"Impossible d'ouvrir le fichier PDF."},
            {806, L"Le fichier PDF contient un filtre non pris en charge."},
            {807, L"Le fichier PDF contient un filtre invalide."},
            {808, L"Le fichier PDF est déjà chiffré."},
            {901, L"Ceci n'est pas un fichier VorlaneFLASH.\n"},
            {902, L"Cette version du fichier n'est pas prise en charge."},
            {903, L"Des données sont manquantes.\n"},
            {904, L"Le contenu du VLF n'a pas été encodé avec la même clé."},
            {1000, L"erreur d'initialisation zip."},
            {1001, L"erreur d'option zip."},
            {1002, L"erreur d'archive zip\u00A0:"},
            {1003, L"erreur d'archive unzip\u00A0:"},
            {1300, L"Une erreur inconnue s'est produite."},
            {1400, L"Lecture du fichier..."},
            {1401, L"Lecture des informations du fichier..."},
            {1402, L"Ajout du filigrane..."},
            {1403, L"Désactivation de la linéarisation du PDF\u2026"},
            {1404, L"Création du dictionnaire de chiffrement\u2026"},
            {1405, L"Définition du mot de passe\u2026"},
            {1406, L"Définition des autorisations\u2026"},
            {1407, L"Définition des données supplémentaires\u2026"},
            {1408, L"Création des miniatures\u2026"},
            {1409, L"Définition des miniatures\u2026"},
            {1410, L"Écriture du fichier..."},
            {1501, L"Les chiffres composant la clé sont incorrects."},
            {1502, L"La clé de décodage est incorrecte."},
            {1503, L"Algorithme de chiffrement invalide."},
            {1504, L"Algorithme de hachage invalide."},
            {1601,
             L"Le composant de sauvegarde n'est pas enregistré.\nVeuillez réinstaller "
             L"l'application."},
            {1602,
             L"Le composant de téléchargement n'est pas enregistré.\nVeuillez réinstaller "
             L"l'application."},
        });
    // French unzip suffixes; the compiler joins the two string pieces of the first entry into one
    // literal.
    const std::wstring unzip[16] = {
        L"\nUn ou plusieurs fichiers ont été compressés avec une méthode non prise en charge, ou "
        L"encodés avec un mot de passe inconnu.",
        L"\nFormat invalide du fichier zip détecté.",
        L"\nFormat invalide du fichier zip détecté.",
        L"\nImpossible d'allouer de la mémoire pour la décompression.",
        L"\nImpossible d'allouer de la mémoire pour la décompression.",
        L"\nImpossible d'allouer de la mémoire pour la décompression.",
        L"\nImpossible d'allouer de la mémoire pour la décompression.",
        L"\nImpossible d'allouer de la mémoire pour la décompression.",
        L"\nFichier(s) zip indiqué(s) introuvable(s).",
        L"\nDes options invalides ont été spécifiées.",
        L"\nAucun fichier correspondant trouvé.",
        L"\nEspace disque plein pendant l'extraction.",
        L"\nFin de l'archive zip atteinte prématurément.",
        L"\nDécompression interrompue.",
        L"\nÉchec de l'analyse ou de l'extraction d'un ou plusieurs fichiers.",
        L"\nAucun fichier trouvé pour cause de mauvais mot(s) de passe de décodage.",
    };
    // French zip suffixes; entry 4 ends with a space, which stays at the end of row 1204.
    const std::wstring zip[16] = {
        L"\nFormat invalide du fichier zip détecté.",
        L"\nLe fichier zip est incomplet ou corrompu.",
        L"\nImpossible d'allouer de la mémoire pour la décompression.",
        L"\nErreur de logique interne.",
        L"\nImpossible de créer une archive zip de la taille indiquée. ",
        L"\nFormat invalide d'un commentaire de fichier zip.",
        L"\nÉchec de l'analyse pour cause d'erreurs dans l'archive.",
        L"\nDécompression interrompue.",
        L"\nZip a rencontré une erreur à la création ou l'utilisation d'un fichier temporaire.",
        L"\nÉchec de la lecture ou recherche dans un fichier source.",
        L"\nAucune tâche à effectuer pour le logiciel zip.",
        L"\nLe fichier zip est manquant ou vide.",
        L"\nZip a rencontré une erreur à l'écriture d'un fichier d'export. Espace disque "
        L"probablement saturé.",
        L"\nZip n'a pas pu ouvrir un fichier d'export pour écriture de données.",
        L"\nDes options invalides ont été spécifiées.",
        L"\nZip n'a pas pu ouvrir un fichier d'export pour lecture de données.",
    };
    // The French connection notice becomes the head of row 500, followed by French row 400.
    AddDerivedRows(table, L"Vous ne pouvez pas vous connecter au serveur.\n", unzip, zip);
}

namespace {

// The three tables side by side; TableForLocale chooses among them.
struct Catalogue {
    MessageTable japanese;
    MessageTable english;
    MessageTable french;
};

// Filled once; afterwards only read, so lookups from several threads need no lock.
Catalogue& Tables() {
    // A function-local static is constructed once on first use, even when several threads arrive
    // together, and it lives until the process ends.
    static Catalogue catalogue;
    return catalogue;
}

std::once_flag& FillFlag() {
    // The flag that lets InitMessageTables fill the tables once.
    static std::once_flag flag;
    return flag;
}

const MessageTable& TableForLocale(uint32_t localeId) {
    Catalogue& catalogue = Tables();
    // Locale id 1041 picks the Japanese table, and the five ids 1036, 2060, 3084, 4108 and 5132
    // pick the French one; any other id, zero included, falls back to English.
    switch (localeId) {
        case 1041:
            return catalogue.japanese;
        case 1036:
        case 2060:
        case 3084:
        case 4108:
        case 5132:
            return catalogue.french;
        default:
            return catalogue.english;
    }
}

}  // namespace

void InitMessageTables() {
    // call_once runs the fill for the first caller while other callers wait, and returns at once
    // after that. If a builder throws, the flag stays unset and the next call builds again,
    // writing each row over whatever the failed pass left.
    std::call_once(FillFlag(), [] {
        Catalogue& catalogue = Tables();
        BuildMessageTableJapanese(catalogue.japanese);
        BuildMessageTableEnglish(catalogue.english);
        BuildMessageTableFrench(catalogue.french);
    });
}

std::wstring GetMessageText(int32_t id) {
    // Fills the tables on the first lookup, so callers need not call InitMessageTables first;
    // later calls cost only the once_flag check.
    InitMessageTables();
    // The locale is asked on every lookup and not stored here, so each call picks the table for
    // the locale id that the platform reports at that moment.
    const MessageTable& table = TableForLocale(platform::UserDefaultLCID());
    auto it = table.find(id);
    // An id with no row, such as 1116 after the 16 unzip rows, gives an empty string rather than
    // an error; a found text comes back as a copy.
    return it != table.end() ? it->second : std::wstring();
}

}  // namespace VorlaneLib
