// shelfhost: a stand-in for the host program of shelfcore. It loads libshelfcore.so by path and
// drives it through its three exported functions, the way the host does:
//
//   shelfhost [options] install          writes an encrypted "InstallVideoPlayer" request,
//                                        calls TS_CallTessaryApp and prints the decrypted
//                                        response (or the error text)
//   shelfhost [options] annotate ID      calls TS_updateAnnotationData for a download id and
//                                        prints its result (and the error text after 1)
//
// Options:
//   --library PATH   the library (default: ../lib/libshelfcore.so beside this program's folder)
//   --parent ID      the X11 window id that owns shelfcore's dialogs (decimal or 0x hex; 0 none)
//   --key HEX        the 32 hex digits of the request file key (default: custom.ini
//                    "request_file_key" beside the library, else the built-in key)
//
// Exit code: the export's result (0 done; 1 error; 2 and 3 from annotate), 64 for a usage error,
// 65 when the library cannot be loaded or the response cannot be read.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "foundation/binary_data.h"
#include "foundation/crypt.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "foundation/winfile.h"
#include "foundation/xmlparser.h"
#include "platform/dynlib.h"
#include "platform/file.h"

namespace {

constexpr int kUsage = 64;
constexpr int kHostFailure = 65;
constexpr const char* kBuiltInKey = "5D0C7A19E2B4F80a6C3E91D7B25A4F08";
constexpr int kErrorBufferSize = 65536;

using CallTessaryApp = int (*)(uint64_t, const char*);
using UpdateAnnotationData = int (*)(const char*);
using GetErrorMessage = char* (*)(char*, int);

struct Options {
    std::string library;
    uint64_t parent = 0;
    std::string key;
    std::string command;
    std::string argument;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: shelfhost [--library PATH] [--parent WINDOW] [--key HEX] install\n"
                 "       shelfhost [--library PATH] annotate DOWNLOAD_ID\n");
}

bool ParseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--library" && hasValue) {
            options.library = argv[++i];
        } else if (arg == "--parent" && hasValue) {
            char* end = nullptr;
            options.parent = std::strtoull(argv[++i], &end, 0);
            if (end == nullptr || *end != '\0') return false;
        } else if (arg == "--key" && hasValue) {
            options.key = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            return false;
        } else {
            rest.push_back(arg);
        }
    }
    if (rest.size() == 1 && rest[0] == "install") {
        options.command = rest[0];
        return true;
    }
    if (rest.size() == 2 && rest[0] == "annotate") {
        options.command = rest[0];
        options.argument = rest[1];
        return true;
    }
    return false;
}

std::string DefaultLibrary() {
    // This program's folder, its parent, then lib/.
    const std::string self = Util::GetModuleRelativePath(nullptr, "");
    return Util::GetParentFolder(self) + "lib/libshelfcore.so";
}

std::string RequestKey(const Options& options) {
    if (!options.key.empty()) return options.key;
    const std::string ini = Util::GetParentFolder(options.library) + "custom.ini";
    const std::string configured = Util::Trim(
        Util::Trim(Util::ReadIniString("Custom", "request_file_key", "", ini), ' '), '\t');
    return configured.empty() ? kBuiltInKey : configured;
}

BinaryData Cipher(const BinaryData& data, const std::string& keyText, bool encrypt) {
    const BinaryData key = Util::HexDecode(keyText);
    AES_CBC cipher(key, key);
    return encrypt ? cipher.Encrypt(data) : cipher.Decrypt(data);
}

std::string LastError(GetErrorMessage getError) {
    std::vector<char> buffer(kErrorBufferSize);
    return getError(buffer.data(), static_cast<int>(buffer.size()));
}

int Install(const Options& options, CallTessaryApp call, GetErrorMessage getError) {
    const std::string requestPath = Util::CreateTempFileName("req", "");
    const std::string responsePath = Util::CreateTempFileName("res", "");
    platform::DeleteFile(responsePath);  // only shelfcore's answer may be found there

    const std::string request =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TessaryRequest>\n"
        "  <Type>InstallVideoPlayer</Type>\n"
        "  <DownloadID></DownloadID>\n"
        "  <ResponseXmlFilePath>" +
        VorlaneLib::XmlParser::Escape(responsePath) + "</ResponseXmlFilePath>\n</TessaryRequest>\n";
    const std::string key = RequestKey(options);
    WinFile::WriteAll(requestPath, Cipher(Util::AnsiToUtf8(request), key, true));

    std::printf("shelfhost: TS_CallTessaryApp(parent %llu, request %s)\n",
                static_cast<unsigned long long>(options.parent), requestPath.c_str());
    std::fflush(stdout);
    const int result = call(options.parent, requestPath.c_str());
    std::printf("shelfhost: result %d\n", result);
    int exitCode = result;
    if (result != 0) {
        std::printf("shelfhost: error text:\n%s\n", LastError(getError).c_str());
    } else {
        try {
            BinaryData encrypted;
            WinFile::ReadAll(responsePath, encrypted);
            const std::string response = Util::Utf8ToAnsi(Cipher(encrypted, key, false));
            VorlaneLib::XmlParser xml;
            xml.SetDocument(response);
            std::printf("shelfhost: response:\n%s", response.c_str());
            std::printf("shelfhost: status %s (%s)\n", xml.GetElementText("Status", 1).c_str(),
                        xml.GetElementText("StatusDescription", 1).c_str());
        } catch (const std::exception& error) {
            std::printf("shelfhost: the response cannot be read:\n%s\n", error.what());
            exitCode = kHostFailure;
        }
    }
    platform::DeleteFile(requestPath);
    platform::DeleteFile(responsePath);
    return exitCode;
}

int Annotate(const Options& options, UpdateAnnotationData update, GetErrorMessage getError) {
    std::printf("shelfhost: TS_updateAnnotationData(%s)\n", options.argument.c_str());
    std::fflush(stdout);
    const int result = update(options.argument.c_str());
    const char* meaning = result == 0   ? "uploaded the changed annotations"
                          : result == 2 ? "the content's file type takes no annotations"
                          : result == 3 ? "no content has this download id"
                                        : "error";
    std::printf("shelfhost: result %d (%s)\n", result, meaning);
    if (result == 1) std::printf("shelfhost: error text:\n%s\n", LastError(getError).c_str());
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage();
        return kUsage;
    }
    try {
        if (options.library.empty()) options.library = DefaultLibrary();
        platform::DynLibHandle library = platform::DynLibOpen(options.library);
        if (library == nullptr) {
            std::fprintf(stderr, "shelfhost: cannot load %s: %s\n", options.library.c_str(),
                         platform::DynLibError().c_str());
            return kHostFailure;
        }
        auto call =
            reinterpret_cast<CallTessaryApp>(platform::DynLibSymbol(library, "TS_CallTessaryApp"));
        auto update = reinterpret_cast<UpdateAnnotationData>(
            platform::DynLibSymbol(library, "TS_updateAnnotationData"));
        auto getError = reinterpret_cast<GetErrorMessage>(
            platform::DynLibSymbol(library, "TS_GetErrorMessage"));
        if (call == nullptr || update == nullptr || getError == nullptr) {
            std::fprintf(stderr, "shelfhost: %s lacks an exported function\n",
                         options.library.c_str());
            return kHostFailure;
        }
        // The library stays loaded until the process ends, as with the host.
        return options.command == "install" ? Install(options, call, getError)
                                            : Annotate(options, update, getError);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "shelfhost: %s\n", error.what());
        return kHostFailure;
    }
}
