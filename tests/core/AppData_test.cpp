// The application data's own decisions: which PDF viewer applies to a content, from custom.ini,
// the content's viewer type and config.ini in that order.

#include "core/AppData.h"

#include <gtest/gtest.h>

#include <string>

#include "core/CustomIni.h"
#include "tests/core/helpers/test_support.h"

namespace {

using coretest::TempTree;

// One row of the viewer table: customIni is appended under a "[Custom]" header, configIni under
// "[Setting]", and expected is what getPdfViewerType returns.
struct ViewerCase {
    const char* name;
    const char* customIni;  // section [Custom]
    const char* configIni;  // section [Setting]
    const char* viewerType;
    int expected;
};

// The rows trace the order: a custom.ini value of 1 or 2 wins; else a four-character viewer type
// starting with 1 or 2; else config.ini, where 3 or nothing gives 1. "20" has two characters, so
// it falls through to config.ini's 2.
TEST(AppDataTest, PdfViewerTypeOfAContent) {
    const ViewerCase cases[] = {
        {"custom.ini forces 1", "pdf_viewer_type=1\n", "pdf_viewer_type=2\n", "2000", 1},
        {"custom.ini forces 2", "pdf_viewer_type=2\n", "pdf_viewer_type=1\n", "1000", 2},
        {"four characters beginning with 2", "pdf_viewer_type=0\n", "pdf_viewer_type=1\n", "2000",
         2},
        {"four characters beginning with 1", "", "pdf_viewer_type=2\n", "1abc", 1},
        {"two characters fall through to config.ini", "", "pdf_viewer_type=2\n", "20", 2},
        {"four characters beginning with 3 fall through", "", "pdf_viewer_type=2\n", "3000", 2},
        {"config.ini 3 gives 1", "", "pdf_viewer_type=3\n", "", 1},
        {"custom.ini 3 forces nothing", "pdf_viewer_type=3\n", "pdf_viewer_type=2\n", "", 2},
        {"nothing set: 1", "", "", "", 1},
        {"config.ini default from custom.ini", "default_pdf_viewer=2\n", "", "", 2},
    };
    for (const ViewerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own temporary tree, so no row reads another row's files.
        TempTree tree;
        coretest::writeFile(tree.path("custom.ini"), std::string("[Custom]\n") + c.customIni);
        coretest::writeFile(tree.path("config.ini"), std::string("[Setting]\n") + c.configIni);
        // Both the global custom.ini path and the shared instance's config path are pointed at
        // this row's files before the content is asked.
        SetCustomIniPath(tree.path("custom.ini"));
        AppData::instance().settings.path = tree.path("config.ini");
        LibraryContent content;
        content.viewer_type = c.viewerType;
        EXPECT_EQ(content.getPdfViewerType(), c.expected);
    }
}

TEST(AppDataTest, OneObjectForTheProcess) {
    AppData& first = AppData::instance();
    AppData& second = AppData::instance();
    EXPECT_EQ(&first, &second);
    // Before any start-up nothing is ready and no error is kept.
    EXPECT_FALSE(AppData::ready());
    EXPECT_EQ(AppData::startupError(), "");
}

}  // namespace
