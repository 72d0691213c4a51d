// The core's own user-facing texts: a Japanese and an English table, chosen by the user's
// locale on every lookup.
#include "core/TessaryMessages.h"

#include <map>
#include <mutex>

#include "platform/locale.h"

namespace {

using MessageMap = std::map<int32_t, std::string>;

// Both tables are filled together, once; after that they are only read, so lookups from any
// thread need no lock.
MessageMap& japaneseTable() {
    // A function-local static is built on the first call, and C++ makes that first construction
    // thread-safe. It then lives until the program ends. It is returned by reference, so the map
    // that fillJapanese writes is the same map that every later lookup reads.
    static MessageMap table;
    return table;
}

// The English map is the table for every locale id other than platform::LocaleJapanese. There is
// no fallback between the two maps, so an id that only one map held would read as an empty string
// in the other language.
MessageMap& englishTable() {
    static MessageMap table;
    return table;
}

// The flag is a function-local static, like the maps, so it is constructed on first use. A lookup
// made during another file's static initialisation therefore still finds the flag and both maps
// already built.
std::once_flag& fillFlag() {
    static std::once_flag flag;
    return flag;
}

// Texts are UTF-8. The rows 9001-9009, 12037, 12039 and 12103 read the same in both languages.
void fillJapanese(MessageMap& t) {
    // The codes 0xE1050001 to 0xE1050009 map one to one onto the ids 9001 to 9009 in kCodeRows.
    // These nine rows are therefore the user texts of the core's first code area, which
    // TessaryException::MessageForCode converts from UTF-8.
    t[9001] = "invalid loading method is used. please use <object>.";
    // Rows 9002 and 9003 hold the same text, so the codes 0xE1050002 and 0xE1050003 show one
    // message.
    t[9002] = "hash check failed.";
    t[9003] = "hash check failed.";
    t[9004] = "winsock error.";
    t[9005] = "domain error.";
    t[9006] = "ipaddr error.";
    t[9007] = "web site authentication required.";
    t[9008] = "web site authentication failed.";
    t[9009] = "invalid encrypted data.";
    // The rows 10004 to 13024 that follow are interface texts read by id. Of all of them,
    // kCodeRows points only at 10078, 10126, 10128 and 10129, so these four are the only ones that
    // MessageForCode can return for an error code.
    t[10004] = "コンテンツをダウンロードしています...";
    // The lookup returns this row as it stands: the %s is left unfilled, and the text ends at the
    // "latest version" label with nothing after it. Filling the placeholder and adding the version
    // number falls to whoever formats the returned string.
    t[10005] =
        "新しいバージョンの%sがあります。\n"
        "最新のバージョン: ";
    t[10006] = "現在のバージョン: ";
    t[10007] = "リリースノートはこちら";
    // Adjacent string literals are joined at compile time into one text, and the \n stays as a
    // line break. This row is therefore one map value of two lines, not two rows.
    t[10008] =
        "アップデートは1分以内に完了します。\n"
        "コンピュータの再起動や管理者権限は必要ありません。";
    t[10009] = "アップデートをダウンロードしてインストールしています...";
    t[10010] = "アップデートが完了しました。";
    t[10011] = "アップデート中...";
    t[10012] = "完了";
    t[10015] =
        "ごみ箱のコンテンツを削除します。\n\n"
        "※ これらのコンテンツはWeb書庫からダウンロードできます。";
    t[10016] =
        "選択したフォルダとすべてのサブフォルダを削除します。\n"
        "これらのフォルダのコンテンツは未分類に移動します。";
    t[10017] = "フォルダは既に存在します。";
    t[10018] = "フォルダ数の上限を超えています。";
    // The % between the quotes is a character to show, not a placeholder; like every row, it comes
    // back from the lookup unchanged.
    t[10019] = "フォルダ名に \"/\"、\"%\"、\"'\" は使用できません。";
    t[10020] = "すべて";
    t[10021] = "未分類";
    t[10022] = "ごみ箱";
    t[10029] = "Web書庫と同期しています...";
    t[10032] = "完了しました。";
    t[10033] = "同期に失敗しました。";
    t[10044] = "コンテンツのダウンロードに失敗しました。";
    t[10045] = "コンテンツを登録しています...";
    t[10046] = "準備完了";
    t[10047] = "アップデートに失敗しました。";
    // The literal is split in the middle of words, and the compiler joins the pieces with no space
    // added, so the split points have no meaning. Moving a split never changes the text, but
    // adding a space at a split would.
    t[10048] =
        "AcrobatのWebブラウザオプションの設定が変更されているため、%sを起"
        "動できません。次のAcrobatの[ブラウザにPDFを表示]の設定をオンに変"
        "更してよろしいですか？";
    t[10049] =
        "AcrobatのJavaScriptの設定が変更されているため、%sを起動できません"
        "。次のAcrobatの[Acrobat JavaScriptを使用]の設定をオンに変更してよ"
        "ろしいですか？";
    t[10050] = "Acrobatの設定値が正しくありません。";
    t[10051] =
        "初回起動時のみ、%sを使用するにはインターネットへの接続が必要です"
        "。 \n\nセキュリティツールをご使用の場合は \"shelfapp.exe\" の通信"
        "を許可してください。 ";
    t[10052] =
        "選択したコンテンツをごみ箱に移動します。\n"
        "よろしいですか？";
    // This row holds two %s placeholders, so a printf-style fill of it needs two arguments in
    // order. The English row 10057 has its two %s in the same places.
    t[10057] =
        "%sはWeb書庫にビューアを登録するためにメールアドレスを使用します。"
        "登録すると、コンテンツのバックアップをWeb書庫に保存できます。また"
        "、%sをインストールして同じメールアドレスを登録した限られた数の他"
        "の端末と、Web書庫を通じてコンテンツを共有できます。続けるには、下"
        "にメールアドレスを入力して「設定」ボタンを押してください。\n\n"
        "注意: 端末間でコンテンツを共有できるかどうかや共有できる数は、コ"
        "ンテンツの設定によって異なります。";
    // The %s here stands for the address that the mail went to. The English row keeps the same
    // single placeholder.
    t[10059] =
        "\"%s\" に確認メールを送信しました。\n"
        "メールに記載されたPINコードを入力してください。\n\n"
        "※ メールが届かない場合は、\n"
        "  入力したメールアドレスを確認して再度お試しください。";
    t[10061] =
        "このビューアがWeb書庫にアクセスするために、以下のメールアドレスが"
        "登録されています。メールアドレスを変更するには、下の欄に新しいメ"
        "ールアドレスを入力して\"変更\"を押してください。変更を確認するメ"
        "ールが新しいアドレスに送信されます。";
    t[10062] = "現在使用しているプロキシは認証が必要です。";
    t[10064] =
        "指定されたメールアドレスは現在使用中です。\n"
        "別のメールアドレスを指定してください。";
    t[10065] = "ダウンロードしたコンテンツのコピーを今すぐWeb書庫に保存しますか？";
    t[10067] =
        "ダウンロード中のすべてのコンテンツをキャンセルします。\n"
        "よろしいですか？";
    t[10072] = "コンテンツを確認しています...";
    t[10073] =
        "この機能にはインターネット接続が必要です。\n"
        "インターネットに接続してから%sを再起動してください。";
    t[10076] = "%sを起動しています...";
    // Both 0xE1061060 and 0xE1061061 map to this id in kCodeRows, so the two codes show the same
    // text.
    t[10078] = "サポートされていないファイルタイプです";
    t[10079] =
        "OKをクリックすると、このコンテンツはWeb書庫から完全に削除され、す"
        "べての端末からダウンロード済みのコピーも削除されます。この操作は"
        "元に戻せません。続行しますか？";
    t[10080] = "ごみ箱から削除しています...";
    t[10081] = "ビューアを起動しています...";
    t[10082] =
        "このビューアがWeb書庫にアクセスするために、以下のメールアドレスが"
        "登録されています。メールアドレスを変更するには、下の\"変更\"ボタ"
        "ンを押して指示に従ってください。";
    t[10083] = "メールアドレス \"%s\" が登録されました。";
    // The two %s come in the order old address, then new address, here and in the English row
    // 10084. A fill that passes its arguments in that order reads correctly in both languages.
    t[10084] = "メールアドレスが \"%s\" から \"%s\" に変更されました。";
    t[10085] = "コンテンツファイルを出力しています...";
    t[10088] = "Web書庫は次の%sで登録されています。";
    t[10089] = "Web書庫に登録された%sを表示";
    t[10090] = "メールアドレス";
    t[10091] =
        "別の%sで登録されたWeb書庫に切り替えます。 \n"
        "本棚のダウンロード済みのコンテンツはすべて削除されるため、Web書庫"
        "から再ダウンロードする必要があります。よろしいですか？";
    t[10092] = "Web書庫に登録されていません";
    t[10093] = "処理中...";
    t[10094] = "既にWeb書庫に登録されています。";
    t[10095] =
        "このアプリケーションには、サービス向上のために閲覧状況を送信する"
        "機能があります。\nサービス向上にご協力いただけますか？\n\n"
        "この設定は後で変更できます。";
    t[10098] = "このコンテンツを閲覧するには%sのアップデートが必要です。";
    t[10100] =
        "Web書庫に戻します。\n\n"
        "※ Web書庫から再ダウンロードできます。";
    t[10101] = "Web書庫に戻しています...";
    t[10102] = "Web書庫";
    t[10103] =
        "このエラーはIEが原因で発生しています。ブラウザに表示されたFAQに従"
        "ってIEの設定をリセットし、コンテンツのダウンロードを再度お試しく"
        "ださい。";
    t[10104] = "新しいメッセージがあります。表示しますか？";
    t[10105] = "メッセージはありません。";
    t[10106] =
        "このコンテンツを閲覧するためにはビューアをインストールする必要が"
        "あります。\nインストーラのダウンロードを開始します。";
    t[10108] =
        "このコンテンツを閲覧するためにはビューアをインストールする必要が"
        "あります。\nインターネット接続が利用可能な環境で再度お試しくださ"
        "い。";
    // The first %s is the current version and the second is the latest, in both languages.
    t[10109] =
        "新しいバージョンのビューアが見つかりました。アップデートを行いま"
        "すか？\n現在のバージョン: %s, 最新のバージョン: %s";
    t[10110] = "ダウンロード中...";
    t[10111] = "インストール中...";
    t[10112] = "新しい版のコンテンツがあります。今すぐ更新しますか？";
    t[10113] = "新しい版のコンテンツがあります。閲覧するには更新が必要です。";
    t[10120] = "本棚から削除しています...";
    t[10121] =
        "本棚から削除します。\n\n"
        "※ Web書庫から再ダウンロードできます。";
    t[10122] = "コンテンツを読み込んでいます...";
    t[10123] = "読み込んだコンテンツ:";
    t[10124] =
        "このコンテンツを閲覧するにはAdobe Readerをインストールする必要が"
        "あります。\n'OK'を押した後に表示されるAdobeのWebサイトからインス"
        "トールしてください。";
    t[10125] =
        "ビューアで閲覧中のコンテンツがあるため、アプリを終了するとビュー"
        "アも終了します。よろしいですか？";
    // This row is reached from the code 0xE10600C4 through kCodeRows.
    t[10126] =
        "現在サーバでデータの更新中です。しばらく待ってから再度お試しくだ"
        "さい。";
    // Unlike the other rows, this row marks its two fillers with %@ and not %s, in both tables.
    t[10127] = "Web書庫を別の%@: %@に切り替えます。";
    // This row is reached from the code 0xE1060131.
    t[10128] = "無効なトークンが使用されました。";
    // The code 0xE1061100, TessaryCode::InvalidReply (a service reply without a status), maps
    // here, so that error shows this text.
    t[10129] = "サーバレスポンスのデータフォーマットが正しくありません。";
    t[10130] = "このコンテンツは既にTessaryアプリに存在します。";
    // The 11xxx rows are titles. Some of them share their text with a 12xxx label (11003 and
    // 12049, 11015 and 12050) but keep separate ids, so each can change alone.
    t[11001] = "バージョン情報";
    t[11002] = "PIN入力";
    t[11003] = "ダウンロード";
    t[11004] = "コンテンツの同期";
    t[11005] = "オプション";
    t[11006] = "プロキシサーバ";
    t[11007] = "XMDF Viewer";
    t[11008] = "アップデートの確認";
    t[11009] = "アップデート";
    t[11010] = "メールアドレスの設定 / 変更";
    t[11011] = "書店一覧";
    t[11012] = "メールアドレスの設定";
    t[11013] = "メールアドレスの変更";
    t[11014] = "プロキシ認証";
    t[11015] = "コンテンツ一覧";
    t[11016] = "設定";
    t[11018] = "ファイル出力";
    t[11019] = "Web書庫の切り替え";
    t[11020] = "サービス向上へのご協力のお願い";
    t[11022] = "メッセージ";
    t[11023] = "新着メッセージ";
    t[11024] = "ビューアインストール";
    t[11026] = "すべてのコンテンツをダウンロード";
    t[11027] = "PDFビューア";
    // The 12xxx rows are control labels. The same words can sit under different ids, for example
    // 12056 and 12076 or 12040 and 12099, and a lookup always uses the id it is given.
    t[12004] = "選択";
    t[12005] = "サムネイルサイズ (50-500ピクセル)";
    t[12006] = "通信タイムアウト (秒)";
    t[12007] = "Acrobatのツールバーを表示";
    t[12008] = "Acrobatのナビゲーションバーを表示 (未対応)";
    t[12009] = "全画面表示時に閉じるボタンを表示";
    t[12010] = "PDFをActiveXで開く";
    t[12011] = "プロキシ設定";
    t[12012] = "プロキシを使用しない";
    t[12013] = "手動設定";
    t[12014] = "IE (Internet Explorer) の設定を使用";
    t[12015] = "IPアドレス：";
    t[12016] = "ポート：";
    t[12017] = "プロキシ認証";
    t[12018] = "認証が必要";
    t[12019] = "ユーザID：";
    t[12020] = "パスワード：";
    t[12021] = "XMDF Viewerのパス";
    t[12022] = "参照";
    t[12023] = "インストール";
    t[12024] = "スキップ";
    t[12026] = "タイトル";
    t[12027] = "著者";
    t[12028] = "ダウンロード日";
    t[12029] = "最終閲覧日";
    t[12033] = "ファイルタイプ";
    t[12034] = "配信元";
    t[12035] = "キーワード";
    t[12036] = "サイトを開く";
    t[12037] = "PIN: ";
    t[12038] = "ヘルプ";
    t[12039] = "OK";
    t[12040] = "キャンセル";
    t[12041] = "プライバシーポリシー";
    t[12042] = "ここにメールアドレスを入力してください。";
    t[12043] = "メール送信";
    t[12045] = "メールアドレスが登録されていません。";
    t[12046] = "メールアドレス";
    t[12047] = "変更";
    t[12048] = "戻る";
    t[12049] = "ダウンロード";
    t[12050] = "コンテンツ一覧";
    t[12051] = "すべてダウンロード";
    t[12052] = "すべてキャンセル";
    t[12053] = "閉じる";
    t[12054] = "ダウンロード済み";
    t[12055] = "今後このメッセージを表示しない";
    t[12056] = "はい";
    t[12057] = "いいえ";
    t[12058] = "無効にしたすべての警告メッセージを再度有効にする";
    t[12059] = "ダウンロードしたコンテンツを自動的にWeb書庫に保存する";
    t[12063] = "削除";
    t[12064] = "表示フィルタ: ";
    t[12065] = "未ダウンロード";
    t[12068] = "次のページ";
    t[12069] = "前のページ";
    t[12070] = "登録済みメールアドレス: ";
    t[12071] = "ここに新しいメールアドレスを入力してください。";
    t[12072] = "設定";
    t[12073] = "通信リトライ間隔 (秒)";
    t[12074] = "通信リトライ回数";
    t[12075] = "サービス向上へのご協力";
    t[12076] = "はい";
    t[12077] = "いいえ";
    t[12078] = "プライバシーポリシーを読み、同意します。";
    t[12079] = "続行するにはプライバシーポリシーに同意してください。";
    t[12080] = "未読";
    t[12081] = "重要";
    t[12082] = "ダウンロードサイズ: ";
    t[12083] = "ダウンロード済みコンテンツ:";
    t[12084] = "ダウンロード可能なコンテンツ:";
    t[12085] = "すべてのコンテンツ:";
    t[12086] = "停止";
    t[12087] = "ダウンロード中...";
    t[12088] = "ダウンロード待ち...";
    t[12089] = "ダウンロード開始中...";
    t[12090] = "ダウンロード中...";
    t[12091] = "後処理中...";
    t[12092] = "完了";
    t[12093] = "キャンセル済み";
    t[12094] = "エラー";
    t[12095] = "不明";
    t[12096] = "Adobe Readerのファイルパス";
    t[12097] = "実行ファイル";
    t[12098] = "検索";
    t[12099] = "キャンセル";
    t[12100] = "開く";
    t[12101] = "使用するPDFビューア:";
    t[12102] = "Tessary PDFビューア";
    t[12103] = "Adobe Reader";
    t[12104] = "Web書庫からファイルをダウンロードするときに旧URLを使用する";
    t[13000] = "Web書庫に戻す";
    t[13001] = "ごみ箱に移動";
    t[13002] = "情報";
    t[13003] = "本棚から削除";
    t[13004] = "選択したコンテンツをWeb書庫に戻します。";
    t[13005] = "選択したコンテンツをごみ箱に移動します。";
    t[13006] = "選択したコンテンツを本棚から削除します。";
    t[13007] = "コンテンツをタイトルの昇順で並べ替えます。";
    t[13008] = "コンテンツをタイトルの降順で並べ替えます。";
    t[13009] = "コンテンツを著者の昇順で並べ替えます。";
    t[13010] = "コンテンツを著者の降順で並べ替えます。";
    t[13011] = "コンテンツを配信元名の昇順で並べ替えます。";
    t[13012] = "コンテンツを配信元名の降順で並べ替えます。";
    t[13013] = "コンテンツをダウンロード日の昇順で並べ替えます。";
    t[13014] = "コンテンツをダウンロード日の降順で並べ替えます。";
    // 13015 and 13016 are short sort-order markers. The 13017 to 13024 rows are the full sort
    // captions and do not use them.
    t[13015] = "(昇順)";
    t[13016] = "(降順)";
    t[13017] = "タイトルで並べ替え (昇順)";
    t[13018] = "タイトルで並べ替え (降順)";
    t[13019] = "著者で並べ替え (昇順)";
    t[13020] = "著者で並べ替え (降順)";
    t[13021] = "配信元名で並べ替え(昇順)";
    t[13022] = "配信元名で並べ替え(降順)";
    t[13023] = "ダウンロード日で並べ替え (昇順)";
    t[13024] = "ダウンロード日で並べ替え (降順)";
    // This row is reached from 0xE1060001, TessaryCode::Database, so every SQLite failure thrown
    // with that code shows this text.
    t[20001] = "SQLite3データベース処理中にエラーが発生しました。";
    // From here on, each id is reached from the code of the same low number: 0xE1060005 maps to
    // 20005, 0xE1060006 to 20006, and so on.
    t[20005] =
        "Adobe Readerが見つかりませんでした。\n"
        "OKを押してブラウザで表示された項目をチェックしてから、再度起動し"
        "てください。";
    t[20006] = "指定されたコンテンツファイルの解析に失敗しました。";
    t[20007] = "コンテンツファイルのダウンロードに失敗しました。";
    t[20009] = "Adobe Acrobat がインストールされていません。";
    t[20017] = "指定されたコンテンツファイルが存在しません。";
    // From here on, the ids no longer follow the code numbers. 0xE106001D (low part 29) maps to
    // 20023, and 0xE106001F to 0xE1060028 map to 20025 to 20034.
    t[20023] = "サーバとの接続処理に失敗しました。同期処理は行われません。";
    t[20025] =
        "XMDF Viewer の起動ファイルパスが設定されていません。\n"
        "オプションより設定を行なって下さい。";
    // This row is the text of 0xE1060020, TessaryCode::EnvelopeRejected.
    t[20026] =
        "データの復号化失敗。\n\n"
        "ハッシュチェックエラー";
    t[20027] =
        "Amazon S3の障害のため、サービスを中断しています。\n"
        "復旧するまでしばらくお待ちください。";
    t[20028] =
        "メンテナンスのため、サービスを中断しています。\n"
        "終了するまでしばらくお待ちください。";
    t[20029] = "指定されたコンテンツは、既にダウンロード済みです。";
    t[20030] = "指定されたPINは有効ではありません。";
    t[20031] = "アクティブバージョン情報ファイルが存在しません。";
    t[20032] = "アクティブバージョンのアプリフォルダが存在しません。";
    t[20033] = "実行しているモジュールのディレクトリパス取得が失敗しました。";
    t[20034] = "アクティブバージョン情報が正しくありません。";
    // This row is reached from 0xE1060051. Next, 20038 comes from 0xE1060041 and 20040 from
    // 0xE1060042, so the codes of this group are not in id order.
    t[20037] = "指定されたメールアドレスは登録されていません。";
    t[20038] =
        "指定されたメールアドレスは既に登録されています。\n"
        "別のメールアドレスを指定してください。";
    t[20040] =
        "有効なメールアドレスではありません。\n"
        "入力内容を確認してください。";
    // No row of kCodeRows points at 20042, nor at 20046 to 20054, 20057, 20058 or 20060.
    // MessageForCode therefore never returns these texts; they are reached only by id.
    t[20042] = "現在Web書庫にコンテンツはありません";
    t[20043] =
        "データベースチェックエラー。\n"
        "データベースが壊れているか、別のTessary Desktopのデータベースが使"
        "用されています。";
    t[20044] =
        "指定されたコンテンツは、既にダウンロード済みです。\n"
        "Web書庫から取得して下さい。";
    t[20045] = "コンテンツファイルのデータが正しくありません。";
    t[20046] =
        "このコンテンツを閲覧するには'QuickTime'をインストールする必要があ"
        "ります。";
    t[20047] = "このファイルを出力するにはメールアドレスの登録が必要です。";
    t[20048] = "このファイル形式はWindows XP以前のOSではサポートされていません。";
    t[20049] =
        "このコンテンツは本棚にありません。\n"
        "%s: \"%s\" でWeb書庫を開いてからダウンロードしてください。";
    t[20050] =
        "Web書庫にこのコンテンツがありません。\n"
        "Web書庫を%s: \"%s\" に切り替えてからコンテンツをダウンロードして"
        "ください。";
    t[20051] =
        "このコンテンツはWeb書庫からダウンロードされていません。\n"
        "ダウンロードしてください。";
    t[20052] =
        "このコンテンツはWeb書庫にありません。\n"
        "Web書庫を更新してからダウンロードしてください。";
    t[20053] = "ファイルがサーバ上に見つかりません。";
    t[20054] =
        "このファイル形式はWindows Vista以前のOSではサポートされていません"
        "。";
    // 20055 is reached from 0xE10610C0 and 20056 from 0xE10610D0. 20059 further down comes from
    // 0xE10610B1, so the order of the codes and the order of the ids do not match here.
    t[20055] =
        "このコンテンツをダウンロードするには、アプリケーションのアップデ"
        "ートが必要です。";
    t[20056] = "このコンテンツはすでにWeb書庫から削除されています。";
    // The single %s is the download id. The English row 20057 holds it in the same way.
    t[20057] = "Web書庫にDownloadID: %sのコンテンツはありません。";
    t[20058] = "コンテンツ \"%s\" を閲覧中です。閉じてから再度お試しください。";
    t[20059] = "サムネイルファイルのデータが正しくありません。";
    // The text ends at a cause label with nothing after it, so the cause has to be added after the
    // lookup.
    t[20060] =
        "必要なモジュールが見つかりません。アプリを再インストールして再度"
        "お試しください。\n\n原因: ";
}

// This table is filled with the same ids as fillJapanese, so any id that one language has is found
// in the other too. messageTableIds lists the ids of either table, which lets the two lists be
// compared.
void fillEnglish(MessageMap& t) {
    t[9001] = "invalid loading method is used. please use <object>.";
    t[9002] = "hash check failed.";
    t[9003] = "hash check failed.";
    t[9004] = "winsock error.";
    t[9005] = "domain error.";
    t[9006] = "ipaddr error.";
    t[9007] = "web site authentication required.";
    t[9008] = "web site authentication failed.";
    t[9009] = "invalid encrypted data.";
    t[10004] = "Download document...";
    // The %s and the bare latest-version label at the end match the Japanese row 10005, so both
    // languages are completed in the same way.
    t[10005] =
        "There is a latest version of the %s.\n"
        "Latest version: ";
    t[10006] = "Current version: ";
    t[10007] = "Release notes is here.";
    t[10008] =
        "Update will complete within a minute.\n"
        "You don't need restart computer and administrative privilege.";
    t[10009] = "Downloading and installing update...";
    t[10010] = "Update completed.";
    t[10011] = "Updating...";
    t[10012] = "Completed.";
    t[10015] =
        "Delete documents in the trash can.\n\n"
        "* These documents can download from the Cloud Library.";
    t[10016] =
        "Selected folder and all subfolders will deleted.\n"
        "Contens of these folder will move to Unlabeled.";
    t[10017] = "folder already exists.";
    t[10018] = "over the limited number of folder.";
    t[10019] = "folder name can't include \"/\", \"%\" and \"'\".";
    t[10020] = "All";
    t[10021] = "Unlabeled";
    t[10022] = "Trash";
    t[10029] = "Synchronizing with Cloud Library...";
    t[10032] = "Complete.";
    t[10033] = "Synchronize failed.";
    t[10044] = "It failed in the download of documents.";
    t[10045] = "Registering documents...";
    t[10046] = "Ready";
    t[10047] = "update is failed.";
    t[10048] =
        "Because the Web Browser Options of Acrobat setting has been chan"
        "ged, %s cannot be started. Is the setting of [Display PDF in Bro"
        "wser] of following Acrobat changed on and is it good?";
    t[10049] =
        "Because the Java Script of Acrobat setting has been changed, %s "
        "cannot be started. Is the setting of [Enable Acrobat Java Script"
        "] of following Acrobat changed on and is it good?";
    t[10050] = "The setting of Acrobat is an invalid value.";
    t[10051] =
        "Only when it starts first time, it is necessary to connect the I"
        "nternet to use %s. \n\n"
        "Please permit the communication of \"shelfapp.exe\" when you use"
        " the security tool. ";
    t[10052] =
        "Selected documents are moved to the Trash can.\n"
        "Is it good?";
    // The two %s placeholders sit where the Japanese row 10057 has them, so one pair of arguments
    // fills both languages.
    t[10057] =
        "%s uses your e-mail address to register your Viewer with your Cl"
        "oud Library. By registering, you can save backups of your docume"
        "nts in your Cloud Library. You can also share your documents via"
        " your Cloud Library with a limited number of other devices on wh"
        "ich you have installed %s and registered the same e-mail address"
        ". To continue, enter your e-mail address below and press the \"S"
        "et\" button.\n\nNote: The ability to share documents among devic"
        "es, or the number of shares allowed depends on the settings of t"
        "he documents.";
    t[10059] =
        "We send a confirmation mail to \"%s\".\n"
        "Please enter a PIN code in the e-mail.\n\n"
        "* If you can't receive the e-mail,\n"
        "  Please check the e-mail address you entered and try again.";
    t[10061] =
        "The e-mail address below is registered for this Viewer to access"
        " your Cloud Library. To change the e-mail address, enter your ne"
        "w e-mail address in the box below and hit \"Change\". An e-mail "
        "will be sent to the new address to confirm the change.";
    t[10062] = "The proxy server requests authentication.";
    t[10064] =
        "Specified e-mail address is using now.\n"
        "Please specify another e-mail address.";
    t[10065] =
        "Do you want to save a copy of the download document to your Clou"
        "d Library now?";
    t[10067] =
        "You will cancel the all downloading documents.\n"
        "Are you OK?";
    t[10072] = "checking documents...";
    t[10073] =
        "Sorry, This function need internet connection.\n"
        "Please connect to the internet and restart %s.";
    t[10076] = "Starting %s...";
    t[10078] = "Unsupporetd file type";
    t[10079] =
        "By clicking OK, you will permanently delete this document from y"
        "our Cloud Library, and will remove all downloaded copies from al"
        "l of your devices. This operation cannot be undone. Do you wish "
        "to proceed?";
    t[10080] = "Delete from trash can...";
    t[10081] = "Starting Viewer...";
    t[10082] =
        "The e-mail address below is registerd for this Viewer to access "
        "your Cloud Library. To change the e-mail address, press the \"Ch"
        "ange\" button below and follow the instructions.";
    t[10083] = "The e-mail address \"%s\" is registered.";
    // The placeholders come in the order old address, then new, as in the Japanese row.
    t[10084] = "The e-mail address is changed from \"%s\" to \"%s\".";
    t[10085] = "Output a document file...";
    t[10088] = "The Cloud Library is registered with followng %s.";
    t[10089] = "Display %s registered to Cloud Library";
    t[10090] = "e-mail";
    t[10091] =
        "You will switch to Cloud Library registerd with other %s. \n"
        "All downloaded documents in the bookshelf are deleted so you hav"
        "e to re-download it from Cloud Library. Is it OK?";
    t[10092] = "You are not registerd to Cloud Library";
    t[10093] = "Processing...";
    t[10094] = "You already registered to Cloud Library.";
    t[10095] =
        "This application has a function which transmits your reading con"
        "dition for improvement in service.\n"
        "Would you cooperate with the improvement in service?\n\n"
        "This setup can be changed later.";
    t[10098] = "%s must be updated to view this document.";
    t[10100] =
        "Put back it to the Cloud Library.\n\n"
        "* It can re-download from the Cloud Library.";
    t[10101] = "Put back now...";
    t[10102] = "Cloud Library";
    t[10103] =
        "This error is caused by IE. Please reset IE settings according t"
        "o FAQ that shows in your browser and retry download document.";
    t[10104] = "You have a new message. Do you view it?";
    t[10105] = "You have no message.";
    t[10106] =
        "You have to install the viewer to view this document.\n"
        "It'll start download the viewer.";
    t[10108] =
        "You have to install the viewer to view this document.\n"
        "Please check the internet connection is availabe.";
    // The first %s is the current version and the second the latest, the same order as the
    // Japanese row.
    t[10109] =
        "There is a latest version of the viewer. Please update it.\n"
        "Current version: %s, Latest version: %s";
    t[10110] = "Downloading...";
    t[10111] = "Installing...";
    t[10112] =
        "There is a new revision document. Would you like to update it no"
        "w?";
    t[10113] = "There is a new revision document. You have to update to view it.";
    t[10120] = "Deleting from boolshelf...";
    t[10121] =
        "Delete it from your bookshelf.\n\n"
        "* You can re-download it from your Cloud Library.";
    t[10122] = "Loading documents...";
    t[10123] = "Loaded documents:";
    t[10124] =
        "You have to install Adobe Reader to view this document.\n"
        "Please install it from the Adobe web site that shown after push "
        "'OK'.";
    t[10125] =
        "The viewer will terminated when you finish app because there are"
        " documents viewing with it. Is it OK?";
    t[10126] =
        "Sorry, we are updating your data. Please wait a while and try ag"
        "ain.";
    // The %@ markers are kept as in the Japanese row 10127.
    t[10127] = "You will switch Cloud Library to another one %@: %@.";
    t[10128] = "Invalid token is used.";
    // This row is the English text of TessaryCode::InvalidReply through its kCodeRows row.
    t[10129] = "Server returnes data with invalid format.";
    t[10130] = "This document is already exist in the Tessary app.";
    t[11001] = "Version information";
    t[11002] = "Input PIN";
    t[11003] = "Download";
    t[11004] = "Synchronize documents";
    t[11005] = "Options";
    t[11006] = "Proxy Server";
    t[11007] = "XMDF Viewer";
    t[11008] = "Update check";
    t[11009] = "Update";
    t[11010] = "Set / Change E-mail Address";
    t[11011] = "Book store list";
    t[11012] = "Set E-mail Address";
    t[11013] = "Change E-mail Address";
    t[11014] = "Proxy authentication";
    t[11015] = "Documents List";
    t[11016] = "Settings";
    t[11018] = "File Output";
    t[11019] = "Switch the Cloud Library";
    t[11020] = "Agreement for the improvement in servicec";
    t[11022] = "Message";
    t[11023] = "New message";
    t[11024] = "Install the viewer";
    t[11026] = "Download all documents";
    t[11027] = "PDF viewer";
    t[12004] = "Select";
    t[12005] = "Thumbnail size (50-500 pixels)";
    t[12006] = "Socket timeout (sec)";
    t[12007] = "Display Acrobat toolbar";
    t[12008] = "Display Acrobat navibar (not work)";
    t[12009] = "Show the Close Button when in full screen mode";
    t[12010] = "use activex for pdf open";
    t[12011] = "Proxy Settings";
    t[12012] = "No proxy";
    t[12013] = "Manual";
    t[12014] = "Use IE (Internet Explorer) settings";
    t[12015] = "IP address:";
    t[12016] = "Port:";
    t[12017] = "Proxy Authentication";
    t[12018] = "Authentication required";
    t[12019] = "User ID:";
    t[12020] = "Password:";
    t[12021] = "XMDF Viewer path";
    t[12022] = "refer";
    t[12023] = "Install";
    t[12024] = "Skip";
    t[12026] = "Title";
    t[12027] = "Author";
    t[12028] = "Download Date";
    t[12029] = "Last View Date";
    t[12033] = "File type";
    t[12034] = "Distributor";
    t[12035] = "Keyword";
    t[12036] = "Open site";
    t[12037] = "PIN: ";
    t[12038] = "HELP";
    t[12039] = "OK";
    t[12040] = "Cancel";
    t[12041] = "Privacy Policy";
    t[12042] = "Please enter your e-mail address here.";
    t[12043] = "Send mail";
    t[12045] = "The e-mail address is not registerd.";
    t[12046] = "E-mail address";
    t[12047] = "Change";
    t[12048] = "Back";
    t[12049] = "Download";
    t[12050] = "Documents List";
    t[12051] = "Download All";
    t[12052] = "Cancel All";
    t[12053] = "Close";
    t[12054] = "Downloaded";
    t[12055] = "Don't show this message again";
    t[12056] = "Yes";
    t[12057] = "No";
    t[12058] = "Re-enable all disabled alert messages";
    t[12059] = "Save a downloaded documents to Cloud Library automatically";
    t[12063] = "Delete";
    t[12064] = "Display Filter: ";
    t[12065] = "Not downloaded";
    t[12068] = "Next Page";
    t[12069] = "Previous Page";
    t[12070] = "Registerd E-mail Address: ";
    t[12071] = "Please enter your new e-mail address here.";
    t[12072] = "Set";
    t[12073] = "Network retry wait (sec)";
    t[12074] = "Network retry count";
    t[12075] = "Improvement in service";
    t[12076] = "Yes";
    t[12077] = "No";
    t[12078] = "I read the privacy policy and agree with it.";
    t[12079] = "Please agree with the privacy policy to proceed.";
    t[12080] = "Unread";
    t[12081] = "Important";
    t[12082] = "Download Size: ";
    t[12083] = "Downloaded documents:";
    t[12084] = "Downloadable documents:";
    t[12085] = "All documents:";
    t[12086] = "Stop";
    t[12087] = "Downloading...";
    t[12088] = "Waiting download...";
    t[12089] = "Begining download...";
    t[12090] = "Downloading...";
    t[12091] = "Post processing...";
    t[12092] = "Completed";
    t[12093] = "Canceled";
    t[12094] = "Error";
    t[12095] = "Unknown";
    t[12096] = "Adobe Reader file path";
    t[12097] = "Executable file";
    t[12098] = "Search";
    t[12099] = "Cancel";
    t[12100] = "Open";
    t[12101] = "Active PDF viewer:";
    t[12102] = "Tessary PDF viewer";
    t[12103] = "Adobe Reader";
    t[12104] = "Use old URL when download files from the Cloud Library.";
    t[13000] = "Put back to the Cloud Library";
    t[13001] = "Put it to the Trash";
    t[13002] = "Info";
    t[13003] = "Delete from the bookshelf";
    t[13004] = "Put back selected documents to the Cloud Library.";
    t[13005] = "Put selected documents to the Trash.";
    t[13006] = "Delete selected documents from the bookshelf.";
    t[13007] = "Sort documents by title with ascending order.";
    t[13008] = "Sort documents by title with descending order.";
    t[13009] = "Sort documents by author with ascending order.";
    t[13010] = "Sort documents by author with descending order.";
    t[13011] = "Sort documents by distributor name with ascending order.";
    t[13012] = "Sort documents by distributor name with descending order.";
    t[13013] = "Sort documents by download date with ascending order.";
    t[13014] = "Sort documents by download date with descending order.";
    t[13015] = "(Ascending)";
    t[13016] = "(Descending)";
    t[13017] = "Sort by Title (Ascending)";
    t[13018] = "Sort by Title (Descending)";
    t[13019] = "Sort by Author (Ascending)";
    t[13020] = "Sort by Author (Descending)";
    t[13021] = "Sort by Distributor Name(Ascending)";
    t[13022] = "Sort by Distributor Name(Descending)";
    t[13023] = "Sort by Download Date (Ascending)";
    t[13024] = "Sort by Download Date (Descending)";
    // 20001 is the English text of TessaryCode::Database. Like every row, it is returned as UTF-8
    // and widened by MessageForCode.
    t[20001] = "database error.";
    t[20005] =
        "Adobe Reader not found. Please push OK and check items shown in "
        "the browser then start again.";
    t[20006] = "process documets file failed.";
    t[20007] = "download documets file failed.";
    t[20009] = "Adobe Acrobat is not found.";
    t[20017] = "The file of the document is not found.";
    t[20023] = "connect to server failed.";
    t[20025] =
        "xmdf viewer is not found.\n"
        "please set a viewer from option.";
    // This row is reached from TessaryCode::EnvelopeRejected; the blank line between its two parts
    // comes from the two \n.
    t[20026] =
        "decryption faild.\n\n"
        "hash is incorrect.";
    t[20027] =
        "suspend this service due to Amazon S3 service disruption.\n"
        "please wait until it's restored.";
    t[20028] =
        "suspend this service for maintenance.\n"
        "please wait a moment.";
    t[20029] = "Specified documents have already been downloaded.";
    t[20030] = "Specified PIN is invalid.";
    t[20031] = "Active version file is not exist.";
    t[20032] = "The folder of active version application is not exist.";
    t[20033] = "Failed to getting running module path.";
    t[20034] = "The version that is writting in Active version file is invalid.";
    t[20037] = "Specified e-mail address is not registerd.";
    t[20038] = "Specified e-mail address is already registerd.";
    t[20040] =
        "Invalid e-mail address.\n"
        "Please check that you enterd.";
    t[20042] = "There are currently no documents in your Cloud Library";
    t[20043] = "Check database file is failed.";
    t[20044] =
        "Specified document have already been downloaded.\n"
        "You can download this from your Cloud Library.";
    t[20045] = "Invalid document file data.";
    t[20046] = "You need install 'QuickTime' to view this documents.";
    t[20047] = "You need regist e-mail adress to export this file.";
    t[20048] = "This file format is not supported on Windows XP and older OS.";
    t[20049] =
        "The document is not found in your bookshelf.\n"
        "Please open Cloud Library by %s: \"%s\" then download it.";
    t[20050] =
        "Your Cloud Library doesn't have the document.\n"
        "Please switch your Cloud Library to %s: \"%s\" then download doc"
        "ument.";
    t[20051] =
        "The document is not downloaded from your Cloud Library.\n"
        "Please download it.";
    t[20052] =
        "The document is not found in your Cloud Library.\n"
        "Please update your Cloud Library then download it.";
    t[20053] = "The file is not found on the server.";
    t[20054] = "This file format is not supported on Windows Vista and older OS.";
    t[20055] = "You must update this App to download this document.";
    t[20056] = "The document is deleted from Cloud Library.";
    t[20057] =
        "There is no document which has DownloadID: %s in your Cloud Libr"
        "ary.";
    t[20058] = "The document \"%s\" is viewing. Please close it and try again.";
    t[20059] = "Invalid thumbnail file data.";
    // The text ends at the cause label with nothing after it, as the Japanese row does.
    t[20060] =
        "Thre required module is not found. Please re-install the app and"
        " try agein.\n\nCaused by: ";
}

// std::call_once runs the lambda once for all threads, and a caller that arrives during the fill
// waits until it ends. Both maps are filled in the one call, so no reader sees one language filled
// and the other empty. If the fill throws, the flag stays unset and the next lookup tries again.
void fillTables() {
    std::call_once(fillFlag(), [] {
        fillJapanese(japaneseTable());
        fillEnglish(englishTable());
    });
}

}  // namespace

// The user's default locale is read again on every call, so a change of locale takes effect on the
// next lookup without the tables being filled again.
std::string getMessageString(int32_t id) {
    return getMessageStringForLocale(id, platform::UserDefaultLCID());
}

// The locale id must equal platform::LocaleJapanese exactly to get the Japanese map; any other id
// reads the English map. For example, 10010 with the Japanese id gives the Japanese "update done"
// text, and with any other id gives "Update completed.".
std::string getMessageStringForLocale(int32_t id, uint32_t localeId) {
    fillTables();
    const MessageMap& table =
        localeId == platform::LocaleJapanese ? japaneseTable() : englishTable();
    // find is used instead of operator[] because operator[] would insert an empty row into the
    // shared map. That write could race with readers on other threads, which go without a lock. An
    // id with no row, such as 99999, returns an empty string, and TessaryMessageId's 0 is never a
    // row either.
    auto found = table.find(id);
    return found == table.end() ? std::string() : found->second;
}

// The ids come back in ascending order, because a std::map iterates by key. Only the keys are
// copied out; the texts stay in the map.
std::vector<int32_t> messageTableIds(bool japanese) {
    fillTables();
    std::vector<int32_t> ids;
    // The text of each pair is bound but not used; only the id is collected.
    for (const auto& [id, text] : japanese ? japaneseTable() : englishTable()) ids.push_back(id);
    return ids;
}
