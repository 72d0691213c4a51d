// The request entry behind TS_CallTessaryApp and the stored error text: request types, request
// files that cannot be read, the key setting, the response text, TS_GetErrorMessage's buffer
// sizes and what a later call leaves of the stored text; a failed start-up; the exported names.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "core/TessaryAppProcess.h"
#include "tests/tools/shelfhost/host_tree.h"

namespace {

using hosttest::HostTree;
using hosttest::RunResult;

// A key other than the built-in one: the ForeignKey case shows a request sealed with it fails
// while custom.ini names no key, and KeyFromTheSettingEncryptsRequestAndResponse shows it works
// once request_file_key names it.
constexpr const char* kOtherKey = "00112233445566778899AABBCCDDEEFF";

// A tree whose viewer is installed and was checked a minute ago: an "InstallVideoPlayer" request
// then needs no service and answers 0 "OK.".
class RequestTest : public ::testing::Test {
protected:
    // The last update check is stamped 60 seconds in the past, so the installed viewer counts as
    // recently checked; the service address is port 1 on the loopback, where these tests start no
    // peer.
    void SetUp() override {
        tree_.PutViewer("1.0.0.0");
        // gmtime_r fills the caller's own std::tm with UTC fields rather than a shared static one;
        // "%Y%m%d%H%M%S" then gives fourteen digits, year down to seconds.
        std::time_t now = std::time(nullptr) - 60;
        std::tm parts{};
        gmtime_r(&now, &parts);
        char digits[32];
        // The 32-byte buffer holds the fourteen digits and the terminating zero with room to
        // spare.
        std::strftime(digits, sizeof digits, "%Y%m%d%H%M%S", &parts);
        tree_.UseHost("127.0.0.1:1", std::string("tessary_viewer_update_check=") + digits + "\n");
    }

    HostTree tree_;
};

// A type of std::nullopt makes WriteRequest leave the Type out, and the library then reports it as
// the empty value ''.
struct TypeCase {
    const char* name;
    std::optional<std::string> type;
    const char* error;  // null: accepted
};

// Test names and messages show the case by its name.
void PrintTo(const TypeCase& c, std::ostream* out) {
    *out << c.name;
}

class RequestTypeTest : public RequestTest, public ::testing::WithParamInterface<TypeCase> {};

// The host steps are: call export 0 with the request path, then read the error text into a
// 4096-byte buffer; "call" values are the export's return values, so one call gives one value.
TEST_P(RequestTypeTest, ComparesTheTypeWholeWithoutCase) {
    const TypeCase& c = GetParam();
    const RunResult run = tree_.Run({"call", "0", tree_.WriteRequest(c.type), "error", "4096"});

    if (c.error == nullptr) {
        EXPECT_EQ(run.Values("call"), std::vector<std::string>{"0"}) << run.output;
        ASSERT_TRUE(tree_.HasResponse());
        EXPECT_EQ(tree_.Response(), hosttest::ResponseXml(0, "OK."));
    } else {
        // A rejected type gives 1, stores exactly the expected message and writes no response
        // file.
        EXPECT_EQ(run.Values("call"), std::vector<std::string>{"1"}) << run.output;
        ASSERT_EQ(run.Values("error").size(), 1u);
        EXPECT_EQ(hosttest::ErrorText(run.Values("error")[0]), c.error);
        EXPECT_FALSE(tree_.HasResponse());
    }
}

// Matching ignores letter case but not blanks: a trailing space is rejected. The message quotes
// the value as received, so "a&b" appears unescaped. The last argument names each test after its
// case.
INSTANTIATE_TEST_SUITE_P(
    Types, RequestTypeTest,
    ::testing::Values(TypeCase{"AsWritten", "InstallVideoPlayer", nullptr},
                      TypeCase{"LowerCase", "installvideoplayer", nullptr},
                      TypeCase{"UpperCase", "INSTALLVIDEOPLAYER", nullptr},
                      TypeCase{"TrailingBlank", "InstallVideoPlayer ",
                               "unknown 'Type' value 'InstallVideoPlayer '"},
                      TypeCase{"Missing", std::nullopt, "unknown 'Type' value ''"},
                      TypeCase{"Other", "OpenContent", "unknown 'Type' value 'OpenContent'"},
                      TypeCase{"Escaped", "a&b", "unknown 'Type' value 'a&b'"}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

// Request files that cannot be read as requests: the call fails, no response is written.
struct FileCase {
    const char* name;
    const char* customKey;                        // custom.ini "request_file_key"; null none
    std::function<std::string(HostTree&)> write;  // writes the request, returns its path
    const char* expected;                         // a piece of the error text; "" any
};

// Test names and messages show the case by its name.
void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

class RequestFileTest : public RequestTest, public ::testing::WithParamInterface<FileCase> {};

// The custom key must be in custom.ini before the run, because the library reads the setting when
// the host runs.
TEST_P(RequestFileTest, FailsWithoutAResponse) {
    const FileCase& c = GetParam();
    if (c.customKey != nullptr) {
        hosttest::WriteText(tree_.CustomIni(),
                            std::string("[Custom]\nrequest_file_key=") + c.customKey + "\n");
    }
    const std::string path = c.write(tree_);

    // The 8192-byte buffer leaves room for error texts that carry a file path, so the piece being
    // searched for is not cut off.
    const RunResult run = tree_.Run({"call", "0", path, "error", "8192"});

    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"1"}) << run.output;
    ASSERT_EQ(run.Values("error").size(), 1u);
    const std::string text = hosttest::ErrorText(run.Values("error")[0]);
    // The empty check matters because find("") returns 0, so cases with "" as the piece pass the
    // next check with any text.
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    EXPECT_FALSE(tree_.HasResponse());
}

const std::string kGoodXml = hosttest::RequestXml("InstallVideoPlayer", "RESPONSE");

INSTANTIATE_TEST_SUITE_P(
    Files, RequestFileTest,
    ::testing::Values(
        FileCase{"Missing", nullptr, [](HostTree& t) { return t.Path("no such request.bin"); },
                 "ErrorCode: 0xe100fff1"},
        FileCase{"NotWholeBlocks", nullptr,
                 [](HostTree& t) {
                     // 37 is prime, so this length is no whole number of blocks for any block size
                     // from 2 to 36.
                     hosttest::WriteText(t.Path("req.bin"), std::string(37, '\x5a'));
                     return t.Path("req.bin");
                 },
                 ""},
        FileCase{"PlainXml", nullptr,
                 [](HostTree& t) {
                     // A valid request written as plain XML without encryption is still refused:
                     // only a sealed file is read as a request.
                     hosttest::WriteText(
                         t.Path("req.xml"),
                         hosttest::RequestXml("InstallVideoPlayer", t.ResponsePath()));
                     return t.Path("req.xml");
                 },
                 ""},
        FileCase{"ForeignKey", nullptr,
                 [](HostTree& t) { return t.WriteRequest("InstallVideoPlayer", kOtherKey); }, ""},
        FileCase{"BuiltInKeyWhenAnotherIsSet", kOtherKey,
                 [](HostTree& t) { return t.WriteRequest("InstallVideoPlayer"); }, ""},
        FileCase{"EmptyResponsePath", nullptr,
                 [](HostTree& t) {
                     // The file is sealed correctly, but its ResponseXmlFilePath is empty, so the
                     // library has nowhere to write the answer and the call fails.
                     return t.WriteRequestText(hosttest::RequestXml("InstallVideoPlayer", ""));
                 },
                 "unusable 'ResponseXmlFilePath' value ''"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// The response must also decrypt with kOtherKey, so the setting's key seals both directions.
TEST_F(RequestTest, KeyFromTheSettingEncryptsRequestAndResponse) {
    hosttest::WriteText(tree_.CustomIni(),
                        std::string("[Custom]\nrequest_file_key=") + kOtherKey + "\n");

    const RunResult run =
        tree_.Run({"call", "0", tree_.WriteRequest("InstallVideoPlayer", kOtherKey)});

    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"0"}) << run.output;
    EXPECT_EQ(tree_.Response(kOtherKey), hosttest::ResponseXml(0, "OK."));
}

// All five XML special characters are escaped, the status is written in decimal, and each line
// ends with "\n", the last one included.
TEST(ResponseText, IsFiveLinesWithTheDescriptionEscaped) {
    EXPECT_EQ(TessaryAppProcess::ResponseText(2, "a<b & \"c\" > 'd'"),
              "<?xml version=\"1.0\" ?>\n"
              "<EncryptedContents version=\"0.1\">\n"
              "  <Status>2</Status>\n"
              "  <StatusDescription>a&lt;b &amp; &quot;c&quot; &gt; &apos;d&apos;"
              "</StatusDescription>\n"
              "</EncryptedContents>\n");
}

// TS_GetErrorMessage over one stored text: the buffer is zeroed, then filled with as much of the
// text as fits before a terminating zero; nothing is written for a size of 0 or less.
TEST_F(RequestTest, ErrorMessageFillsTheBufferBySize) {
    // This is the text left by a request without a Type; it has 23 characters, so n is 23.
    const std::string stored = "unknown 'Type' value ''";
    const int n = static_cast<int>(stored.size());
    struct SizeCase {
        int size;
        std::string bytes;
    };
    // With n = 23, a 23-byte buffer gets 22 characters and a zero. A 24-byte buffer gets all 23
    // and a zero. A 32-byte buffer gets the text followed by 9 zeros, because the whole buffer is
    // zeroed first. A 2-byte buffer gets "u" and a zero.
    const std::vector<SizeCase> cases = {
        {n, stored.substr(0, stored.size() - 1) + '\0'},
        {n + 1, stored + '\0'},
        {n + 9, stored + std::string(9, '\0')},
        {2, std::string("u") + '\0'},
        {1, std::string(1, '\0')},
        {0, ""},
        {-4, ""},
    };
    // The first read uses a 16-byte buffer before any call. The call with a Type-less request then
    // stores the text, and every later read sees that same text, since no call comes between them.
    std::vector<std::string> steps = {"error", "16", "call", "0", tree_.WriteRequest(std::nullopt)};
    for (const SizeCase& c : cases) {
        steps.push_back("error");
        steps.push_back(std::to_string(c.size));
    }

    const RunResult run = tree_.Run(steps);

    const auto errors = run.Values("error");
    // There is one more error read than there are cases, because of the read made before the call.
    ASSERT_EQ(errors.size(), cases.size() + 1) << run.output;
    // Before any failure the text is empty.
    EXPECT_EQ(hosttest::ErrorBytes(errors[0]), std::string(16, '\0'));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].size);
        EXPECT_EQ(hosttest::ErrorBytes(errors[i + 1]), cases[i].bytes);
        // The host's line for every read, including the reads of size 0 and -4, must also carry
        // "guards=ok returned=ok".
        EXPECT_NE(errors[i + 1].find("guards=ok returned=ok"), std::string::npos) << errors[i + 1];
    }
}

TEST_F(RequestTest, LaterSuccessKeepsTheTextAndLaterFailureReplacesIt) {
    const std::string missing = tree_.Path("missing.bin");
    const std::string good = tree_.WriteRequest("InstallVideoPlayer");
    const std::string otherGood = tree_.Path("other.bin");
    // The copy is needed because the next line rewrites request.bin, the same path that good
    // names.
    std::filesystem::copy_file(good, otherGood);
    const std::string noType = tree_.WriteRequest(std::nullopt);  // replaces request.bin

    // Traced: missing gives 1 and its text; otherGood gives 0 and the text stays; noType then
    // missing give 1 and 1, and the later failure (missing) owns the text; a last noType gives 1
    // and replaces the text with the Type message.
    const RunResult run = tree_.Run({"call",  "0",    missing,   "error", "8192",           //
                                     "call",  "0",    otherGood, "error", "8192",           //
                                     "call",  "0",    noType,    "call",  "0",    missing,  //
                                     "error", "8192", "call",    "0",     noType, "error", "8192"});

    EXPECT_EQ(run.Values("call"), (std::vector<std::string>{"1", "0", "1", "1", "1"}))
        << run.output;
    const auto errors = run.Values("error");
    ASSERT_EQ(errors.size(), 4u);
    const std::string first = hosttest::ErrorText(errors[0]);
    EXPECT_NE(first.find("missing.bin"), std::string::npos) << first;
    EXPECT_EQ(hosttest::ErrorText(errors[1]), first);  // the success left it
    EXPECT_EQ(hosttest::ErrorText(errors[2]), first);  // the later of two failures
    EXPECT_EQ(hosttest::ErrorText(errors[3]), "unknown 'Type' value ''");
}

TEST_F(RequestTest, FailedStartUpFailsEveryExportWithItsText) {
    // A proxy password that is no sealed value stops the start-up.
    tree_.UseHost("127.0.0.1:1", "proxy_auth=1\nproxy_auth_passwd=not-sealed\n");

    // The steps are: read the error, call, annotate "D1", then read the error again; both exports
    // must fail because start-up failed.
    const RunResult run =
        tree_.Run({"error", "8192", "call", "0", tree_.WriteRequest("InstallVideoPlayer"),
                   "annotate", "D1", "error", "8192"});

    // The host program itself ends normally; only the library's exports fail.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"1"});
    EXPECT_EQ(run.Values("annotate"), std::vector<std::string>{"1"});
    const auto errors = run.Values("error");
    ASSERT_EQ(errors.size(), 2u);
    const std::string startup = hosttest::ErrorText(errors[0]);
    EXPECT_NE(startup.find("ErrorCode: "), std::string::npos) << startup;
    // The exports that failed later leave the start-up text in place rather than storing their
    // own.
    EXPECT_EQ(hosttest::ErrorText(errors[1]), startup);
    EXPECT_FALSE(tree_.HasResponse());
}

// The library's dynamic symbol table holds exactly the three functions.
TEST(Exports, AreExactlyTheThreeFunctions) {
    // nm lists the library's defined dynamic symbols; LC_ALL=C keeps its output in the plain
    // format the loop below parses.
    const RunResult nm = hosttest::RunProgram(
        {"/usr/bin/nm", "-D", "--defined-only", SHELF_CORE_LIBRARY}, {{"LC_ALL", "C"}});
    ASSERT_EQ(nm.exitCode, 0);
    std::vector<std::string> functions;
    std::vector<std::string> others;
    size_t start = 0;
    while (start < nm.output.size()) {
        size_t end = nm.output.find('\n', start);
        if (end == std::string::npos) end = nm.output.size();
        const std::string line = nm.output.substr(start, end - start);
        start = end + 1;
        // A line reads "address type name": the second space ends the type letter, and the name
        // follows it. Lines without two spaces are skipped.
        const size_t second = line.find(' ', line.find(' ') + 1);
        if (second == std::string::npos) continue;
        const char type = line[second - 1];
        const std::string name = line.substr(second + 1);
        // Symbols of these type letters are counted as functions here.
        if (type == 'T' || type == 'W' || type == 'i' || type == 'V' || type == 'u') {
            functions.push_back(name);
        } else if (name != "__bss_start" && name != "_edata" && name != "_end") {
            others.push_back(name);
        }
    }
    // Sorting makes the comparison independent of the order nm prints in.
    std::sort(functions.begin(), functions.end());
    EXPECT_EQ(functions, (std::vector<std::string>{"TS_CallTessaryApp", "TS_GetErrorMessage",
                                                   "TS_updateAnnotationData"}));
    // Any other defined dynamic symbol, such as an exported variable, fails this check.
    EXPECT_EQ(others, std::vector<std::string>{});
}

}  // namespace
