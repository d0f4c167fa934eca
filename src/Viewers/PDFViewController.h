#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Liveness.h"
#include "Viewers/ViewController.h"

namespace quorvel {

class PDFDocument;
class PDFPrintJob;

// Shows a PDF document read-only: poppler parses the bytes (on a worker thread) and the pages are drawn into a
// scrolled view of our own. Nothing of the document runs or is fetched: poppler executes no scripts and loads
// nothing, links into the document are followed and every other link is ignored. Main thread only.
//
// Each new data supersedes the load in progress: only the newest load reports readiness, a superseded one
// reports nothing. Readiness comes without an error once the document is shown, and with `unreadablePDF` when
// poppler cannot read it.
class PDFViewController final : public ViewController
{
public:
    using LoadCompletion = std::function<void(std::shared_ptr<PDFDocument>, std::optional<Error>)>;
    // Turns bytes into a document and calls the completion on the main thread on a later turn, never inline.
    using Loader = std::function<void(std::string data, LoadCompletion completion)>;

    // Parses on a worker thread.
    PDFViewController();
    explicit PDFViewController(Loader loader);
    ~PDFViewController() override;

    // "This PDF could not be displayed."
    static Error unreadablePDF();
    // True when "%PDF-" lies wholly within the first 1024 bytes.
    static bool hasSignature(std::string_view data);

    // The scrolled pages the window installs; made on first use (only in builds with the user interface).
    Gtk::Widget *view();

    void viewerReceiveData(const std::string &data) override;
    void viewerReceiveFocus(bool hasFocus) override;
    void viewerDisconnect() override;

    bool isReady() const { return m_ready; }

    // The document on screen; absent until a load has completed.
    const std::shared_ptr<PDFDocument> &document() const { return m_document; }

    // The print job of the shown document (the print dialog, or a PDF file written without one), made from the
    // given settings; absent while the document is not ready.
    std::shared_ptr<PDFPrintJob> printJob(const PrintSettings &settings, const std::string &jobName) const;
    // File > Print and Save to PDF: the pages of the shown document, as printJob. Throws while there is none.
    std::shared_ptr<PrintOperation> viewerPrintOperation(const PrintSettings &settings) override;

private:
    void loadDidComplete(uint64_t generation, std::shared_ptr<PDFDocument> document, std::optional<Error> error);

    Loader m_loader;
    uint64_t m_generation = 0;
    bool m_ready = false;
    bool m_disconnected = false;
    std::shared_ptr<PDFDocument> m_document;

    // Set by view(): what the widgets do with a new document, with focus and with a page to show.
    std::function<void(const std::shared_ptr<PDFDocument> &)> m_present;
    std::function<void()> m_focus;
    // Runs a print job modal to the view's window.
    std::function<void(PDFPrintJob &, const std::optional<std::filesystem::path> &,
                       std::function<void(const std::optional<Error> &)>)>
        m_runPrintJob;
    std::unique_ptr<Gtk::Widget, void (*)(Gtk::Widget *)> m_view;

    // Deferred completions hold its token and are dropped once the viewer is gone.
    Liveness m_liveness;
};

} // namespace quorvel
