#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <glib.h>

#include "Documents/DocumentController.h"
#include "Documents/DocumentWindowContent.h"
#include "Documents/DocumentWindowController.h"
#include "Platform/Alert.h"
#include "Platform/Window.h"
#include "Support/MainLoop.h"
#include "Support/TemporaryFolder.h"
#include "Viewers/SplitViewHost.h"
#include "Viewers/ViewerFakes.h"
#include "WindowTextViewerFake.h"

namespace quorvel::test {

// A split view without widgets: it keeps the arrangement the coordinator asks for.
class PlainSplitView final : public SplitViewHost
{
public:
    Gtk::Widget *widget() override { return nullptr; }

    platform::Rect bounds() const override { return {0, 0, 800, 600}; }

    bool isVertical() const override { return m_vertical; }

    void setVertical(bool vertical) override { m_vertical = vertical; }

    bool dividerIsHidden() const override { return m_dividerHidden; }

    void setDividerHidden(bool hidden) override { m_dividerHidden = hidden; }

    bool isDraggingDivider() const override { return false; }

    // The views are only stored and compared, never dereferenced, so null pointers and made-up
    // addresses work as well.
    std::vector<Gtk::Widget *> arrangedSubviews() const override { return m_arranged; }

    void addArrangedSubview(Gtk::Widget *view) override { m_arranged.push_back(view); }

    void insertArrangedSubview(Gtk::Widget *view, size_t index) override
    {
        // An index past the end appends instead of running out of range: with 2 views, index 9
        // becomes 2.
        m_arranged.insert(m_arranged.begin() + static_cast<std::ptrdiff_t>(std::min(index, m_arranged.size())), view);
    }

    void removeArrangedSubview(Gtk::Widget *view) override { std::erase(m_arranged, view); }

    bool isHidden(Gtk::Widget *view) const override { return m_hidden.count(view) > 0; }

    void setHidden(Gtk::Widget *view, bool hidden) override
    {
        if (hidden) {
            m_hidden.insert(view);
        } else {
            m_hidden.erase(view);
        }
    }

    // A view whose frame was never set has the default rectangle; looking it up does not add an
    // entry.
    platform::Rect frame(Gtk::Widget *view) const override
    {
        auto found = m_frames.find(view);
        return found == m_frames.end() ? platform::Rect{} : found->second;
    }

    void setFrame(Gtk::Widget *view, const platform::Rect &frame) override { m_frames[view] = frame; }

    void setNeedsDisplay() override {}

    Gtk::Widget *makeSidebarContainer(Gtk::Widget *view) override { return view; }

    Gtk::Widget *responderView() const override { return nullptr; }

    // There is no widget tree here, so a view lies only within itself.
    bool isDescendant(Gtk::Widget *view, Gtk::Widget *ancestor) const override { return view == ancestor; }

    // The handlers are dropped, not stored: with fixed bounds no resize is ever reported, and code
    // under test that waits for one of them will not be called.
    void setResizeHandler(std::function<void()>) override {}

    void setDidResizeSubviewsHandler(std::function<void()>) override {}

    void setWindowDidUpdateHandler(std::function<void()>) override {}

private:
    bool m_vertical = false;
    bool m_dividerHidden = false;
    std::vector<Gtk::Widget *> m_arranged;
    std::set<Gtk::Widget *> m_hidden;
    std::map<Gtk::Widget *, platform::Rect> m_frames;
};

// The window's widgets, recorded instead of drawn.
class RecordingContent final : public DocumentWindowContent
{
public:
    // The log and the insets belong to the caller and must outlive this object. Insets are
    // recorded only when a list is given.
    explicit RecordingContent(std::vector<std::string> &log, std::vector<double> *insets = nullptr)
        : m_log(log)
        , m_insets(insets)
    {}

    Gtk::Widget *widget() override { return nullptr; }

    void installViewerView(Gtk::Widget *) override { m_log.push_back("installView"); }

    void showViewerStatus(const std::optional<std::string> &message) override
    {
        // A missing message and an empty one both leave the entry "status:", so the log can't tell
        // them apart.
        m_log.push_back("status:" + message.value_or(""));
    }

    Gtk::Widget *loggingOnlyView(LoggingOnlyViewController &) override { return nullptr; }

    std::unique_ptr<SplitViewHost> makeSplitView() override { return std::make_unique<PlainSplitView>(); }

    void showOpeningPlaceholder(bool opening) override { m_log.push_back(opening ? "opening" : "opened"); }

    void setViewerInset(double inset) override
    {
        if (m_insets) {
            m_insets->push_back(inset);
        }
    }

private:
    std::vector<std::string> &m_log;
    std::vector<double> *m_insets;
};

// A document controller with recording text viewers and no display.
class DocumentsFixture
{
public:
    DocumentsFixture()
    {
        DocumentWindowContent::setMaker(
            [this] { return std::make_unique<RecordingContent>(contentLog, &viewerInsets); });
        DocumentWindowController::setSourceViewerMaker([this] {
            auto viewer = std::make_shared<RecordingViewer>();
            viewer->textUndo = true;
            // The callback is stored in the viewer it refers to, so it holds a plain pointer; a
            // shared one would keep the viewer alive for good.
            viewer->onData = [this, raw = viewer.get()] {
                // The flag is read when data arrives, not when the viewer is made, so a test can
                // clear it later to hold a viewer in its loading state. Otherwise the viewer
                // reports ready from within the call that hands it the data.
                if (textViewersReportReady && raw->delegate()) {
                    raw->delegate()->viewerDidBecomeReady(std::nullopt);
                }
            };
            // Kept in order of creation and shared with the window, so a test can still inspect a
            // viewer after its window has closed.
            sourceViewers.push_back(viewer);
            auto text = std::make_shared<FakeWindowTextViewer>(viewer);
            text->onConfigure = [this](const EditorPage *, bool isPlainText) {
                contentLog.push_back(isPlainText ? "configure:plain" : "configure:source");
            };
            return text;
        });
        // Created after both makers are in place, so that no window can be built with real
        // widgets.
        controller = std::make_unique<DocumentController>();
        platform::Alert::dismissAll();
    }

    ~DocumentsFixture()
    {
        // Closing windows may still write to the logs, so the controller goes while these exist.
        // The makers hold a pointer to this fixture and are static, so they must not stay behind
        // for the next test.
        controller.reset();
        platform::Alert::dismissAll();
        DocumentWindowController::setSourceViewerMaker(nullptr);
        DocumentWindowContent::setMaker(nullptr);
    }

    std::filesystem::path file(const std::string &name, const std::string &bytes) { return folder.write(name, bytes); }

    // Gives the first window controller of the document, or null if it has none of this type.
    std::shared_ptr<DocumentWindowController> controllerOf(const platform::DocumentBase &document) const
    {
        for (const auto &candidate : document.windowControllers()) {
            if (auto windowController = std::dynamic_pointer_cast<DocumentWindowController>(candidate)) {
                return windowController;
            }
        }
        return nullptr;
    }

    std::shared_ptr<platform::DocumentBase> documentAt(const std::filesystem::path &path) const
    {
        return controller->documentForURL(path);
    }

    platform::Window *windowOf(const std::filesystem::path &path) const
    {
        auto document = documentAt(path);
        auto windowController = document ? controllerOf(*document) : nullptr;
        return windowController ? &windowController->window() : nullptr;
    }

    // Declared first, so the environment is isolated before the other members are built and is
    // restored after they are gone.
    IsolatedEnvironment environment;
    TemporaryFolder folder;
    std::vector<std::string> contentLog;
    std::vector<double> viewerInsets; // every inset the windows' viewer containers were given
    std::vector<std::shared_ptr<RecordingViewer>> sourceViewers;
    bool textViewersReportReady = true;
    std::unique_ptr<DocumentController> controller;
};

} // namespace quorvel::test
