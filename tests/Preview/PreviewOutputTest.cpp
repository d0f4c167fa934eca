// What a script preview writes into its page: the capture script each run installs, and the text kept from the
// page's "previewOutput" messages, on the fake engine.

#include "Platform/Logger.h"
#include "Preview/PreviewDiagnostics.h"
#include "Preview/WebViewerFixture.h"

namespace quorvel {
namespace {

using test::WebViewerTest;

class PreviewOutputTest : public WebViewerTest
{
protected:
    // A script preview that has loaded its first page.
    std::shared_ptr<LocalHTMLViewController> runningScript()
    {
        auto viewer = makePreview(true);
        openGates(*viewer);
        viewer->viewerReceiveData("document.write(1, 2);\n");
        return viewer;
    }

    static void post(LocalHTMLViewController &viewer, const nlohmann::json &body)
    {
        static_cast<test::FakeWebView &>(viewer.webViewPort())
            .delegate->webViewDidReceiveScriptMessage("previewOutput", body.dump());
    }

    static nlohmann::json output(const LocalHTMLViewController &viewer, const std::string &text, bool truncated = false)
    {
        return {{"run", viewer.previewDiagnostics().runID()}, {"text", text}, {"truncated", truncated}};
    }

    LogCapture log;
};

TEST_F(PreviewOutputTest, OnlyScriptPreviewsCaptureAndEachRunHasOneCaptureScriptAfterTheOthers)
{
    auto page = makePreview(false);
    EXPECT_FALSE(page->capturesPageOutput());
    auto viewer = runningScript();
    auto &view = viewOf(*viewer);
    ASSERT_NE(std::find(view.handlers.begin(), view.handlers.end(),
                        std::pair<std::string, ScriptWorld>{"previewOutput", ScriptWorld::page}),
              view.handlers.end());
    const std::string firstRun = viewer->previewDiagnostics().runID();
    ASSERT_EQ(firstRun.size(), 36u);
    ASSERT_FALSE(view.scripts.empty());
    EXPECT_NE(view.scripts.back().source.find("const run = '" + firstRun + "';"), std::string::npos);

    viewer->reloadPreview();
    for (int i = 0; i < 3 && viewer->previewDiagnostics().runID() == firstRun; ++i) {
        finishLoad(*viewer);
    }
    const std::string secondRun = viewer->previewDiagnostics().runID();
    ASSERT_NE(secondRun, firstRun);
    int captures = 0;
    for (const auto &script : view.scripts) {
        captures += script.source.find("previewOutput") != std::string::npos;
    }
    EXPECT_EQ(captures, 1);
    EXPECT_NE(view.scripts.back().source.find(secondRun), std::string::npos) << "the newer one, last";
    EXPECT_EQ(view.scripts.front().source, LocalHTMLViewController::previewScrollScript()) << "the others stay";
}

TEST_F(PreviewOutputTest, TheCurrentRunsTextIsKeptWithinItsBudgetAndItsSizeLoggedOncePerBurst)
{
    auto viewer = runningScript();
    auto &diagnostics = viewer->previewDiagnostics();

    // Ten writes within 50 ms: one log line that counts them all ("é" as one character).
    for (int i = 0; i < 10; ++i) {
        post(*viewer, output(*viewer, i == 9 ? "e\xCC\x81" : "ab"));
    }
    EXPECT_TRUE(log.events("previewOutputCaptured").empty());
    engine->advance(0.05);
    ASSERT_EQ(log.events("previewOutputCaptured").size(), 1u);
    EXPECT_TRUE(log.contains("previewOutputCaptured characters=19 truncated=false"));
    EXPECT_EQ(diagnostics.remainingCharacters(), PreviewDiagnostics::characterBudget - 19);

    // Messages of another run, or of another shape, change nothing.
    for (const auto &body : {nlohmann::json{{"run", "OLD"}, {"text", "x"}}, nlohmann::json{{"text", "x"}},
                             nlohmann::json{{"run", diagnostics.runID()}, {"text", 5}}, nlohmann::json::array()}) {
        post(*viewer, body);
    }
    EXPECT_EQ(diagnostics.output().size(), 21u);

    // A new run keeps the old text until its first message, which may be empty.
    const std::string before = diagnostics.output();
    viewer->reloadPreview();
    for (int i = 0; i < 3 && viewer->previewDiagnostics().remainingCharacters() != PreviewDiagnostics::characterBudget;
         ++i) {
        finishLoad(*viewer);
    }
    EXPECT_EQ(diagnostics.output(), before);
    post(*viewer, output(*viewer, ""));
    EXPECT_EQ(diagnostics.output(), "");
    engine->advance(0.05);
    EXPECT_TRUE(log.contains("previewOutputCaptured characters=0 truncated=false"));

    // The page's own cut, and the native budget: 5 characters with 3 left take 3 and mark the text.
    post(*viewer, output(*viewer, "abc", true));
    EXPECT_TRUE(diagnostics.truncated());
    const std::string filler(static_cast<size_t>(diagnostics.remainingCharacters() - 3), 'x');
    post(*viewer, output(*viewer, filler));
    post(*viewer, output(*viewer, "12345"));
    EXPECT_EQ(diagnostics.remainingCharacters(), 0);
    EXPECT_TRUE(diagnostics.output().ends_with("x123"));
    EXPECT_EQ(static_cast<std::int64_t>(diagnostics.output().size()), PreviewDiagnostics::characterBudget);
    post(*viewer, output(*viewer, "more"));
    EXPECT_EQ(static_cast<std::int64_t>(diagnostics.output().size()), PreviewDiagnostics::characterBudget);

    // A replacement viewer starts with the text handed over; its first own message replaces it.
    auto replacement = std::static_pointer_cast<LocalHTMLViewController>(viewer->makeReplacement());
    viewers.push_back(replacement);
    EXPECT_EQ(replacement->previewDiagnostics().output(), diagnostics.output());
    EXPECT_TRUE(replacement->previewDiagnostics().truncated());
}

} // namespace
} // namespace quorvel
