/*
 * Checks how SplitViewCoordinatingViewController arranges a main and a sidebar viewer, without
 * needing a display. FakeSplitView stores frames, order and hidden state, and keeps the handlers
 * the coordinator installs, so a test plays the user by changing bounds, frames or responder and
 * then calling a handler. make() hands the fake host to a new coordinator, keeps a raw pointer to
 * it and wires up the delegates; it has to run before m_host or m_split is used. Results are read
 * from the host's frames, the calls recorded by viewers and owner, and captured log events.
 */
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "Platform/Logger.h"
#include "ViewerFakes.h"
#include "Viewers/SplitViewCoordinatingViewController.h"

namespace quorvel {
namespace {

using platform::Rect;
using Layout = SplitViewLayout;
using Position = SplitViewLayout::Position;

// Views are opaque identities to the coordinator; these stand for widgets.
struct FakeViews
{
    // Just the addresses are used, never a widget behind them. Slots 0 to 4 are the fixture's
    // named views; containers are handed out from slot 7 downwards.
    int storage[8] = {};

    Gtk::Widget *at(int index) { return reinterpret_cast<Gtk::Widget *>(&storage[index]); }
};

// A split view without a display: it records what the coordinator arranges and lets tests play the user.
class FakeSplitView final : public SplitViewHost
{
public:
    explicit FakeSplitView(FakeViews &views)
        : m_views(views)
    {}

    Rect boundsValue{0, 0, 1000, 600};
    bool vertical = false;
    bool dividerHidden = false;
    bool dragging = false;
    std::vector<Gtk::Widget *> arranged;
    std::set<Gtk::Widget *> hidden;
    std::map<Gtk::Widget *, Rect> frames;
    std::map<Gtk::Widget *, Gtk::Widget *> parents; // child -> parent
    Gtk::Widget *responder = nullptr;
    // Counts removal requests, so a test can prove that a layout change left the order of the
    // panes alone.
    int removals = 0;
    int containersMade = 0;
    // Empty until the coordinator installs them; calling an empty std::function throws.
    std::function<void()> resize, didResize, windowDidUpdate;

    Gtk::Widget *widget() override { return nullptr; }

    Rect bounds() const override { return boundsValue; }

    bool isVertical() const override { return vertical; }

    void setVertical(bool value) override { vertical = value; }

    bool dividerIsHidden() const override { return dividerHidden; }

    void setDividerHidden(bool value) override { dividerHidden = value; }

    bool isDraggingDivider() const override { return dragging; }

    std::vector<Gtk::Widget *> arrangedSubviews() const override { return arranged; }

    void addArrangedSubview(Gtk::Widget *view) override { arranged.push_back(view); }

    void insertArrangedSubview(Gtk::Widget *view, size_t index) override
    {
        // An index past the end is cut to the size, so the view is appended instead of forming an
        // invalid iterator.
        arranged.insert(arranged.begin() + static_cast<std::ptrdiff_t>(std::min(index, arranged.size())), view);
    }

    void removeArrangedSubview(Gtk::Widget *view) override
    {
        ++removals;
        std::erase(arranged, view);
    }

    bool isHidden(Gtk::Widget *view) const override { return hidden.count(view) > 0; }

    void setHidden(Gtk::Widget *view, bool value) override
    {
        if (value) {
            hidden.insert(view);
        } else {
            hidden.erase(view);
        }
    }

    Rect frame(Gtk::Widget *view) const override
    {
        auto found = frames.find(view);
        // A view that was never given a frame reports a zero rectangle.
        return found == frames.end() ? Rect{} : found->second;
    }

    void setFrame(Gtk::Widget *view, const Rect &value) override { frames[view] = value; }

    void setNeedsDisplay() override {}

    Gtk::Widget *makeSidebarContainer(Gtk::Widget *view) override
    {
        // The first container is slot 7, the next slot 6. A fourth one on the same host would be
        // slot 4 and clash with elsewhere().
        Gtk::Widget *container = m_views.at(7 - containersMade++); // a replaced sidebar gets another container
        // Linking the view to its container makes a responder deep in the sidebar count as inside
        // the pane: sidebarChild() leads to sidebarWidget(), then to the container.
        parents[view] = container;
        return container;
    }

    Gtk::Widget *responderView() const override { return responder; }

    bool isDescendant(Gtk::Widget *view, Gtk::Widget *ancestor) const override
    {
        // Climbs the child-to-parent map, starting with the view itself, so a view counts as its
        // own descendant. A null view or a chain without the ancestor gives false; the map must
        // hold no cycle.
        for (Gtk::Widget *current = view; current;) {
            if (current == ancestor) {
                return true;
            }
            auto parent = parents.find(current);
            current = parent == parents.end() ? nullptr : parent->second;
        }
        return false;
    }

    void setResizeHandler(std::function<void()> handler) override { resize = std::move(handler); }

    void setDidResizeSubviewsHandler(std::function<void()> handler) override { didResize = std::move(handler); }

    void setWindowDidUpdateHandler(std::function<void()> handler) override { windowDidUpdate = std::move(handler); }

    // Records the request but leaves boundsValue as it is, so later layout sums still use the old
    // size.
    void growWindow(double width, double height) override { growth.emplace_back(width, height); }

    std::vector<std::pair<double, double>> growth;

    // The user drags the divider so that the sidebar pane gets `frame`.
    void drag(Gtk::Widget *sidebar, const Rect &frame)
    {
        // The flag is up just while the handler runs, because the coordinator takes a new extent
        // from the sidebar's frame during a drag and ignores it otherwise. The frame must
        // therefore be set before the call.
        dragging = true;
        frames[sidebar] = frame;
        if (didResize) {
            didResize();
        }
        dragging = false;
    }

private:
    FakeViews &m_views;
};

class SplitCoordinatorTest : public ::testing::Test
{
protected:
    // May be called again within a test: it builds a fresh host and coordinator, and the previous
    // pair is destroyed. The two viewers and the owner are reused, so their recorded calls pile up
    // until cleared.
    void make(Layout layout, Rect bounds = {0, 0, 1000, 600})
    {
        auto host = std::make_unique<FakeSplitView>(m_views);
        // Set before the coordinator receives the host, since tests check the frames right after
        // make() without sending a resize.
        host->boundsValue = bounds;
        // Focusable widgets inside each pane.
        host->parents[mainChild()] = mainView();
        host->parents[sidebarChild()] = sidebarWidget();
        // The raw pointer has to be taken before the move below, which passes ownership to the
        // coordinator.
        m_host = host.get();
        m_split = std::make_unique<SplitViewCoordinatingViewController>(m_main, mainView(), m_sidebar, sidebarWidget(),
                                                                        std::move(host), layout);
        m_split->setDelegate(&m_owner);
        // Reports from each viewer go through the split's own delegates, which is how they reach
        // the owner and the other viewer.
        m_main->setDelegate(m_split->mainViewerDelegate().get());
        m_sidebar->setDelegate(m_split->sidebarViewerDelegate().get());
    }

    Gtk::Widget *mainView() { return m_views.at(0); }

    Gtk::Widget *mainChild() { return m_views.at(1); }

    Gtk::Widget *sidebarWidget() { return m_views.at(2); }

    Gtk::Widget *sidebarChild() { return m_views.at(3); }

    Gtk::Widget *elsewhere() { return m_views.at(4); }

    // Holds for the first container of a host; after a web preview is replaced, the pane is slot 6
    // instead.
    Gtk::Widget *sidebarPane() { return m_views.at(7); } // the container the split made

    FakeViews m_views;
    std::shared_ptr<test::RecordingViewer> m_main = std::make_shared<test::RecordingViewer>();
    std::shared_ptr<test::RecordingViewer> m_sidebar = std::make_shared<test::RecordingViewer>();
    test::RecordingDelegate m_owner;
    // Not owned: it points into the current m_split and becomes stale when that is replaced.
    FakeSplitView *m_host = nullptr;
    // Declared last so that it is destroyed first, while the views, viewers and owner still exist.
    std::unique_ptr<SplitViewCoordinatingViewController> m_split;
};

TEST_F(SplitCoordinatorTest, LaysOutEachPositionAsTheTablesSay)
{
    struct Case
    {
        const char *name;
        Layout layout;
        Rect bounds;
        bool vertical;
        bool sidebarFirst;
        Rect mainFrame;
        Rect sidebarFrame;
        // The extent the layout reports, which can differ from the frame: in the case wider than
        // the split it stays 5000 although the pane gets 992.
        double pixels;
        double percentage;
    };

    // The divider takes 8, and shares are counted from what is left. For 30% at the top of a
    // height of 600: 600 - 8 = 592, the sidebar gets 177.6, the main view starts at 185.6 and
    // keeps 414.4. At the bottom of 408, 100 points out of 400 make 25%.
    const Case cases[] = {
        {"right in points",
         {Position::right, 250, 50, false},
         {0, 0, 1000, 600},
         true,
         false,
         {0, 0, 742, 600},
         {750, 0, 250, 600},
         250,
         250.0 / 992 * 100},
        {"right in percent",
         {Position::right, 250, 50, true},
         {0, 0, 1000, 600},
         true,
         false,
         {0, 0, 496, 600},
         {504, 0, 496, 600},
         496,
         50},
        {"top in percent",
         {Position::top, 250, 30, true},
         {0, 0, 800, 600},
         false,
         true,
         {0, 185.6, 800, 414.4},
         {0, 0, 800, 177.6},
         177.6,
         30},
        {"left wider than the split",
         {Position::left, 5000, 50, false},
         {0, 0, 1000, 600},
         true,
         true,
         {1000, 0, 0, 600},
         {0, 0, 992, 600},
         5000,
         100},
        {"bottom in points",
         {Position::bottom, 100, 50, false},
         {0, 0, 800, 408},
         false,
         false,
         {0, 0, 800, 300},
         {0, 308, 800, 100},
         100,
         25},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        make(testCase.layout, testCase.bounds);
        EXPECT_EQ(m_host->vertical, testCase.vertical);
        EXPECT_FALSE(m_host->dividerHidden);
        // Left and top put the sidebar first in the arranged order, right and bottom put it
        // second.
        const std::vector<Gtk::Widget *> order = testCase.sidebarFirst
                                                     ? std::vector<Gtk::Widget *>{sidebarPane(), mainView()}
                                                     : std::vector<Gtk::Widget *>{mainView(), sidebarPane()};
        EXPECT_EQ(m_host->arranged, order);
        const Rect mainFrame = m_host->frame(mainView());
        const Rect sidebarFrame = m_host->frame(sidebarPane());
        // Compared with a tolerance because shares such as 30% of 592 are not exact in floating
        // point.
        EXPECT_NEAR(mainFrame.x, testCase.mainFrame.x, 1e-9);
        EXPECT_NEAR(mainFrame.y, testCase.mainFrame.y, 1e-9);
        EXPECT_NEAR(mainFrame.width, testCase.mainFrame.width, 1e-9);
        EXPECT_NEAR(mainFrame.height, testCase.mainFrame.height, 1e-9);
        EXPECT_NEAR(sidebarFrame.x, testCase.sidebarFrame.x, 1e-9);
        EXPECT_NEAR(sidebarFrame.y, testCase.sidebarFrame.y, 1e-9);
        EXPECT_NEAR(sidebarFrame.width, testCase.sidebarFrame.width, 1e-9);
        EXPECT_NEAR(sidebarFrame.height, testCase.sidebarFrame.height, 1e-9);
        EXPECT_NEAR(m_split->layout().extentAsPixels, testCase.pixels, 1e-9);
        EXPECT_NEAR(m_split->layout().extentAsPercentage, testCase.percentage, 1e-9);
    }
}

TEST_F(SplitCoordinatorTest, SinglePanePositionsHideTheOtherPaneAndTheDivider)
{
    make({Position::none, 250, 50, true});
    EXPECT_TRUE(m_host->dividerHidden);
    EXPECT_TRUE(m_host->isHidden(sidebarPane()));
    EXPECT_EQ(m_host->frame(mainView()), (Rect{0, 0, 1000, 600}));
    EXPECT_EQ(m_host->frame(sidebarPane()), Rect{});
    // With one pane visible the focus goes to that pane's viewer, though no responder was set.
    EXPECT_EQ(m_split->fanout().focusedViewerID(), std::optional<std::string>("main"));
    EXPECT_FALSE(m_split->canSelectOtherSide());

    make({Position::full, 250, 50, true});
    EXPECT_TRUE(m_host->dividerHidden);
    EXPECT_TRUE(m_host->isHidden(mainView()));
    EXPECT_EQ(m_host->frame(mainView()), Rect{});
    EXPECT_EQ(m_host->frame(sidebarPane()), (Rect{0, 0, 1000, 600}));
    EXPECT_EQ(m_split->fanout().focusedViewerID(), std::optional<std::string>("sidebar"));
}

TEST_F(SplitCoordinatorTest, RefusesNonFiniteExtentsAndReordersOnlyWhenThePositionAsksForIt)
{
    make({Position::right, 250, 50, true});
    m_split->setLayout({Position::left, 250, 50, true});
    EXPECT_EQ(m_host->arranged, (std::vector<Gtk::Widget *>{sidebarPane(), mainView()}));
    // Taken after the move from right to left, which had to reorder the panes, so it serves as the
    // baseline for a change of extents alone.
    const int removals = m_host->removals;
    m_split->setLayout({Position::left, 300, 40, true});
    EXPECT_EQ(m_host->removals, removals) << "same order: arranged subviews untouched";

    m_owner.clear();
    const Layout before = m_split->layout();
    // The NaN extent makes the coordinator refuse the whole layout: the valid new position is
    // dropped too, and the owner hears nothing.
    m_split->setLayout({Position::top, std::nan(""), 40, false});
    EXPECT_EQ(m_split->layout(), before);
    EXPECT_TRUE(m_owner.calls.empty());

    // Clamped on the way in.
    m_split->setLayout({Position::right, -20, 150, false});
    EXPECT_EQ(m_split->layout().extentAsPixels, 0);
}

TEST_F(SplitCoordinatorTest, WindowResizeKeepsTheGoverningExtentSilentlyAndDividerDragsReportBoth)
{
    make({Position::right, 250, 50, true});
    m_owner.clear();
    // Leaves 808 - 8 = 800 for the panes, so a 50% sidebar becomes 400 wide.
    m_host->boundsValue = {0, 0, 808, 600};
    m_host->resize();
    EXPECT_EQ(m_host->frame(sidebarPane()).width, 400) << "a percentage layout keeps the share";
    EXPECT_TRUE(m_owner.calls.empty()) << "a resize that is not a drag reports nothing";

    std::optional<Layout> changed;
    m_split->layoutDidChange = [&](const Layout &layout) { changed = layout; };
    m_host->boundsValue = {0, 0, 908, 600}; // available 900
    // A drag updates both extents even though the layout is a percentage one: 300 of 900 gives
    // 33.3%.
    m_host->drag(sidebarPane(), {608, 0, 300, 600});
    EXPECT_EQ(m_split->layout().extentAsPixels, 300);
    EXPECT_NEAR(m_split->layout().extentAsPercentage, 300.0 / 900 * 100, 1e-9);
    ASSERT_TRUE(changed);
    ASSERT_EQ(m_owner.calls.size(), 1u);
    // Cuts off the call name to get the encoded value, which must decode to the very layout the
    // split now holds.
    const auto reported = SplitViewRestoration::decode(m_owner.calls[0].substr(std::string("setRestoration:").size()));
    ASSERT_TRUE(reported);
    EXPECT_EQ(reported->layout, m_split->layout());

    // A resize notification outside a drag does not read the extent.
    m_owner.clear();
    // A width of 10 would show up in the layout if it were read, but the dragging flag is down, so
    // the extent stays 300.
    m_host->frames[sidebarPane()] = {0, 0, 10, 600};
    m_host->didResize();
    EXPECT_EQ(m_split->layout().extentAsPixels, 300);
    EXPECT_TRUE(m_owner.calls.empty());
}

TEST_F(SplitCoordinatorTest, ReceivedRestorationIsAppliedButNeverEchoed)
{
    make({Position::right, 250, 50, true});
    m_owner.clear();
    m_split->viewerReceiveRestorationValue("");
    // Neither this object nor the empty string changes the layout, so the position is still right
    // afterwards.
    m_split->viewerReceiveRestorationValue(R"({"layout":{"position":"Bottom","extentAsPixels":1,)"
                                           R"("extentAsPercentage":2,"isPercentage":true},"viewers":""})");
    EXPECT_EQ(m_split->layout().position, Position::right);

    // Accepted, with the percentage cut from 150 to 100. The owner is not told, since it would get
    // its own value back.
    m_split->viewerReceiveRestorationValue(R"({"layout":{"position":"bottom","extentAsPixels":-3,)"
                                           R"("extentAsPercentage":150,"isPercentage":true},"viewers":"{}"})");
    EXPECT_EQ(m_split->layout().position, Position::bottom);
    EXPECT_EQ(m_split->layout().extentAsPercentage, 100);
    EXPECT_TRUE(m_owner.calls.empty());

    // The next report carries the received layout.
    m_split->setLayout(m_split->layout());
    ASSERT_FALSE(m_owner.calls.empty());
    // 15 is the length of the "setRestoration:" prefix.
    EXPECT_EQ(SplitViewRestoration::decode(m_owner.calls.back().substr(15))->layout.position, Position::bottom);
}

TEST_F(SplitCoordinatorTest, FocusFollowsTheResponderAndTheOtherSideCommand)
{
    make({Position::right, 250, 50, true});
    m_split->beginViewers();

    // Nothing remembered, responder elsewhere: the main viewer.
    m_host->responder = elsewhere();
    EXPECT_EQ(&m_split->focusedViewer(), m_main.get());

    // Created before the responder moves, so it catches the first focus change.
    LogCapture log;
    m_host->responder = sidebarChild();
    m_host->windowDidUpdate();
    m_host->windowDidUpdate();
    EXPECT_EQ(log.events("splitFocusRemembered").size(), 1u) << "logged at the first change only";
    EXPECT_TRUE(log.contains("splitFocusRemembered pane=sidebar"));
    // Once the responder is in neither pane, the remembered one decides, here the sidebar.
    m_host->responder = elsewhere();
    EXPECT_EQ(&m_split->focusedViewer(), m_sidebar.get());

    // The responder outranks the memory: the sidebar is still remembered, but with the responder
    // in the main pane the other side is the sidebar.
    m_host->responder = mainChild();
    m_sidebar->clear();
    m_split->selectOtherSide();
    EXPECT_EQ(m_split->fanout().focusedViewerID(), std::optional<std::string>("sidebar"));
    EXPECT_TRUE(log.contains("splitSelectOtherSide pane=sidebar"));
    EXPECT_EQ(m_sidebar->calls, (std::vector<std::string>{"focus:true"}));
    m_host->responder = sidebarChild();
    m_split->selectOtherSide();
    EXPECT_EQ(m_split->fanout().focusedViewerID(), std::optional<std::string>("main"));
    EXPECT_TRUE(log.contains("splitSelectOtherSide pane=main"));
}

TEST_F(SplitCoordinatorTest, HiddenPanesNeitherTakeTheFocusMemoryNorTheOtherSide)
{
    make({Position::full, 250, 50, true});
    LogCapture log;
    // Position full hides the main view. A responder left inside it still decides focusedViewer(),
    // but is not remembered.
    m_host->responder = mainChild(); // still inside the hidden main view
    m_host->windowDidUpdate();
    EXPECT_TRUE(log.events("splitFocusRemembered").empty());
    EXPECT_EQ(&m_split->focusedViewer(), m_main.get()) << "the responder rules come before hidden state";
    // Without a responder and with nothing remembered, the visible sidebar is chosen over the main
    // viewer.
    m_host->responder = nullptr;
    EXPECT_EQ(&m_split->focusedViewer(), m_sidebar.get());
    m_split->selectOtherSide();
    EXPECT_TRUE(log.events("splitSelectOtherSide").empty());
}

TEST_F(SplitCoordinatorTest, ForwardsReportsToItsOwnerUntilDisconnected)
{
    make({Position::right, 250, 50, true});
    m_split->viewerReceiveData("abc");
    m_split->beginViewers();
    m_owner.clear();
    // Plays an edit in the main viewer: the owner gets the new data, and the sidebar gets the same
    // text as a peer change.
    m_main->delegate()->viewerSetData("abcd", std::nullopt);
    EXPECT_EQ(m_owner.calls.front(), "setData:abcd");
    EXPECT_EQ(m_sidebar->calls.back(), "peer:abcd");

    m_host->responder = mainChild();
    // A plain try is used instead of EXPECT_THROW because the error's code is checked as well.
    try {
        m_split->viewerPrintOperation({});
        ADD_FAILURE() << "no print operation must throw";
    } catch (const Error &error) {
        EXPECT_EQ(error.code(), 3328);
    }

    m_split->viewerDisconnect();
    // Disconnecting has emptied the stored handler, so window updates no longer reach the
    // coordinator.
    EXPECT_FALSE(m_host->windowDidUpdate);
    m_owner.clear();
    m_split->setLayout({Position::left, 250, 50, true});
    EXPECT_TRUE(m_owner.calls.empty());
    EXPECT_NE(std::find(m_main->calls.begin(), m_main->calls.end(), "disconnect"), m_main->calls.end());
}

TEST_F(SplitCoordinatorTest, AReplacedWebPreviewTakesTheOldOnesPaneLayoutAndFocus)
{
    struct Case
    {
        Position position;
        // Where the sidebar's container sits among the arranged views, and where its successor has
        // to appear.
        size_t index;
    };

    const Case cases[] = {{Position::left, 0}, {Position::top, 0}, {Position::right, 1}, {Position::bottom, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(Layout::rawValue(c.position));
        auto old = std::make_shared<test::FakeWebPreview>();
        auto fresh = std::make_shared<test::FakeWebPreview>();
        old->replacement = [&] { return fresh; };
        // Must come before make(), which passes m_sidebar to the coordinator.
        m_sidebar = old;
        make({c.position, 250, 50, true});
        m_split->beginViewers();
        m_split->viewerReceiveData("<p>page</p>");
        // Moves the focus away from the main viewer, so the later check proves that the sidebar's
        // focus survived the replacement.
        m_split->fanout().setFocusedViewerID("sidebar");
        // Drops the calls made while starting up, which lets the test demand that disconnect is
        // the single call that follows.
        old->clear();
        LogCapture log;

        m_split->replaceWebPreview();
        EXPECT_EQ(old->calls, std::vector<std::string>{"disconnect"});
        EXPECT_EQ(m_split->sidebarViewer(), fresh);
        EXPECT_EQ(fresh->calls.front(), "data:<p>page</p>") << "the new viewer begins with the document";
        EXPECT_EQ(fresh->delegate(), m_split->sidebarViewerDelegate().get());
        ASSERT_EQ(m_host->arranged.size(), 2u);
        EXPECT_EQ(m_host->arranged[c.index], m_views.at(6)) << "the new container takes the old one's place";
        EXPECT_EQ(m_split->fanout().focusedViewerID(), std::optional<std::string>("sidebar"));
        EXPECT_EQ(m_split->layout().position, c.position);
        EXPECT_EQ(log.events("webPreviewReplaced").size(), 1u);
    }
}

TEST_F(SplitCoordinatorTest, ReplacingAWebPreviewThatCannotBeReplacedChangesNothing)
{
    make({Position::bottom, 250, 50, true});
    m_split->replaceWebPreview(); // no web viewer in the sidebar: nothing happens
    EXPECT_EQ(m_split->sidebarViewer(), m_sidebar);

    auto old = std::make_shared<test::FakeWebPreview>();
    // Makes creating the replacement fail. The error has to reach the caller before the old
    // preview is disconnected or taken out.
    old->replacementError = Error("QuorvelApp.FileError", 256, "The file couldn’t be opened.");
    m_sidebar = old;
    make({Position::bottom, 250, 50, true});
    EXPECT_THROW(m_split->replaceWebPreview(), Error);
    EXPECT_EQ(m_split->sidebarViewer(), old);
    EXPECT_TRUE(old->calls.empty()) << "still connected";
}

TEST_F(SplitCoordinatorTest, BeforeTheInspectorFirstShowsTheSplitMakesRoomForIt)
{
    struct Case
    {
        const char *name;
        Layout layout;
        Rect bounds;
        // Expected growWindow() requests as width and height; an empty list means the window is
        // not asked to grow.
        std::vector<std::pair<double, double>> growth;
        Layout after;
        bool prepared; // the sidebar grew
    };

    // A side sidebar needs 501 in width, a stacked one 335 in height. If the window is too small
    // it grows to fit that, the 8 of the divider and 1 more: 400 + 110 = 510 and 300 + 44 = 344.
    // Alone, the preview needs no extra: 450 + 51 = 501 and 300 + 35 = 335. The fake's bounds do
    // not follow the growth, so the sidebar ends at 400 - 8 = 392 or 300 - 8 = 292, which is 100%.
    const Case cases[] = {
        {"stacked, sidebar 200 of 600",
         {Position::bottom, 200, 25, false},
         {0, 0, 800, 608},
         {},
         {Position::bottom, 335, 335.0 / 600 * 100, false},
         true},
        {"hidden preview shows below with its extents",
         {Position::none, 200, 25, false},
         {0, 0, 800, 608},
         {},
         {Position::bottom, 335, 335.0 / 600 * 100, false},
         true},
        {"too narrow: the window grows and the sidebar takes all there is",
         {Position::right, 300, 50, false},
         {0, 0, 400, 600},
         {{110, 0}},
         {Position::right, 392, 100, false},
         true},
        {"already wide enough",
         {Position::right, 501, 50, false},
         {0, 0, 1200, 600},
         {},
         {Position::right, 501, 501.0 / 1192 * 100, false},
         false},
        {"preview alone: only the window grows, without a divider",
         {Position::full, 250, 50, true},
         {0, 0, 450, 300},
         {{51, 35}},
         {Position::full, 250, 50, true},
         false},
        {"stacked 900 by 300: 44 higher",
         {Position::bottom, 335, 50, false},
         {0, 0, 900, 300},
         {{0, 44}},
         {Position::bottom, 292, 100, false},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto preview = std::make_shared<test::FakeWebPreview>();
        m_sidebar = preview;
        make(c.layout, c.bounds);
        m_split->beginViewers();
        // The coordinator has to have installed this callback by now; the assertion stops the test
        // before an empty function is called.
        ASSERT_TRUE(preview->willShowInspector);
        LogCapture log;
        preview->willShowInspector();
        EXPECT_EQ(m_host->growth, c.growth);
        EXPECT_EQ(m_split->layout().position, c.after.position);
        EXPECT_NEAR(m_split->layout().extentAsPixels, c.after.extentAsPixels, 0.01);
        EXPECT_NEAR(m_split->layout().extentAsPercentage, c.after.extentAsPercentage, 0.01);
        EXPECT_EQ(m_split->layout().isPercentage, c.after.isPercentage);
        // The event is tied to the sidebar growing, not the window: the preview on its own asks
        // for a larger window but logs nothing.
        EXPECT_EQ(log.events("splitInspectorSpacePrepared").size(), c.prepared ? 1u : 0u);
    }
}

} // namespace
} // namespace quorvel
