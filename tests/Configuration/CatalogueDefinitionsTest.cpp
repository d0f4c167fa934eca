/*
 * Scans a temporary resources folder holding one readable definition file and one that is not
 * UTF-8, then checks the loaded entry, its parsed syntax and the logged totals. The folder reaches
 * the scan through the QUORVEL_RESOURCES variable, which has to be set before the load. The
 * catalogue outlives the test, so it is loaded once more at the end.
 */
#include <gtest/gtest.h>

#include "Configuration/AppConfiguration.h"
#include "Platform/Log.h"
#include "Support/TemporaryFolder.h"
#include "Syntax/QuorvelEditorFile.h"

namespace quorvel {
namespace {

// The catalogue reads real definition files through the syntax-definition reader when no test reader is set.
TEST(CatalogueDefinitions, ScanReadsDefinitionFilesWithTheirSyntaxes)
{
    test::TemporaryFolder resources;
    resources.write("QuorvelEditors/Lang.quorveleditor.html", R"def(<html><head>
<meta name="bridged-editor-utis" content="public.c-source">
<meta name="bridged-editor-extensions" content="c h">
<meta name="bridged-editor-syntax-body-nsregularexpression" content="(?<comment>//.*)|(?<keyword>\b(?:if|else)\b)">
<meta name="bridged-editor-syntax-body-assignments" content="comment: #808080, keyword: #AA0D91">
</head><body></body></html>)def");
    resources.write("QuorvelEditors/Broken.quorveleditor.html", "<head>\xFF</head>");
    ::setenv("QUORVEL_RESOURCES", resources.path().c_str(), 1);

    LogCapture capture;
    AppConfiguration::loadQuorvelEditors();
    ::unsetenv("QUORVEL_RESOURCES");

    const auto &pages = AppConfiguration::quorvelEditorFiles();
    // A mismatch has to stop the test here, as indexing an empty catalogue below would be
    // undefined.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].fileName(), "Lang.quorveleditor.html");
    EXPECT_EQ(pages[0].utis, std::vector<std::string>{"public.c-source"});
    ASSERT_TRUE(pages[0].definition);
    // The file declares this syntax as "body" in lower case, so the case of the name must not
    // matter.
    EXPECT_NE(pages[0].definition->namedSyntax("BODY"), nullptr);
    EXPECT_EQ(pages[0].syntaxCount, 1u);
    EXPECT_EQ(pages[0].syntaxAssignmentCount, 2u);
    EXPECT_EQ(capture.events("quorvelEditorFileScanFailed").size(), 1u); // the file that is not UTF-8
    EXPECT_TRUE(capture.events("quorvelEditorDefinitionIssue").empty());
    // The unreadable file counts in files but not in loaded; the two assignments are comment and
    // keyword.
    EXPECT_TRUE(
        capture.contains("quorvelEditorScanFinished compiledSyntaxes=1, files=2, loaded=1, syntaxAssignments=2"));

    std::filesystem::remove_all(resources / "QuorvelEditors");
    AppConfiguration::loadQuorvelEditors(); // leave an empty catalogue behind
}

} // namespace
} // namespace quorvel
