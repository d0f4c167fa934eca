/*
 * Takes PDF bytes from a signature check through an asynchronous load to a document that can be
 * shown and printed. Each load carries the generation it was started with, and loadDidComplete
 * accepts a result only while that number is still current. The widgets are reached through
 * callbacks that stay empty until the view is built, so each is tested before it is called.
 * Printing needs both a document and the ready flag.
 */
#include "Viewers/PDFViewController.h"

#include "Platform/Background.h"
#include "Platform/PrintOperation.h"
#include "Viewers/PDFDocument.h"
#include "Viewers/PDFPrintJob.h"

namespace quorvel {

namespace {

constexpr std::string_view signature = "%PDF-";
constexpr size_t signatureWindow = 1024;

void loadOnWorker(std::string data, PDFViewController::LoadCompletion completion)
{
    // The bytes end with the work, on the worker.
    Background::run([data = std::move(data)] { return PDFDocument::load(data); }, {},
                    [completion = std::move(completion)](Background::Outcome<std::shared_ptr<PDFDocument>> outcome) {
                        std::shared_ptr<PDFDocument> document;
                        std::optional<Error> error;
                        // An Error from the load is reported as it is; any other standard
                        // exception is replaced by the general unreadable-PDF error.
                        try {
                            document = std::move(outcome.value());
                        } catch (const Error &failure) {
                            error = failure;
                        } catch (const std::exception &) {
                            error = PDFViewController::unreadablePDF();
                        }
                        completion(document, error);
                    });
}

} // namespace

PDFViewController::PDFViewController()
    : PDFViewController(loadOnWorker)
{}

// There is no view at first and its deleter does nothing; view() later assigns the widget together
// with a deleter that frees it.
PDFViewController::PDFViewController(Loader loader)
    : m_loader(std::move(loader))
    , m_view(nullptr, [](Gtk::Widget *) {})
{}

PDFViewController::~PDFViewController()
{
    // The widgets go before the callbacks that reach them.
    m_view.reset();
}

Error PDFViewController::unreadablePDF()
{
    return Error("QuorvelApp.PDF", 1, "This PDF could not be displayed.");
}

bool PDFViewController::hasSignature(std::string_view data)
{
    // A signature starting at offset 1019 still fits, as 1019 + 5 = 1024; one starting at 1020 is
    // cut off and not found. Data shorter than the window is searched whole, and empty data gives
    // false.
    return data.substr(0, signatureWindow).find(signature) != std::string_view::npos;
}

void PDFViewController::viewerReceiveData(const std::string &data)
{
    // Whatever load is under way is superseded: its completion will not match the generation.
    const uint64_t generation = ++m_generation;
    // Cleared before the signature check, so rejected data also leaves the viewer not ready, while
    // m_document keeps the previous document.
    m_ready = false;
    if (!hasSignature(data)) {
        throw unreadablePDF();
    }
    viewerLogger().log(LogType::Default, "PDFViewController.load bytes=%ld", static_cast<int64_t>(data.size()));
    m_loader(data,
             m_liveness.guard([this, generation](std::shared_ptr<PDFDocument> document, std::optional<Error> error) {
                 loadDidComplete(generation, std::move(document), std::move(error));
             }));
}

void PDFViewController::loadDidComplete(uint64_t generation, std::shared_ptr<PDFDocument> document,
                                        std::optional<Error> error)
{
    // If load 1 finishes after load 2 has begun, it brings 1 while m_generation is 2 and is
    // dropped, whichever of them finishes first.
    if (generation != m_generation || m_disconnected) {
        return; // superseded or disconnected: nothing is reported
    }
    if (!error && !document) {
        error = unreadablePDF();
    }
    if (error) {
        viewerErrorLogger().log(LogType::Error, "PDFViewController.loadFailed error=%{public}s",
                                error->description().c_str());
        if (m_delegate) {
            m_delegate->viewerDidBecomeReady(error);
        }
        return;
    }
    m_document = std::move(document);
    // The view gets the document before the delegate hears of readiness. Without a view yet,
    // view() hands the document over when it is built.
    if (m_present) {
        m_present(m_document);
    }
    m_ready = true;
    if (m_delegate) {
        m_delegate->viewerDidBecomeReady(std::nullopt);
    }
}

void PDFViewController::viewerReceiveFocus(bool hasFocus)
{
    if (hasFocus && m_focus) {
        m_focus();
    }
}

void PDFViewController::viewerDisconnect()
{
    ++m_generation;
    // The raised generation drops the load under way; this flag also silences loads started later,
    // whose generation would match.
    m_disconnected = true;
    m_delegate = nullptr;
}

std::shared_ptr<PDFPrintJob> PDFViewController::printJob(const PrintSettings &settings,
                                                         const std::string &jobName) const
{
    if (!m_ready || !m_document) {
        return nullptr;
    }
    // The job shares ownership of the document, so it still prints this one after newer data has
    // replaced m_document.
    return std::make_shared<PDFPrintJob>(m_document, settings, jobName);
}

std::shared_ptr<PrintOperation> PDFViewController::viewerPrintOperation(const PrintSettings &settings)
{
    if (!m_ready || !m_document) {
        // Never the file's bytes as text: the document prints once it is shown.
        throw Error("QuorvelApp.Printing", 2, "The PDF can’t be printed because it isn’t displayed.");
    }
    const Liveness::Token alive = m_liveness.token();
    return std::make_shared<PrintOperation>([this, alive, settings](const PrintOperation &operation,
                                                                    const std::optional<std::filesystem::path> &pdf,
                                                                    PrintOperation::Completion completion) {
        // The token is tested before anything touches `this`, and a null job keeps m_runPrintJob
        // from being read on a destroyed viewer. printJob checks readiness again, since new data
        // may have arrived after the operation was made.
        auto job = alive ? printJob(settings, operation.jobName) : nullptr;
        if (!job || !m_runPrintJob) {
            invokeOnMainContext([completion] {
                if (completion) {
                    completion(Error("QuorvelApp.Printing", 1, "Printing is not available."));
                }
            });
            return;
        }
        m_runPrintJob(*job, pdf, std::move(completion));
    });
}

void PDFViewController::goToPage(int index)
{
    if (m_document && index >= 0 && index < m_document->pageCount() && m_showPage) {
        m_showPage(index);
    }
}

} // namespace quorvel
