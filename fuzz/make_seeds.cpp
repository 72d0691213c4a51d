// Writes the binary seeds of the fuzz targets into fuzz/corpus/<target>/ (the folder given as
// the only argument): error bytes, sealed envelopes, encrypted request files and zlib data, all
// made with the library's own writers (or zlib's) so that the fuzzers start from valid inputs.
#include <zlib.h>

#include <cstdio>
#include <string>

#include "core/CustomIni.h"
#include "core/TessaryAppProcess.h"
#include "core/myCrypt.h"
#include "foundation/errorserial.h"
#include "foundation/util_string.h"

namespace {

void Write(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(file);
}

std::string ErrorBytes(const VorlaneException& error) {
    BinaryData bytes;
    SaveExceptionToBytes(error, bytes);
    return bytes.ToString();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS_FOLDER\n");
        return 2;
    }
    const std::string corpus = argv[1];

    VorlaneException full(0, 0xE1010902, 12029);
    full.PushLocation(VorlaneError::Location(L"socket.cpp", 210));
    full.PushLocation(VorlaneError::Location(L"PelmoxActivate.cpp", 88));
    full.PushAddInfo(VorlaneError::AddInfo(L"HTTP: ", L"503"));
    full.SetValue(L"WININET_ERROR", L"connection reset\n");
    full.SetValue(L"HTTP_STATUS_CODE", L"503");
    Write(corpus + "/error_bytes_fuzz/empty", ErrorBytes(VorlaneException(0, 0, 0)));
    Write(corpus + "/error_bytes_fuzz/full", ErrorBytes(full));

    // The envelope target takes a password (ending at a backslash and one more byte), the
    // envelope, then from the end: two choice bits, a key index and the fallback's start.
    const myCrypt::KeyTable table = myCrypt::BuildKeyTable(myCrypt::DefaultKeySeed());
    const myCrypt::Choice choices[] = {{myCrypt::CipherAesCbc, myCrypt::DigestSha1, 7},
                                       {myCrypt::CipherArcFour, myCrypt::DigestMd5, 100}};
    int number = 0;
    for (const myCrypt::Choice& choice : choices) {
        for (const std::string& password : {std::string(), std::string("pw")}) {
            const BinaryData sealed =
                myCrypt::encrypt(BinaryData("20240131120000"), BinaryData(password), choice, table);
            Write(corpus + "/envelope_fuzz/sealed" + std::to_string(++number),
                  password + "\\x" + sealed.ToString() + std::string("\x02\x07\x01\x00", 4));
        }
    }
    // A value sealed with the 4-byte password 2 for the numbered fallback.
    const int32_t two = 2;
    const BinaryData sealedTwo =
        myCrypt::encrypt(BinaryData("secret"), BinaryData(&two, 4), choices[0], table);
    Write(corpus + "/envelope_fuzz/fallback", "\\x" + sealedTwo.ToString() + "\x04\x07\x01\x01");

    // Request files: the first byte 1 says the rest is the encrypted file.
    const BinaryData key = Util::HexDecode(ReadRequestFileKey());
    const std::string requests[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Request>\n"
        "  <Type>InstallVideoPlayer</Type>\n  <DownloadID>A-1</DownloadID>\n"
        "  <ResponseXmlFilePath>/tmp/response.xml</ResponseXmlFilePath>\n</Request>\n",
        "<Request><Type>Other</Type><ResponseXmlFilePath>/tmp/r&amp;s.xml</ResponseXmlFilePath>"
        "</Request>",
    };
    number = 0;
    for (const std::string& request : requests) {
        const BinaryData file =
            TessaryAppProcess::AesCbcTransform(BinaryData(request), key, key, true);
        Write(corpus + "/request_fuzz/request" + std::to_string(++number),
              "\x01" + file.ToString());
        Write(corpus + "/request_fuzz/plain" + std::to_string(number),
              std::string(1, '\0') + request);
    }

    // zlib data at two levels, and an empty stream.
    const std::string texts[] = {"", "<Status>0</Status>", std::string(3000, 'a') + "tail"};
    number = 0;
    for (const std::string& text : texts) {
        uLongf length = compressBound(text.size());
        std::string packed(length, '\0');
        compress2(reinterpret_cast<Bytef*>(packed.data()), &length,
                  reinterpret_cast<const Bytef*>(text.data()), text.size(),
                  number % 2 == 0 ? 9 : 1);
        packed.resize(length);
        Write(corpus + "/deflate_fuzz/zlib" + std::to_string(++number), packed);
    }
    return 0;
}
