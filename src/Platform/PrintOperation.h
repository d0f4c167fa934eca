#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Color.h"
#include "Platform/Error.h"

namespace quorvel {

// A print job of text: the text, the font it is set in and colour runs over it, laid out on the pages of the
// application's page setup; or a job that lays out pages of its own. A viewer prepares one for its document; the
// document prints its plain text when the viewer has none. Running it shows the print dialog, or writes a PDF file
// without one. Main thread only.
class PrintOperation
{
public:
    // A colour over a range of the text, in UTF-8 bytes.
    struct Run
    {
        size_t location = 0;
        size_t length = 0;
        Color color;
        bool background = false;

        bool operator==(const Run &) const = default;
    };

    using Completion = std::function<void(const std::optional<Error> &)>;

    // A job that lays out its own pages (a viewer's): `run` hands it the operation, the destination and the
    // completion.
    using Job = std::function<void(const PrintOperation &, const std::optional<std::filesystem::path> &, Completion)>;

    // `fontDescription` in Pango's form ("Monospace 10").
    PrintOperation(std::string text, std::string fontDescription, std::vector<Run> runs = {});
    explicit PrintOperation(Job job);

    const std::string &text() const { return m_text; }

    const std::string &fontDescription() const { return m_fontDescription; }

    const std::vector<Run> &runs() const { return m_runs; }

    // The name of the job in the print queue (the document's name).
    std::string jobName;

    // Shows the print dialog and prints what the user confirms; with `pdf` writes that PDF file instead, without a
    // dialog. The completion gets the error of a failed job (a cancelled dialog is no error).
    void run(const std::optional<std::filesystem::path> &pdf, Completion completion);

    // The page setup dialog for the application's print jobs.
    static void runPageSetup(std::function<void()> completion);

    // The user interface runs jobs; without it a job fails at once (headless runs) unless a test runs it.
    using Runner =
        std::function<void(const PrintOperation &, const std::optional<std::filesystem::path> &, Completion)>;
    static void setRunner(Runner runner);
    static void setPageSetupRunner(std::function<void(std::function<void()>)> runner);

private:
    std::string m_text;
    std::string m_fontDescription;
    std::vector<Run> m_runs;
    Job m_job;
};

} // namespace quorvel
