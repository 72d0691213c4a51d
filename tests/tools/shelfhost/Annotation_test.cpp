// The annotation export behind TS_updateAnnotationData: the content lookup, the support table,
// the marking, and the upload pass with the real archiver (what the service receives, which
// rows stay marked) and with an archiver that fails.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "core/AppData.h"
#include "core/CustomIni.h"
#include "core/ZipUtil.h"
#include "tests/support/other_user.h"
#include "tests/tools/shelfhost/host_tree.h"

namespace {

namespace fs = std::filesystem;
using hosttest::HostTree;
using hosttest::RunResult;
using shelftest::Reply;
using shelftest::Scenario;
using shelftest::ServicePeer;

// Wraps text as an SQL string literal and doubles each single quote inside it, so ab'c becomes
// 'ab''c' and an empty text becomes ''. Folder paths and ids can then go into the seed statements
// whatever they contain.
std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// The seeded content has annotation 0 and an empty viewer_type. The support table below shows that
// with these values, types such as "6" are supported and type "1" is not, so the file type alone
// decides whether a call gets past the support check.
std::string ContentRow(const std::string& downloadId, const std::string& fileType) {
    return "INSERT INTO library_contents(download_id, file_type, annotation, viewer_type) VALUES(" +
           Quote(downloadId) + ", " + Quote(fileType) + ", 0, '');";
}

// The data column holds the annotation folder's path, and updated is the mark: 1 waits for upload,
// and the tests expect 0 after a pass. The fixed last_modify lets a test tell a row that the call
// itself marked from one that was seeded marked.
std::string AnnotationRow(const std::string& downloadId, const std::string& folder, int updated) {
    return "INSERT INTO library_annotation(download_id, data, updated, last_modify) VALUES(" +
           Quote(downloadId) + ", " + Quote(folder) + ", " + std::to_string(updated) +
           ", '2020-01-02 03:04:05');";
}

// One upload as the service received it: the fields of its first line and the files of its zip
// (relative path -> content), unpacked with the real archiver.
struct Upload {
    // Kept in the order of the first line, so a test can check both the count of fields and that
    // LibraryID comes first.
    std::vector<std::pair<std::string, std::string>> fields;
    // Sorted by relative path, so comparing with an expected map ignores the order of entries
    // inside the zip.
    std::map<std::string, std::string> files;
    // Returns the first field with that name. A missing field gives "(absent)", so it never
    // compares equal to a field that is present but empty, as AccessCode is expected to be.
    std::string Field(const std::string& name) const {
        for (const auto& f : fields) {
            if (f.first == name) return f.second;
        }
        return "(absent)";
    }
};

// The request body is one line of form fields, a newline, then the zip bytes. The split is at the
// first newline, so the zip part may itself contain newlines.
Upload ReadUpload(const shelftest::RecordedRequest& request, const std::string& scratch) {
    Upload upload;
    const size_t lineEnd = request.body.find('\n');
    EXPECT_NE(lineEnd, std::string::npos);
    upload.fields = shelftest::FormFields(request.body.substr(0, lineEnd));
    // The scratch folder is wiped before each unpack. Tests reuse one scratch path for several
    // uploads, and files left from an earlier upload would otherwise show up in this one's map.
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    hosttest::WriteText(scratch + "/upload.zip", request.body.substr(lineEnd + 1));
    // Runs the system 7za: x keeps the stored sub-paths, -y answers every prompt, and -o picks the
    // target. PATH is narrowed to the system folders.
    const RunResult unpack = hosttest::RunProgram(
        {"/usr/bin/7za", "x", "-y", "-o" + scratch + "/files", scratch + "/upload.zip"},
        {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(unpack.exitCode, 0) << unpack.output;
    // FilesBelow yields paths relative to the folder, in the form the tests compare, such as
    // "sub/deeper/b.txt".
    for (const std::string& file : hosttest::FilesBelow(scratch + "/files")) {
        upload.files[file] = hosttest::ReadText(scratch + "/files/" + file);
    }
    return upload;
}

// One service peer serves the whole suite, and each test gets a fresh HostTree. Tests may swap the
// scenario or point the tree elsewhere, so SetUp restores both before every test.
class AnnotationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service_ = std::make_unique<ServicePeer>(); }
    static void TearDownTestSuite() { service_.reset(); }
    // Clears the requests left from earlier tests and routes the annotation path to an accepting
    // reply. It then points the tree at the peer again, because a failure case may have aimed it
    // at a dead port.
    void SetUp() override {
        service_->ClearRequests();
        service_->SetScenario(Scenario().Route("POST " + shelftest::kAnnotationPath,
                                               shelftest::AnnotationReply(19200, "OK")));
        tree_.UseService(*service_);
    }

    // The same path both holds the test's files and is stored as the row's data, which ties each
    // row to its folder.
    std::string Folder(const std::string& name) { return tree_.Path("annotations/" + name); }
    // Only annotation uploads are counted. The tests read them by position, expecting them in the
    // order of the rows' download ids.
    std::vector<shelftest::RecordedRequest> Uploads() {
        return hosttest::RequestsTo(*service_, shelftest::kAnnotationPath);
    }
    // Joins each row as "id|updated " in id order, keeping the trailing space. For example, D1
    // marked and D2 cleared gives "D1|1 D2|0 ".
    std::string Flags() {
        std::string flags;
        for (const std::string& row : tree_.Query(
                 "SELECT download_id, updated FROM library_annotation ORDER BY download_id;")) {
            flags += row + " ";
        }
        return flags;
    }

    // Static, so the peer is started once per suite rather than once per test.
    static std::unique_ptr<ServicePeer> service_;
    HostTree tree_;
};

std::unique_ptr<ServicePeer> AnnotationTest::service_;

TEST_F(AnnotationTest, UnknownDownloadIdGives3AndTouchesNothing) {
    hosttest::WriteText(Folder("D1/a.txt"), "a");
    tree_.SeedLibrary({ContentRow("D1", "6"), AnnotationRow("D1", Folder("D1"), 1)});

    // Commands run in order. Each "annotate" result is recorded, and both the unknown id and the
    // empty id are expected to give 3.
    const RunResult run = tree_.Run({"annotate", "NOPE", "annotate", ""});

    EXPECT_EQ(run.Values("annotate"), (std::vector<std::string>{"3", "3"})) << run.output;
    // The row is compared whole, timestamp included, to prove the call marked nothing and changed
    // nothing.
    EXPECT_EQ(tree_.Query("SELECT * FROM library_annotation;"),
              std::vector<std::string>{"D1|" + Folder("D1") + "|1|2020-01-02 03:04:05"});
    EXPECT_TRUE(Uploads().empty());
}

// A content that another program adds to the library after start-up is found in the database
// by the next call (and kept), instead of being "unknown" until the host restarts.
TEST_F(AnnotationTest, ContentAddedAfterStartUpIsFoundInTheDatabase) {
    hosttest::WriteText(Folder("N1/a.txt"), "new");
    tree_.SeedLibrary({ContentRow("D1", "6")});
    const std::string loaded = tree_.Path("loaded");
    const std::string added = tree_.Path("added");
    // The host asks for N1 before it exists and signals "loaded". It then waits for "added", asks
    // for N1 twice more, and finally asks for NOPE.
    auto host = tree_.RunInBackground({"annotate", "N1", "touch", loaded, "await", added,
                                       "annotate", "N1", "annotate", "N1", "annotate", "NOPE"});
    // Waiting makes sure the first call finished before the rows are inserted, so its 3 really
    // means the content was absent.
    ASSERT_TRUE(hosttest::WaitForFile(loaded));
    // The rows are seeded by another process while the host keeps running, which is the situation
    // the test is about.
    tree_.SeedLibrary({ContentRow("N1", "6"), AnnotationRow("N1", Folder("N1"), 0)});
    hosttest::WriteText(added, "");
    const RunResult run = host.get();

    EXPECT_EQ(run.Values("annotate"), (std::vector<std::string>{"3", "0", "0", "3"})) << run.output;
    EXPECT_EQ(Flags(), "N1|0 ");
    // Each of the two successful calls marks N1 and then sends it in its own pass, which gives two
    // uploads.
    EXPECT_EQ(Uploads().size(), 2u);
}

TEST_F(AnnotationTest, UnsupportedTypeGives2AndRunsNoPass) {
    hosttest::WriteText(Folder("D1/a.txt"), "a");
    tree_.SeedLibrary({ContentRow("D1", "6"), AnnotationRow("D1", Folder("D1"), 1),
                       ContentRow("P1", "1"), AnnotationRow("P1", Folder("D1"), 0)});

    // P1 has type "1" and an empty viewer, so it is unsupported. D1 stays marked in the check
    // below, which shows that no pass ran at all.
    const RunResult run = tree_.Run({"annotate", "P1"});

    EXPECT_EQ(run.Values("annotate"), std::vector<std::string>{"2"}) << run.output;
    EXPECT_EQ(Flags(), "D1|1 P1|0 ");
    EXPECT_TRUE(Uploads().empty());
}

// Four marked rows, the first marked by the call itself: files, only empty sub-folders, one
// file, and a folder that is gone. Rows one and three go out; all four end cleared.
TEST_F(AnnotationTest, UploadsEveryChangedRowWithFilesAndClearsThem) {
    hosttest::WriteText(Folder("D1/a.txt"), "alpha");
    hosttest::WriteText(Folder("D1/sub/deeper/b.txt"), "beta");
    hosttest::WriteText(Folder("D1/.hidden"), "gamma");
    // D2 has only empty sub-folders, and D4 points to a folder that does not exist. Neither
    // produces an upload, yet both rows end cleared.
    fs::create_directories(Folder("D2/empty/inner"));
    hosttest::WriteText(Folder("D3/only.txt"), "delta");
    tree_.SeedLibrary({ContentRow("D1", "6"), ContentRow("D2", "33"), ContentRow("D3", "22"),
                       ContentRow("D4", "7"), AnnotationRow("D1", Folder("D1"), 0),
                       AnnotationRow("D2", Folder("D2"), 1), AnnotationRow("D3", Folder("D3"), 1),
                       AnnotationRow("D4", Folder("gone"), 1)});

    // D1 was seeded unmarked, so the call itself marks it before the pass runs.
    const RunResult run = tree_.Run({"annotate", "D1"});

    EXPECT_EQ(run.Values("annotate"), std::vector<std::string>{"0"}) << run.output;
    EXPECT_EQ(Flags(), "D1|0 D2|0 D3|0 D4|0 ");
    const auto uploads = Uploads();
    ASSERT_EQ(uploads.size(), 2u);

    // Marking rewrites last_modify. A length of 19 matches the "YYYY-MM-DD HH:MM:SS" form of the
    // seeded value.
    const std::string marked =
        tree_.Query("SELECT last_modify FROM library_annotation WHERE download_id = 'D1';")[0];
    EXPECT_NE(marked, "2020-01-02 03:04:05");  // the marking's UTC time
    EXPECT_EQ(marked.size(), 19u);

    const Upload first = ReadUpload(uploads[0], tree_.Path("scratch"));
    // The zip goes out without a Content-Type header.
    EXPECT_FALSE(uploads[0].HasHeader("Content-Type"));
    ASSERT_EQ(first.fields.size(), 4u);
    EXPECT_EQ(first.fields[0].first, "LibraryID");
    // LibraryID is a 32-character value, and the same value is expected in every upload of the
    // pass.
    EXPECT_EQ(first.fields[0].second.size(), 32u);
    EXPECT_EQ(first.Field("AccessCode"), "");
    EXPECT_EQ(first.Field("DownloadID"), "D1");
    // The Updated field carries the row's last_modify, which here is the time the call marked the
    // row.
    EXPECT_EQ(first.Field("Updated"), marked);
    EXPECT_EQ(first.files,
              (std::map<std::string, std::string>{
                  {".hidden", "gamma"}, {"a.txt", "alpha"}, {"sub/deeper/b.txt", "beta"}}));

    const Upload third = ReadUpload(uploads[1], tree_.Path("scratch"));
    EXPECT_EQ(third.Field("DownloadID"), "D3");
    // D3 was marked before the call, so it keeps and sends its seeded time.
    EXPECT_EQ(third.Field("Updated"), "2020-01-02 03:04:05");
    EXPECT_EQ(third.Field("LibraryID"), first.Field("LibraryID"));
    EXPECT_EQ(third.files, (std::map<std::string, std::string>{{"only.txt", "delta"}}));

    // The temporary folder must be empty afterwards, so each archive is deleted after its upload.
    EXPECT_EQ(hosttest::FilesBelow(tree_.TempDir()), std::vector<std::string>{});
}

TEST_F(AnnotationTest, ContentWithoutRowStillRunsThePass) {
    hosttest::WriteText(Folder("D3/only.txt"), "delta");
    tree_.SeedLibrary(
        {ContentRow("D5", "6"), ContentRow("D3", "6"), AnnotationRow("D3", Folder("D3"), 1)});

    // D5 has no annotation row, but the call still answers 0 and runs the pass, which sends and
    // clears D3.
    const RunResult run = tree_.Run({"annotate", "D5"});

    EXPECT_EQ(run.Values("annotate"), std::vector<std::string>{"0"}) << run.output;
    EXPECT_EQ(Flags(), "D3|0 ");
    ASSERT_EQ(Uploads().size(), 1u);
}

// Folder names that a command line or the archiver's wildcards could misread: each folder's
// upload holds that folder's file and nothing of its neighbours.
TEST_F(AnnotationTest, FolderNamesStayOneArgument) {
    // Each name is a trap: a blank, a leading dash that looks like a switch, quotes and
    // backslashes, and "--". "wild?" would match its neighbour "wildX" as a wildcard, and "star*"
    // would match "starry".
    const std::vector<std::string> names = {"with blank", "-pswitch", "quote\"d \\\" x", "-- y",
                                            "wild?",      "wildX",    "star*",           "starry"};
    std::vector<std::string> seed;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string id = "N" + std::to_string(i);
        // Each file's content is its folder's name, so each upload shows which folder it was
        // packed from.
        hosttest::WriteText(Folder(names[i] + "/file.txt"), names[i]);
        seed.push_back(ContentRow(id, "6"));
        seed.push_back(AnnotationRow(id, Folder(names[i]), 1));
    }
    tree_.SeedLibrary(seed);

    const RunResult run = tree_.Run({"annotate", "N0"});

    EXPECT_EQ(run.Values("annotate"), std::vector<std::string>{"0"}) << run.output;
    const auto uploads = Uploads();
    // One upload per folder. The ids N0 to N7 sort in the same order as the names, so uploads[i]
    // belongs to names[i].
    ASSERT_EQ(uploads.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const Upload upload = ReadUpload(uploads[i], tree_.Path("scratch"));
        EXPECT_EQ(upload.files, (std::map<std::string, std::string>{{"file.txt", names[i]}}));
    }
}

// An upload the service did not accept keeps its row marked; the next export sends it again.
struct FailedUploadCase {
    const char* name;
    // Applied after seeding and before the first run; it breaks either the service's reply or the
    // route to it.
    std::function<void(HostTree&, ServicePeer&)> breakIt;
};

// Test names and messages show the case by its name.
void PrintTo(const FailedUploadCase& c, std::ostream* out) {
    *out << c.name;
}

class FailedUploadTest : public AnnotationTest,
                         public ::testing::WithParamInterface<FailedUploadCase> {};

TEST_P(FailedUploadTest, KeepsTheRowMarkedUntilAccepted) {
    hosttest::WriteText(Folder("D1/a.txt"), "alpha");
    hosttest::WriteText(Folder("D2/b.txt"), "beta");
    // D1 is marked by the call, and D2 stays unmarked, so D2 is first sent only by the second run.
    tree_.SeedLibrary({ContentRow("D1", "6"), ContentRow("D2", "6"),
                       AnnotationRow("D1", Folder("D1"), 0), AnnotationRow("D2", Folder("D2"), 0)});
    GetParam().breakIt(tree_, *service_);

    const RunResult failed = tree_.Run({"annotate", "D1"});

    // The call still answers 0 although the upload failed. Only the kept mark shows the failure.
    EXPECT_EQ(failed.Values("annotate"), std::vector<std::string>{"0"}) << failed.output;
    EXPECT_EQ(Flags(), "D1|1 D2|0 ");
    EXPECT_EQ(hosttest::FilesBelow(tree_.TempDir()), std::vector<std::string>{});

    // The service is back: the next export sends both.
    tree_.UseService(*service_);
    // Restores the accepting route a case may have replaced and drops the recorded requests, so
    // only the second run's uploads are counted.
    service_->SetScenario(Scenario().Route("POST " + shelftest::kAnnotationPath,
                                           shelftest::AnnotationReply(19200, "OK")));
    service_->ClearRequests();
    // Asking for D2 marks it. The pass then sends D1, still marked from the failed run, followed
    // by D2.
    const RunResult again = tree_.Run({"annotate", "D2"});

    EXPECT_EQ(again.Values("annotate"), std::vector<std::string>{"0"}) << again.output;
    EXPECT_EQ(Flags(), "D1|0 D2|0 ");
    const auto uploads = Uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(ReadUpload(uploads[0], tree_.Path("scratch")).Field("DownloadID"), "D1");
    EXPECT_EQ(ReadUpload(uploads[1], tree_.Path("scratch")).Field("DownloadID"), "D2");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedUploadTest,
    ::testing::Values(FailedUploadCase{"StatusRefused",
                                       [](HostTree&, ServicePeer& s) {
                                           // The service answers with a status other than the one
                                           // SetUp's accepting reply uses, along with "Refused".
                                           s.SetScenario(Scenario().Route(
                                               "POST " + shelftest::kAnnotationPath,
                                               shelftest::AnnotationReply(19201, "Refused")));
                                       }},
                      FailedUploadCase{"HttpError",
                                       [](HostTree&, ServicePeer& s) {
                                           s.SetScenario(Scenario().Route(
                                               "POST " + shelftest::kAnnotationPath,
                                               shelftest::HtmlErrorPage(500)));
                                       }},
                      FailedUploadCase{"ServiceUnreachable",
                                       [](HostTree& t, ServicePeer&) {
                                           // A free loopback port has nothing listening on it, so
                                           // the connection itself fails.
                                           t.UseHost("127.0.0.1:" +
                                                     std::to_string(shelftest::FreeLoopbackPort()));
                                       }}),
    [](const ::testing::TestParamInfo<FailedUploadCase>& info) { return info.param.name; });

// A row that cannot be packed now keeps its mark: its changes go out with a later pass. The rows
// after it still go, and the call reports the first failure.
struct PackingFailureCase {
    const char* name;
    // Breaks the packing before the first run.
    std::function<void(HostTree&)> breakIt;
    // Undoes breakIt before the second run. Without it, the second pass would fail again and the
    // row would stay marked.
    std::function<void(HostTree&)> mend;
    const char* errorPart;  // a piece of the error text the call reports
    bool secondRowSent;     // the failure is the first row's alone
};

void PrintTo(const PackingFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class PackingFailureTest : public AnnotationTest,
                           public ::testing::WithParamInterface<PackingFailureCase> {
protected:
    // Only the TemporaryFolderFull case mounts a file system, so only that case demands root. The
    // check runs before the base SetUp.
    void SetUp() override {
        if (std::string(GetParam().name) == "TemporaryFolderFull")
            SHELF_REQUIRE_ROOT("mounting a small file system");
        AnnotationTest::SetUp();
    }
    // A lazy detach of the small file system. Its result is not checked, so cases that mounted
    // nothing are unaffected.
    void TearDown() override { ::umount2(tree_.Path("small-tmp").c_str(), MNT_DETACH); }
};

// Replaces the tree's 7za with a script that only the owner can run. The old entry is removed
// first, because it may be a symlink to the system archiver.
void ReplaceArchiver(HostTree& tree, const std::string& script) {
    fs::remove(tree.LibDir() + "/7za");
    hosttest::WriteText(tree.LibDir() + "/7za", script);
    fs::permissions(tree.LibDir() + "/7za", fs::perms::owner_all);
}

// Restores the symlink to the system archiver. The remove comes first because create_symlink
// throws if the name exists, and fs::remove on a missing entry only returns false.
void RealArchiver(HostTree& tree) {
    fs::remove(tree.LibDir() + "/7za");
    fs::create_symlink("/usr/bin/7za", tree.LibDir() + "/7za");
}

TEST_P(PackingFailureTest, KeepsTheRowMarkedAndTheLaterRowsGo) {
    hosttest::WriteText(Folder("D1/a.txt"), "alpha");
    hosttest::WriteText(Folder("D2/b.txt"), "beta");
    tree_.SeedLibrary({ContentRow("D1", "6"), ContentRow("D2", "6"),
                       AnnotationRow("D1", Folder("D1"), 0), AnnotationRow("D2", Folder("D2"), 1)});
    GetParam().breakIt(tree_);

    // "error" also collects the call's error text, which is checked against errorPart.
    const RunResult failed = tree_.Run({"annotate", "D1", "error", "8192"});

    EXPECT_EQ(failed.Values("annotate"), std::vector<std::string>{"1"}) << failed.output;
    const std::string text = hosttest::ErrorText(failed.Values("error").at(0));
    EXPECT_NE(text.find(GetParam().errorPart), std::string::npos) << text;
    // When only D1 cannot be packed, D2 is sent and cleared. When packing fails as a whole, D2
    // keeps its mark as well.
    EXPECT_EQ(Flags(), GetParam().secondRowSent ? "D1|1 D2|0 " : "D1|1 D2|1 ");
    EXPECT_EQ(Uploads().size(), GetParam().secondRowSent ? 1u : 0u);
    EXPECT_EQ(hosttest::FilesBelow(tree_.TempDir()), std::vector<std::string>{});

    // Once the cause is gone, the next pass sends what was kept.
    GetParam().mend(tree_);
    service_->ClearRequests();
    // Asking for D2 marks it again, and with the cause gone the pass sends both D1 and D2.
    const RunResult again = tree_.Run({"annotate", "D2"});
    EXPECT_EQ(again.Values("annotate"), std::vector<std::string>{"0"}) << again.output;
    EXPECT_EQ(Flags(), "D1|0 D2|0 ");
    EXPECT_EQ(Uploads().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PackingFailureTest,
    ::testing::Values(
        PackingFailureCase{
            "ArchiverFails",
            [](HostTree& t) { ReplaceArchiver(t, "#!/bin/sh\nprintf partial > \"$5\"\nexit 2\n"); },
            RealArchiver, "\n7zip zip error: 2\nZipUtil.cpp(46)\n", false},
        PackingFailureCase{"ArchiverMissing", [](HostTree& t) { fs::remove(t.LibDir() + "/7za"); },
                           RealArchiver, "ErrorCode: 0x", false},
        PackingFailureCase{"ArchiveNotWritten",
                           [](HostTree& t) { ReplaceArchiver(t, "#!/bin/sh\nexit 0\n"); },
                           RealArchiver, "ErrorCode: 0x", false},
        // A small file system as the temporary folder, filled up: the archive cannot be
        // written.
        PackingFailureCase{"TemporaryFolderFull",
                           [](HostTree& t) {
                               const std::string small = t.Path("small-tmp");
                               fs::create_directories(small);
                               // A 64k tmpfs. If the mount fails, ASSERT_EQ returns only from this
                               // lambda, and the test goes on to fail its later checks.
                               ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k"), 0)
                                   << std::strerror(errno);
                               std::ofstream filler(small + "/filler", std::ios::binary);
                               const std::string block(4096, 'x');
                               // Up to 64 blocks of 4096 bytes make 65536 bytes, the whole 64k.
                               // The loop stops at the first write that fails, so the file system
                               // ends full whichever way it goes.
                               for (int i = 0; i < 64 && filler.write(block.data(), 4096); ++i) {
                               }
                               filler.close();
                               // TMPDIR points the host's temporary files, the archive among them,
                               // at the full file system.
                               t.SetEnv("TMPDIR", small);
                           },
                           [](HostTree& t) { fs::remove(t.Path("small-tmp/filler")); },
                           "ErrorCode: 0x", false},
        // A folder that exists but cannot be opened as one (root reads any folder, so the test
        // uses a file in the folder's place).
        PackingFailureCase{"FolderUnreadable",
                           [](HostTree& t) {
                               // The folder is moved aside, and an empty file takes its path. The
                               // path still exists but cannot be opened as a folder, while D2's
                               // folder stays intact.
                               const std::string folder = t.Path("annotations/D1");
                               fs::rename(folder, folder + ".kept");
                               hosttest::WriteText(folder, "");
                           },
                           [](HostTree& t) {
                               const std::string folder = t.Path("annotations/D1");
                               fs::remove(folder);
                               fs::rename(folder + ".kept", folder);
                           },
                           "ZipUtil.cpp(1046)", true}),
    [](const ::testing::TestParamInfo<PackingFailureCase>& info) { return info.param.name; });

// Which file types take annotations.
struct SupportCase {
    const char* fileType;
    const char* viewerType;  // four characters beginning with 1 or 2 choose the PDF viewer
    // A bit field; bit 0 counts for the PDF types.
    int annotation;
    bool annotEnable;  // custom.ini "pdf_annot_enable"
    // The result isAnnotationSupported is expected to give.
    bool supported;
};

// The cases have no name, so the description shows every field that picks the outcome.
void PrintTo(const SupportCase& c, std::ostream* out) {
    *out << "type '" << c.fileType << "' viewer '" << c.viewerType << "' annotation "
         << c.annotation << (c.annotEnable ? " enabled" : "");
}

// Calls isAnnotationSupported directly, without a host run or a service.
class SupportTableTest : public ::testing::TestWithParam<SupportCase> {};

TEST_P(SupportTableTest, FollowsTheFileType) {
    const SupportCase& c = GetParam();
    shelftest::TempDir dir("support");
    hosttest::WriteText(dir.Path() + "/custom.ini", std::string("[Custom]\npdf_annot_enable=") +
                                                        (c.annotEnable ? "1" : "0") + "\n");
    hosttest::WriteText(dir.Path() + "/config.ini", "[Setting]\npdf_viewer_type=1\n");
    // The custom.ini path and the settings path are global state, and each case overwrites both
    // before the check.
    SetCustomIniPath(dir.Path() + "/custom.ini");
    AppData::instance().settings.path = dir.Path() + "/config.ini";

    // Only the file type, viewer type and annotation vary between cases; the id is fixed.
    LibraryContent content;
    content.id = 1;
    content.file_type = c.fileType;
    content.viewer_type = c.viewerType;
    content.annotation = c.annotation;
    EXPECT_EQ(isAnnotationSupported(content), c.supported);
}

// Worked cases: "10" with viewer "2000" and annotation 3 has bit 0 set, so it is supported. With
// annotation 2 the bit is clear and the setting is off, so it is not. "10" with viewer "20" fails
// even with the setting on, because the viewer type is not four characters.
INSTANTIATE_TEST_SUITE_P(
    Types, SupportTableTest,
    ::testing::Values(
        SupportCase{"6", "", 0, false, true}, SupportCase{"7", "", 0, false, true},
        SupportCase{"11", "", 0, false, true}, SupportCase{"12", "", 0, false, true},
        SupportCase{"13", "", 0, false, true}, SupportCase{"22", "", 0, false, true},
        SupportCase{"23", "", 0, false, true}, SupportCase{"24", "", 0, false, true},
        SupportCase{"25", "", 0, false, true}, SupportCase{"32", "", 0, false, true},
        SupportCase{"33", "", 0, false, true}, SupportCase{"0", "", 1, true, false},
        SupportCase{"3", "2000", 1, true, false}, SupportCase{"26", "", 0, false, false},
        SupportCase{"pdf", "2000", 1, true, false}, SupportCase{"", "2000", 1, true, false},
        // PDF types need the second viewer and either the setting or bit 0 of "annotation".
        SupportCase{"1", "1000", 1, true, false}, SupportCase{"1", "", 1, true, false},
        SupportCase{"1", "2000", 0, true, true}, SupportCase{"2", "2000", 0, false, false},
        SupportCase{"2", "2000", 1, false, true}, SupportCase{"10", "2000", 3, false, true},
        SupportCase{"10", "2000", 2, false, false}, SupportCase{"10", "20", 1, true, false}));

}  // namespace
