#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Error.h"
#include "Viewers/ViewController.h"

typedef struct _GtkWindow GtkWindow;

namespace quorvel {

class PDFDocument;

// Printing a PDF document: a GTK print operation whose pages poppler renders for the printer, each page scaled
// to fit the printable area and turned to its own orientation. Main thread only.
class PDFPrintJob
{
public:
    using Completion = std::function<void(const std::optional<Error> &)>;

    // `settings`: GTK print settings by key (for example "output-uri", "n-copies").
    PDFPrintJob(std::shared_ptr<PDFDocument> document, PrintSettings settings, std::string jobName)
        : m_document(std::move(document))
        , m_settings(std::move(settings))
        , m_jobName(std::move(jobName))
    {}

    // Only in builds with the user interface: shows the print dialog (modal to `parent`) and prints what the user
    // confirms; with `pdf`, writes that PDF file without a dialog. The completion gets the error of a failed job; a
    // cancelled dialog is no error.
    void run(const std::optional<std::filesystem::path> &pdf, Completion completion, GtkWindow *parent = nullptr);

    const std::string &jobName() const { return m_jobName; }

private:
    std::shared_ptr<PDFDocument> m_document;
    PrintSettings m_settings;
    std::string m_jobName;
};

} // namespace quorvel
