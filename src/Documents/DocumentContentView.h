#pragma once

#include <memory>

#include "Documents/DocumentWindowContent.h"
#include "Platform/ScopedConnection.h"

namespace Gtk {
class Box;
class Label;
class Overlay;
} // namespace Gtk

namespace quorvel {

class CornerBubble;
class ProcessingLabel;

// The content view of a document window: the viewer container, the "Opening…" placeholder and the viewer status
// bubble in the bottom-right corner.
class DocumentContentView final : public DocumentWindowContent
{
public:
    DocumentContentView();
    ~DocumentContentView() override;

    Gtk::Widget *widget() override;
    void installViewerView(Gtk::Widget *view) override;
    void showViewerStatus(const std::optional<std::string> &message) override;
    Gtk::Widget *loggingOnlyView(LoggingOnlyViewController &viewer) override;
    Gtk::Widget *pdfView(PDFViewController &viewer) override;
    std::unique_ptr<SplitViewHost> makeSplitView() override;
    void showOpeningPlaceholder(bool opening) override;
    double width() const override;
    void setViewerInset(double inset) override;
    bool isShown() const override;
    void whenFirstShown(std::function<void()> shown) override;

    // Installs this class as the maker of every document window's widgets, as the program's wiring does
    // (App/Wiring.cpp); for tests and benchmarks that build windows without it.
    static void install();

private:
    std::unique_ptr<Gtk::Overlay> m_overlay;
    Gtk::Box *m_viewerContainer = nullptr; // child of the overlay
    Gtk::Label *m_openingLabel = nullptr;  // overlay child while opening
    std::unique_ptr<ProcessingLabel> m_statusLabel;
    std::unique_ptr<CornerBubble> m_statusBubble; // made on first use
    Gtk::Widget *m_viewerView = nullptr;          // not owned: the viewer's
    std::function<void()> m_whenFirstShown;
    ScopedConnection m_mapped;
    ScopedConnection m_shownCheck;
};

} // namespace quorvel
