/*
 * Keeps two viewers of one document side by side in a split view and acts as a single viewer
 * towards its owner. Data, scroll, selection and focus from the owner go down through the fan-out
 * to the panes, and what the panes report comes back up through the fan-out to the owner's
 * delegate. Geometry follows one path: setLayout stores a clamped layout, arranges and hides the
 * panes, and has resizeViews compute their frames, while a divider drag runs the other way and is
 * read back into the layout. A flag tells those two directions apart, and a second one stops a
 * restored layout from being reported back while it is being applied. Callbacks handed to the
 * split view, the preview and the first-frame wait hold a liveness token, so they do nothing once
 * the controller is being destroyed.
 */
#include "Viewers/SplitViewCoordinatingViewController.h"

#include <algorithm>
#include <cmath>

#include "Platform/ScopeExit.h"
#include "Viewers/BreakpointGutter.h"
#include "Viewers/InspectorRoom.h"

namespace quorvel {

namespace {

using Position = SplitViewLayout::Position;

constexpr int featureUnsupportedCode = 3328;

// From this many bytes on, the sidebar begins after the source's first frame.
constexpr size_t sidebarAfterFirstFrameBytes = 1'000'000;

} // namespace

// Members initialise in the order the class declares them, not the order written here. The host
// must exist before the two containers are made from it, and the cast reads the sidebar parameter
// before it is moved into its member, which comes later.
SplitViewCoordinatingViewController::SplitViewCoordinatingViewController(
    std::shared_ptr<ViewController> main, Gtk::Widget *mainView, std::shared_ptr<ViewController> sidebar,
    Gtk::Widget *sidebarView, std::unique_ptr<SplitViewHost> host, Layout layout)
    : m_fanout(std::make_unique<FanoutViewController>())
    , m_layout(layout)
    , m_splitView(std::move(host))
    // Beside a web preview the source sits in a container whose corner can show the preview's status.
    , m_mainView(dynamic_cast<WebPreview *>(sidebar.get()) ? m_splitView->makeMainContainer(mainView) : mainView)
    , m_sidebarView(m_splitView->makeSidebarContainer(sidebarView))
    , m_mainViewer(std::move(main))
    , m_sidebarViewer(std::move(sidebar))
{
    if (WebPreview *preview = webPreview()) {
        preview->setProcessingTextAnchor(m_mainView);
    }
    m_mainViewerDelegate = m_fanout->addViewer(m_mainViewer, "main");
    m_sidebarViewerDelegate = m_fanout->addViewer(m_sidebarViewer, "sidebar");
    m_fanout->setDelegate(this);

    // The token is captured beside the this pointer and tested first in each callback, because the
    // host may call back at a time this object doesn't control.
    const auto alive = m_liveness.token();
    m_splitView->setResizeHandler([this, alive] {
        if (alive) {
            resizeViews();
        }
    });
    m_splitView->setDidResizeSubviewsHandler([this, alive] {
        if (alive) {
            splitViewDidResizeSubviews();
        }
    });
    // Runs once the panes, the delegates and the resize handlers are in place, since it touches
    // all of them. The focus handler is installed after it, so window updates during this first
    // arrangement aren't taken for a change of pane.
    setLayout(layout);
    m_splitView->setWindowDidUpdateHandler([this, alive] {
        if (alive) {
            rememberResponderPane();
        }
    });
    m_observesFocus = true;
}

SplitViewCoordinatingViewController::~SplitViewCoordinatingViewController()
{
    // Ending the token comes first, so a callback that is not cleared below, such as a pending
    // first-frame action or the preview's inspector handler, finds it dead and returns.
    m_liveness.end();
    if (WebPreview *preview = webPreview()) {
        preview->setProcessingTextAnchor(nullptr);
    }
    m_splitView->setResizeHandler(nullptr);
    m_splitView->setDidResizeSubviewsHandler(nullptr);
    m_splitView->setWindowDidUpdateHandler(nullptr);
    m_fanout->setDelegate(nullptr);
}

bool SplitViewCoordinatingViewController::showsBothViews() const
{
    // With none the sidebar is hidden and with full the main pane is, so each of the other
    // positions shows both.
    return m_layout.position != Position::none && m_layout.position != Position::full;
}

double SplitViewCoordinatingViewController::availableExtent() const
{
    const auto bounds = m_splitView->bounds();
    const double length = m_splitView->isVertical() ? bounds.width : bounds.height;
    // This is the length the two panes share along the split axis. A split 1000 wide with a
    // divider of 1 gives 999; one narrower than its divider gives 0 rather than a negative length.
    return std::max(0.0, length - m_splitView->dividerThickness());
}

void SplitViewCoordinatingViewController::beginViewers()
{
    m_mainViewerDelegate->viewerBegin(m_mainView);
    // The source begins first in either case. A document of 999,999 bytes starts the sidebar at
    // once, while one of 1,000,000 bytes makes it wait for the source's first frame.
    if (m_fanout->dataLength() < sidebarAfterFirstFrameBytes) {
        m_sidebarViewerDelegate->viewerBegin(m_sidebarView);
    } else {
        // A sidebar replaced or disconnected meanwhile has begun or never will (its fan-out is gone).
        const auto alive = m_liveness.token();
        m_splitView->afterFirstFrame(m_mainView, [this, alive] {
            if (alive) {
                viewerLogger().log(LogType::Default, "sidebarBegunAfterFirstFrame bytes=%ld",
                                   static_cast<long>(m_fanout->dataLength()));
                m_sidebarViewerDelegate->viewerBegin(m_sidebarView);
            }
        });
    }
    updateWebDebugging();
}

// The preview may be debugged while both panes show, with its breakpoints in the source's gutter.
void SplitViewCoordinatingViewController::updateWebDebugging()
{
    // A sidebar that isn't a web viewer has nothing to debug. This runs again after each applied
    // layout, because a change of position can change whether both panes show.
    WebPreview *preview = webPreview();
    if (!preview) {
        return;
    }
    const auto alive = m_liveness.token();
    preview->setWillShowInspector([this, alive] {
        if (alive) {
            prepareSidebarForInspector();
        }
    });
    preview->setAllowsWebDebugging(showsBothViews());
    if (showsBothViews()) {
        preview->connectGutterDebugger(std::dynamic_pointer_cast<BreakpointGutter>(m_mainViewer));
    }
}

void SplitViewCoordinatingViewController::prepareSidebarForInspector()
{
    // A hidden sidebar has no usable extent, so it is shown at the bottom first, and the geometry
    // below is measured after that layout has been applied. The full position needs no such step,
    // as the sidebar is already visible there.
    if (m_layout.position == Position::none) {
        Layout shown = m_layout;
        shown.position = Position::bottom;
        setLayout(shown);
    }
    InspectorRoom::Geometry geometry;
    geometry.vertical = m_splitView->isVertical();
    geometry.showsBothViews = showsBothViews();
    geometry.dividerThickness = m_splitView->dividerThickness();
    geometry.splitBounds = m_splitView->bounds();
    const auto sidebarFrame = m_splitView->frame(m_sidebarView);
    geometry.sidebarExtent = geometry.vertical ? sidebarFrame.width : sidebarFrame.height;
    geometry.availableExtent = availableExtent();

    // A split not laid out yet has no size to go by.
    const bool laidOut = geometry.splitBounds.width > 0 && geometry.splitBounds.height > 0;
    const auto [width, height] = InspectorRoom::windowShortfall(geometry);
    if (laidOut && (width > 0 || height > 0)) {
        m_splitView->growWindow(width, height);
        viewerLogger().log(LogType::Default, "splitInspectorWindowGrown width=%f height=%f", width, height);
    }
    // The room is worked out from the geometry measured before the window was asked to grow. Both
    // extents are set, so the new size holds whether the layout goes by pixels or by percentage.
    if (const auto room = InspectorRoom::sidebarRoom(geometry)) {
        Layout roomy = m_layout;
        roomy.extentAsPixels = room->pixels;
        roomy.extentAsPercentage = room->percentage;
        setLayout(roomy);
        viewerLogger().log(LogType::Default, "splitInspectorSpacePrepared before=%f after=%f percentage=%{bool}d",
                           geometry.sidebarExtent, room->pixels, m_layout.isPercentage);
    }
}

void SplitViewCoordinatingViewController::setLayout(const Layout &requested)
{
    // A layout that can't be clamped is dropped whole: the current one stays, and nothing is
    // arranged or reported.
    const auto clamped = requested.clampedForStorage();
    if (!clamped) {
        return;
    }
    // Placing panes makes the host report resized subviews. While this flag is set,
    // splitViewDidResizeSubviews ignores those reports, so frames computed from the layout aren't
    // read back as a user's drag. The restorer puts the earlier value back on every way out.
    ValueRestorer applying(m_isApplyingLayout, true);
    m_layout = *clamped;
    const Position position = m_layout.position;

    // Vertical describes the divider: left and right put the panes next to each other and share
    // the width, other positions share the height.
    const bool vertical = position == Position::left || position == Position::right;
    if (m_splitView->isVertical() != vertical) {
        m_splitView->setVertical(vertical);
    }
    // Must precede resizeViews, because the divider's thickness is subtracted from the length the
    // panes share.
    m_splitView->setDividerHidden(!showsBothViews());

    const bool sidebarFirst = position == Position::left || position == Position::top;
    const std::vector<Gtk::Widget *> order = sidebarFirst ? std::vector<Gtk::Widget *>{m_sidebarView, m_mainView}
                                                          : std::vector<Gtk::Widget *>{m_mainView, m_sidebarView};
    // Panes are taken out and added again just when their order differs, so a mere change of
    // extent leaves the widgets in place. The loop walks a returned copy of the list, which is why
    // removing inside it is fine.
    if (m_splitView->arrangedSubviews() != order) {
        for (Gtk::Widget *view : m_splitView->arrangedSubviews()) {
            m_splitView->removeArrangedSubview(view);
        }
        for (Gtk::Widget *view : order) {
            m_splitView->addArrangedSubview(view);
        }
    }
    m_splitView->setHidden(m_mainView, position == Position::full);
    m_splitView->setHidden(m_sidebarView, position == Position::none);

    // A hidden pane can't keep the focus mark, so it passes to the pane that remains visible.
    if (m_splitView->isHidden(m_mainView)) {
        m_fanout->setFocusedViewerID("sidebar");
    }
    if (m_splitView->isHidden(m_sidebarView)) {
        m_fanout->setFocusedViewerID("main");
    }
    resizeViews();
    m_splitView->setNeedsDisplay();
    updateWebDebugging();
    // Listeners are told after resizeViews, so the layout they get has both its pixel and
    // percentage extents brought up to date when both panes have room.
    if (layoutDidChange) {
        layoutDidChange(m_layout);
    }
    reportRestoration();
}

void SplitViewCoordinatingViewController::resizeViews()
{
    // There can briefly be a single pane, as when replaceWebPreview has taken the old sidebar out
    // and not yet inserted the new one.
    const auto arranged = m_splitView->arrangedSubviews();
    if (arranged.size() != 2) {
        return;
    }
    // The earlier value is saved because setLayout calls this with the flag already set; clearing
    // it outright at the end would expose the rest of setLayout to its own resize reports.
    const bool wasApplying = m_isApplyingLayout;
    m_isApplyingLayout = true;
    const auto bounds = m_splitView->bounds();
    if (showsBothViews()) {
        const double available = availableExtent();
        // For 30 percent of an available 999, the sidebar gets 299.7 and the main pane 699.3. With
        // the sidebar on the right and a divider of 1, it then starts 700.3 from the left edge.
        const double requested =
            m_layout.isPercentage ? available * m_layout.extentAsPercentage / 100 : m_layout.extentAsPixels;
        // A fixed 1200 pixels in an available 999 is cut to 999, leaving the main pane 0. The cut
        // applies to the frames; the layout keeps 1200, so the sidebar can regain its size when
        // the window grows.
        const double sidebarExtent = std::clamp(requested, 0.0, available);
        Gtk::Widget *first = arranged[0];
        Gtk::Widget *second = arranged[1];
        const double firstExtent = first == m_sidebarView ? sidebarExtent : available - sidebarExtent;
        const double secondExtent = available - firstExtent;
        const double divider = m_splitView->dividerThickness();
        if (m_splitView->isVertical()) {
            m_splitView->setFrame(first, {bounds.x, bounds.y, firstExtent, bounds.height});
            m_splitView->setFrame(second, {bounds.x + firstExtent + divider, bounds.y, secondExtent, bounds.height});
        } else {
            m_splitView->setFrame(first, {bounds.x, bounds.y, bounds.width, firstExtent});
            m_splitView->setFrame(second, {bounds.x, bounds.y + firstExtent + divider, bounds.width, secondExtent});
        }
        // The other extent follows silently: no report, no callback.
        if (available > 0) {
            // The unit the layout goes by is left alone and the other is derived from the actual
            // extent: 300 pixels of 999 is stored as about 30.03 percent. Repeated resizes
            // therefore don't wear down the chosen value. An available length of 0 is skipped, as
            // it would divide by zero.
            if (m_layout.isPercentage) {
                m_layout.extentAsPixels = sidebarExtent;
            } else {
                m_layout.extentAsPercentage = sidebarExtent / available * 100;
            }
        }
    } else {
        // With one pane showing, it gets the whole bounds and the hidden one an empty rectangle.
        for (Gtk::Widget *pane : arranged) {
            m_splitView->setFrame(pane, m_splitView->isHidden(pane) ? platform::Rect{} : bounds);
        }
    }
    m_isApplyingLayout = wasApplying;
}

void SplitViewCoordinatingViewController::splitViewDidResizeSubviews()
{
    if (m_isApplyingLayout) {
        return;
    }
    // A frame change counts as the user's choice during a divider drag alone. Window resizes also
    // move the panes, but those must not overwrite the stored extent.
    if (!m_splitView->isDraggingDivider() || !showsBothViews() || availableExtent() <= 0) {
        return;
    }
    readExtent();
    if (layoutDidChange) {
        layoutDidChange(m_layout);
    }
    reportRestoration();
}

void SplitViewCoordinatingViewController::readExtent()
{
    const auto frame = m_splitView->frame(m_sidebarView);
    const double extent = m_splitView->isVertical() ? frame.width : frame.height;
    m_layout = m_layout.withDraggedExtent(extent, availableExtent());
}

void SplitViewCoordinatingViewController::reportRestoration()
{
    // While a restoration value is being applied, the layout and the fan-out may both report;
    // sending that on would echo the owner's own value back in partial states.
    if (m_isReceivingRestoration) {
        return;
    }
    const auto text = SplitViewRestoration{m_layout, m_fanoutRestorationValue}.encode();
    if (!text) {
        return;
    }
    if (m_delegate) {
        m_delegate->viewerSetRestorationValue(*text);
    }
}

bool SplitViewCoordinatingViewController::sourceTextIsReady() const
{
    return m_mainViewer->usesNativeTextUndo() && m_fanout->viewerIsReady("main");
}

bool SplitViewCoordinatingViewController::sourceViewportIsReady() const
{
    // Beside a plain live preview the source's scroll need not wait for the page.
    const WebPreview *preview = webPreview();
    return preview && !preview->bridgeEnabled() && sourceTextIsReady();
}

void SplitViewCoordinatingViewController::restorePaneScrolls(double fallbackX, double fallbackY)
{
    m_fanout->restorePaneScrolls(fallbackX, fallbackY);
}

// ---- Focus ----

Gtk::Widget *SplitViewCoordinatingViewController::responderView() const
{
    return m_splitView->responderView();
}

bool SplitViewCoordinatingViewController::rememberResponderPane()
{
    // Without a focused widget the remembered pane is kept, so the focus can later return to it.
    Gtk::Widget *responder = responderView();
    if (!responder) {
        return false;
    }
    const char *pane = nullptr;
    ViewController *viewer = nullptr;
    if (!m_splitView->isHidden(m_mainView) && m_splitView->isDescendant(responder, m_mainView)) {
        pane = "main";
        viewer = m_mainViewer.get();
    } else {
        if (m_splitView->isHidden(m_sidebarView) || !m_splitView->isDescendant(responder, m_sidebarView)) {
            return false;
        }
        pane = "sidebar";
        viewer = m_sidebarViewer.get();
    }
    // This also runs on window updates, so an unchanged pane returns early and is neither stored
    // nor logged again.
    if (m_fanout->focusedViewerID() == std::optional<std::string>(pane)) {
        return true;
    }
    m_fanout->rememberFocusedViewer(*viewer);
    viewerLogger().log(LogType::Default, "splitFocusRemembered pane=%{public}s", pane);
    return true;
}

void SplitViewCoordinatingViewController::focusSidebar(bool sidebar)
{
    if (m_splitView->isHidden(sidebar ? m_sidebarView : m_mainView)) {
        return;
    }
    // The pane is chosen before the focus is handed over, because the focus call itself doesn't
    // say which pane is meant.
    m_fanout->setFocusedViewerID(sidebar ? "sidebar" : "main");
    m_fanout->viewerReceiveFocus(true);
}

void SplitViewCoordinatingViewController::selectOtherSide()
{
    if (!canSelectOtherSide()) {
        return;
    }
    // Viewers are compared by address, which works because focusedViewer returns a reference to
    // one of the two held objects.
    const bool toSidebar = &focusedViewer() == m_mainViewer.get();
    focusSidebar(toSidebar);
    viewerLogger().log(LogType::Default, "splitSelectOtherSide pane=%{public}s", toSidebar ? "sidebar" : "main");
}

ViewController &SplitViewCoordinatingViewController::focusedViewer() const
{
    // The widget that has the focus now decides first. Failing that, it is the one visible pane,
    // then the pane the fan-out remembers, and the main viewer when nothing is remembered.
    if (Gtk::Widget *responder = responderView()) {
        if (m_splitView->isDescendant(responder, m_sidebarView)) {
            return *m_sidebarViewer;
        }
        if (m_splitView->isDescendant(responder, m_mainView)) {
            return *m_mainViewer;
        }
    }
    if (m_splitView->isHidden(m_mainView)) {
        return *m_sidebarViewer;
    }
    if (m_splitView->isHidden(m_sidebarView)) {
        return *m_mainViewer;
    }
    if (m_fanout->focusedViewerID() == std::optional<std::string>("sidebar")) {
        return *m_sidebarViewer;
    }
    return *m_mainViewer;
}

// ---- The web preview ----

void SplitViewCoordinatingViewController::replaceWebPreview()
{
    WebPreview *old = webPreview();
    if (!old) {
        return;
    }
    // Made before anything is changed, so an error thrown here leaves the current preview in place
    // and working.
    std::shared_ptr<ViewController> replacement = old->makeReplacement();
    auto *preview = dynamic_cast<WebPreview *>(replacement.get());
    // Focus and frame are read while the old sidebar is still arranged, since both are looked up
    // through its widget.
    const bool wasFocused = &focusedViewer() == m_sidebarViewer.get();
    const platform::Rect frame = m_splitView->frame(m_sidebarView);

    // The old viewer leaves the fan-out before it is disconnected, and its container leaves the
    // split view before the pointer to it is overwritten below.
    m_fanout->removeViewer(*m_sidebarViewer);
    m_sidebarViewer->viewerDisconnect();
    m_splitView->removeArrangedSubview(m_sidebarView);

    m_sidebarViewer = replacement;
    if (preview) {
        preview->setProcessingTextAnchor(m_mainView);
    }
    m_sidebarView = m_splitView->makeSidebarContainer(preview ? preview->webView() : nullptr);
    m_splitView->setFrame(m_sidebarView, frame);
    const bool sidebarFirst = m_layout.position == Position::left || m_layout.position == Position::top;
    // The index follows the order setLayout uses, so the call to it below finds the panes already
    // arranged and doesn't take them out again.
    m_splitView->insertArrangedSubview(m_sidebarView, sidebarFirst ? 0 : 1);
    m_sidebarViewerDelegate = m_fanout->addViewer(replacement, "sidebar");
    replacement->setDelegate(m_sidebarViewerDelegate.get());
    // Applying the unchanged layout sizes the new container, sets its visibility and gives the new
    // preview its inspector handler and debugging setting.
    setLayout(m_layout);
    if (wasFocused) {
        m_fanout->setFocusedViewerID("sidebar");
    }
    m_sidebarViewerDelegate->viewerBegin(m_sidebarView);
    viewerLogger().log(LogType::Default, "webPreviewReplaced");
}

// ---- ViewController ----

void SplitViewCoordinatingViewController::viewerReceiveData(const std::string &data)
{
    m_fanout->viewerReceiveData(data);
}

void SplitViewCoordinatingViewController::viewerReceiveSharedData(const std::shared_ptr<const std::string> &data)
{
    m_fanout->viewerReceiveSharedData(data);
}

void SplitViewCoordinatingViewController::viewerReceiveScroll(double x, double y)
{
    m_fanout->viewerReceiveScroll(x, y);
}

void SplitViewCoordinatingViewController::viewerReceiveSelection(int64_t location, int64_t length, bool backwards)
{
    m_fanout->viewerReceiveSelection(location, length, backwards);
}

void SplitViewCoordinatingViewController::viewerReceiveFocus(bool hasFocus)
{
    // The pane is noted before the call is passed on, so the fan-out works with the one that holds
    // the focus now.
    rememberResponderPane();
    m_fanout->viewerReceiveFocus(hasFocus);
}

void SplitViewCoordinatingViewController::viewerReceiveRestorationValue(const std::string &value)
{
    const auto restoration = SplitViewRestoration::decode(value);
    if (!restoration) {
        return;
    }
    // Covers both the layout and the viewers' positions below. Reports from the fan-out in this
    // time still update the stored value but aren't sent to the owner.
    ValueRestorer receiving(m_isReceivingRestoration, true);
    m_fanoutRestorationValue = restoration->viewers;
    setLayout(restoration->layout);
    // Pane scrolls would wait beside a plain live preview until the window applies the restored positions pane by
    // pane; the window applies one scroll to the whole split, so nothing waits.
    const bool deferPaneScroll = false;
    m_fanout->receiveRestorationValue(restoration->viewers, deferPaneScroll);
}

std::shared_ptr<PrintOperation> SplitViewCoordinatingViewController::viewerPrintOperation(const PrintSettings &settings)
{
    // Prints the pane that has, or last had, the focus. A viewer that offers no operation leads to
    // an error, so a caller that gets a result gets a non-null one.
    auto operation = focusedViewer().viewerPrintOperation(settings);
    if (!operation) {
        throw Error("NSCocoaErrorDomain", featureUnsupportedCode, "The feature is not supported.");
    }
    return operation;
}

void SplitViewCoordinatingViewController::viewerDisconnect()
{
    // Cleared first, so whatever the viewers report while the fan-out disconnects them goes no
    // further.
    m_delegate = nullptr;
    if (m_observesFocus) {
        m_splitView->setWindowDidUpdateHandler(nullptr);
        m_observesFocus = false;
    }
    m_fanout->viewerDisconnect();
}

// ---- ViewControllerDelegate ----

platform::UndoManager *SplitViewCoordinatingViewController::undoManager() const
{
    return m_delegate ? m_delegate->undoManager() : nullptr;
}

// Empty because beginning runs the other way here: beginViewers starts each pane through its own
// delegate.
void SplitViewCoordinatingViewController::viewerBegin(Gtk::Widget *, bool) {}

void SplitViewCoordinatingViewController::viewerSetData(const std::string &data,
                                                        const std::optional<std::string> &undoActionName)
{
    if (m_delegate) {
        m_delegate->viewerSetData(data, undoActionName);
    }
}

void SplitViewCoordinatingViewController::viewerSetPendingData(const std::shared_ptr<PendingViewerData> &data)
{
    if (m_delegate) {
        m_delegate->viewerSetPendingData(data);
    }
}

void SplitViewCoordinatingViewController::viewerCanReproduceData(const std::shared_ptr<PendingViewerData> &data)
{
    if (m_delegate) {
        m_delegate->viewerCanReproduceData(data);
    }
}

void SplitViewCoordinatingViewController::viewerSetScroll(double x, double y)
{
    if (m_delegate) {
        m_delegate->viewerSetScroll(x, y);
    }
}

void SplitViewCoordinatingViewController::viewerSetSelection(int64_t location, int64_t length, bool backwards)
{
    if (m_delegate) {
        m_delegate->viewerSetSelection(location, length, backwards);
    }
}

void SplitViewCoordinatingViewController::viewerSetRestorationValue(const std::string &value)
{
    // Stored even without a delegate, so the next report, for instance after a divider drag,
    // combines the latest viewer positions with the layout.
    m_fanoutRestorationValue = value;
    reportRestoration();
}

void SplitViewCoordinatingViewController::viewerDidBecomeReady(const std::optional<Error> &error)
{
    if (m_delegate) {
        m_delegate->viewerDidBecomeReady(error);
    }
}

} // namespace quorvel
