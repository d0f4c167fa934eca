#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Liveness.h"
#include "Viewers/FanoutViewController.h"
#include "Viewers/SplitViewHost.h"
#include "Viewers/SplitViewLayout.h"
#include "Viewers/ViewController.h"
#include "Viewers/WebPreview.h"

namespace quorvel {

// Shows one document in two panes of a split view: "main" (the source text viewer) and "sidebar" (a preview or
// an editor page). Towards its owner it is one viewer; inside, one fan-out feeds both viewers. It owns the
// geometry (which panes show, axis and order, the sidebar's extent), reads the user's divider drags, remembers
// which pane has the focus and reports its layout with the fan-out's positions as its restoration value.
class SplitViewCoordinatingViewController final
    : public ViewController
    , public ViewControllerDelegate
{
public:
    using Layout = SplitViewLayout;

    // The host is the platform split view (owned here); mainView and sidebarView are the viewers' own views.
    SplitViewCoordinatingViewController(std::shared_ptr<ViewController> main, Gtk::Widget *mainView,
                                        std::shared_ptr<ViewController> sidebar, Gtk::Widget *sidebarView,
                                        std::unique_ptr<SplitViewHost> host, Layout layout = Layout());
    ~SplitViewCoordinatingViewController() override;

    // The split view to install (the host's widget, given by whoever made the host).
    SplitViewHost &host() const { return *m_splitView; }

    const std::shared_ptr<ViewControllerDelegate> &mainViewerDelegate() const { return m_mainViewerDelegate; }

    const std::shared_ptr<ViewControllerDelegate> &sidebarViewerDelegate() const { return m_sidebarViewerDelegate; }

    FanoutViewController &fanout() const { return *m_fanout; }

    const Layout &layout() const { return m_layout; }

    std::function<void(const Layout &)> layoutDidChange;

    // Begins both viewers. Beside a large document's source the sidebar begins once the source's first frame is on
    // screen, so that the window shows the text without waiting for the sidebar's copy of the bytes and its page.
    void beginViewers();
    void setLayout(const Layout &layout);

    const std::shared_ptr<ViewController> &sidebarViewer() const { return m_sidebarViewer; }

    // The sidebar's viewer when it is a web viewer.
    WebPreview *webPreview() const { return dynamic_cast<WebPreview *>(m_sidebarViewer.get()); }

    // Puts a fresh web viewer (the current one's replacement) in the sidebar, keeping pane, layout and focus; the
    // old one is disconnected. Throws the replacement's Error, and then changes nothing.
    void replaceWebPreview();

    bool canSelectOtherSide() const { return showsBothViews(); }

    void selectOtherSide();
    // The viewer of the pane that has, or last had, the focus.
    ViewController &focusedViewer() const;
    // The source pane shows the document's text, whether or not the page beside it has loaded.
    bool sourceTextIsReady() const;
    bool sourceViewportIsReady() const;
    void restorePaneScrolls(double fallbackX, double fallbackY);

    bool usesNativeTextUndo() const override { return m_fanout->usesNativeTextUndo(); }

    // ---- ViewController ----
    void viewerReceiveData(const std::string &data) override;
    void viewerReceiveSharedData(const std::shared_ptr<const std::string> &data) override;
    void viewerReceiveScroll(double x, double y) override;
    void viewerReceiveSelection(int64_t location, int64_t length, bool backwards) override;
    void viewerReceiveFocus(bool hasFocus) override;
    void viewerReceiveRestorationValue(const std::string &value) override;

    void viewerDataWasSaved() override { m_fanout->viewerDataWasSaved(); }

    std::shared_ptr<PrintOperation> viewerPrintOperation(const PrintSettings &settings) override;
    void viewerDisconnect() override;

    // ---- ViewControllerDelegate (the fan-out's owner side) ----
    using ViewControllerDelegate::viewerBegin;
    using ViewControllerDelegate::viewerSetData;
    platform::UndoManager *undoManager() const override;
    void viewerBegin(Gtk::Widget *view, bool allowReentrantViewerChanges) override;
    void viewerSetData(const std::string &data, const std::optional<std::string> &undoActionName) override;
    void viewerSetPendingData(const std::shared_ptr<PendingViewerData> &data) override;
    void viewerCanReproduceData(const std::shared_ptr<PendingViewerData> &data) override;
    void viewerSetScroll(double x, double y) override;
    void viewerSetSelection(int64_t location, int64_t length, bool backwards) override;
    void viewerSetRestorationValue(const std::string &value) override;
    void viewerDidBecomeReady(const std::optional<Error> &error) override;

    // Just before the web inspector first shows in the sidebar: shows the sidebar when it is hidden, grows the
    // window when the split is too small for the inspector, and widens (or heightens) the sidebar to hold it.
    void prepareSidebarForInspector();

    // The geometry pass: lays both panes out from the layout (also run by the host on every resize that is not
    // a divider drag).
    void resizeViews();

private:
    bool showsBothViews() const;
    void updateWebDebugging();
    double availableExtent() const;
    void splitViewDidResizeSubviews();
    void readExtent();
    void reportRestoration();
    bool rememberResponderPane();
    void focusSidebar(bool sidebar);
    Gtk::Widget *responderView() const;

    std::unique_ptr<FanoutViewController> m_fanout;
    std::shared_ptr<ViewControllerDelegate> m_mainViewerDelegate;
    std::shared_ptr<ViewControllerDelegate> m_sidebarViewerDelegate;
    Layout m_layout;
    std::unique_ptr<SplitViewHost> m_splitView;
    Gtk::Widget *m_mainView;
    Gtk::Widget *m_sidebarView;
    std::shared_ptr<ViewController> m_mainViewer;
    std::shared_ptr<ViewController> m_sidebarViewer;
    bool m_isApplyingLayout = false;
    bool m_isReceivingRestoration = false;
    std::string m_fanoutRestorationValue;
    bool m_observesFocus = false;
    Liveness m_liveness;
};

} // namespace quorvel
