// The inspector's place in the window's record (shown, side, extent, its own window), on the fake engine.

#include <nlohmann/json.hpp>

#include "Platform/Logger.h"
#include "Preview/WebViewerFixture.h"

namespace quorvel {
namespace {

using test::WebViewerTest;

// Checks both directions of the inspector's record. Inbound, a test hands the viewer a JSON
// restoration value, loads a page and looks at the placements the fake view was given. Outbound,
// it toggles or moves the inspector and reads back what the viewer reported to the owner. loadPage
// brings a viewer to a ready page, and lastRecord finds the newest report among the owner's
// recorded calls.
class InspectorPlacementTest : public WebViewerTest
{
protected:
    void loadPage(LocalHTMLViewController &viewer)
    {
        openGates(viewer);
        viewer.viewerReceiveData("<p>page</p>");
        // The page may need more than one finished load to become ready. The limit of three turns
        // a page that never gets there into a failed assertion instead of an endless loop.
        for (int i = 0; i < 3 && !viewer.pageIsReady(); ++i) {
            finishLoad(viewer);
        }
        // A fatal assertion leaves only this helper, so the calling test still runs on after a
        // failure here.
        ASSERT_TRUE(viewer.pageIsReady());
    }

    // The preview's restoration value as the owner last received it.
    nlohmann::json lastRecord() const
    {
        // Searched from the end, because every change adds another report and the newest one
        // counts.
        for (auto call = owner.calls.rbegin(); call != owner.calls.rend(); ++call) {
            if (call->starts_with("setRestoration:")) {
                // "setRestoration:" is 15 characters long, so the rest of the call is the JSON
                // itself.
                return nlohmann::json::parse(call->substr(15));
            }
        }
        // Null means that no report was made. Indexing this null by a key gives null again, so a
        // missing report fails a comparison instead of throwing.
        return {};
    }
};

TEST_F(InspectorPlacementTest, ARestoredOpenInspectorComesBackOnceWhereItWasWhenThePreviewCanTakeIt)
{
    auto viewer = makePreview(true);
    auto &view = viewOf(*viewer);
    view.inWindow = true;
    LogCapture log;
    viewer->viewerReceiveRestorationValue(
        R"({"pageValue":"","inspectorIsShown":true,"inspector":{"side":"bottom","extent":240,"detached":false,)"
        R"("windowWidth":0,"windowHeight":0}})");
    ASSERT_TRUE(viewer->inspectorRestorationIsPending());
    EXPECT_EQ(nlohmann::json::parse(*viewer->encodedRestoration(""))["inspectorIsShown"], true)
        << "recorded open while it waits";

    // Not while debugging is not allowed, nor outside the main window.
    loadPage(*viewer);
    EXPECT_TRUE(view.inspectorShows.empty());
    viewer->setAllowsWebDebugging(true);
    view.inMainWindow = false;
    viewer->viewerReceiveFocus(true);
    // This also covers the switch above: allowing debugging does not by itself bring the inspector
    // back.
    EXPECT_TRUE(view.inspectorShows.empty());

    view.inMainWindow = true;
    viewer->viewerReceiveFocus(true);
    // A second focus call after the one that applied the placement; the count of one below shows
    // that the restoration was used up.
    viewer->viewerReceiveFocus(false);
    ASSERT_EQ(view.inspectorPlacements.size(), 1u) << "applied once";
    EXPECT_EQ(view.inspectorPlacements[0], (InspectorPlacement{InspectorDockSide::bottom, 240, false, 0, 0}));
    EXPECT_TRUE(viewer->inspectorIsShown());
    EXPECT_EQ(log.events("localHTMLInspectorRestorationApplied").size(), 1u);

    // Switching debugging off drops a restoration that still waits; on again, it does not come back.
    auto other = makePreview(true);
    other->viewerReceiveRestorationValue(R"({"pageValue":"","inspectorIsShown":true})");
    // The restoration is still waiting here because no page has loaded, which is the state in
    // which switching off must drop it.
    other->setAllowsWebDebugging(true);
    other->setAllowsWebDebugging(false);
    other->setAllowsWebDebugging(true);
    viewOf(*other).inWindow = true;
    loadPage(*other);
    EXPECT_TRUE(viewOf(*other).inspectorShows.empty());
}

TEST_F(InspectorPlacementTest, TheRecordFollowsTheUsersMovesAndCloseButNotTheWindowsTeardown)
{
    auto viewer = makePreview(true);
    auto &view = viewOf(*viewer);
    viewer->setAllowsWebDebugging(true);
    // 400 wide and 600 high, so the preview is taller than wide and the first opening docks the
    // inspector at the bottom.
    view.size = {400, 600};
    viewer->toggleInspector();
    EXPECT_EQ(lastRecord()["inspectorIsShown"], true);
    EXPECT_EQ(lastRecord()["inspector"]["side"], "bottom") << "a tall preview gets it below";

    view.moveInspector({InspectorDockSide::bottom, 0, true, 700, 500});
    EXPECT_EQ(lastRecord()["inspector"], (nlohmann::json{{"side", "bottom"},
                                                         {"extent", 0},
                                                         {"detached", true},
                                                         {"windowWidth", 700},
                                                         {"windowHeight", 500}}));
    viewer->toggleInspector();
    EXPECT_EQ(lastRecord()["inspectorIsShown"], false);

    // The next opening keeps the place the user gave it, whatever the preview's shape.
    view.size = {600, 400};
    viewer->toggleInspector();
    EXPECT_EQ(view.inspectorPlacements.back(), (InspectorPlacement{InspectorDockSide::bottom, 0, true, 700, 500}));

    // A window that closes with the inspector open keeps it open in its record.
    owner.calls.clear();
    viewer->viewerDisconnect();
    EXPECT_TRUE(lastRecord().is_null()) << "no report while the viewer goes";
}

TEST_F(InspectorPlacementTest, APlacementThatDoesNotReadBackIsLeftOutAndTheShownFlagStillCounts)
{
    // Each entry breaks one rule: an unaccepted side, a negative extent, a string for a boolean, a
    // fractional extent, missing window sizes, and a value that is no object.
    const char *placements[] = {
        R"({"side":"left","extent":10,"detached":false,"windowWidth":0,"windowHeight":0})",
        R"({"side":"right","extent":-1,"detached":false,"windowWidth":0,"windowHeight":0})",
        R"({"side":"right","extent":10,"detached":"no","windowWidth":0,"windowHeight":0})",
        R"({"side":"right","extent":10.5,"detached":false,"windowWidth":0,"windowHeight":0})",
        R"({"side":"right","extent":10,"detached":false})",
        R"("right")",
    };
    for (const char *placement : placements) {
        SCOPED_TRACE(placement);
        auto viewer = makePreview(true);
        viewer->viewerReceiveRestorationValue(std::string(R"({"pageValue":"","inspectorIsShown":true,"inspector":)") +
                                              placement + "}");
        EXPECT_TRUE(viewer->inspectorRestorationIsPending());
        // The placement is dropped whole, with no partly read fields kept, while the inspector
        // still waits to be shown.
        EXPECT_FALSE(viewer->inspectorPlacement());
    }
}

} // namespace
} // namespace quorvel
