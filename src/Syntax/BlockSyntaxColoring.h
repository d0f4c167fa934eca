#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "Platform/Log.h"
#include "Syntax/BlockScanner.h"
#include "Syntax/QuorvelEditorFile.h"
#include "Syntax/SyntaxIndentation.h"
#include "Syntax/UTF16Range.h"

namespace quorvel {

// The colouring engine of one editor (a colouring text viewer's document, or an editor page): the block scan of
// the document text under the editor's root syntax, kept in step with every edit, and the colour runs, nested
// language scans, indentation lines and structure summaries computed from it. Main thread only (the rest of a
// large text may be scanned on a worker thread, over a snapshot, with a scanner of the worker's own). The engine
// never logs by itself: events go to the callback its owner passes, and each distinct definition problem is
// reported once per engine.
class BlockSyntaxColoring
{
public:
    struct ColorRun
    {
        UTF16Range range;
        SRGBColor color;
        bool isBackground = false;

        bool operator==(const ColorRun &) const = default;
    };

    // One nested scan in progress: which compiled syntax over which stretch of the top-level text.
    struct ActiveScan
    {
        const BlockSyntax *syntax = nullptr;
        int64_t location = 0;
        int64_t length = 0;

        auto operator<=>(const ActiveScan &) const = default;
    };

    using EventCallback = std::function<void(std::string_view name, const LogFields &fields)>;

    static constexpr size_t nestingLimit = 128;

    BlockSyntaxColoring(const QuorvelEditorFile &editor, const std::vector<QuorvelEditorFile> &editors,
                        EventCallback didLogEvent);
    // The same over definitions read once and shared, which each engine would otherwise copy whole.
    using SharedEditor = std::shared_ptr<const QuorvelEditorFile>;
    BlockSyntaxColoring(SharedEditor editor, const std::vector<SharedEditor> &editors, EventCallback didLogEvent);
    ~BlockSyntaxColoring();
    BlockSyntaxColoring(const BlockSyntaxColoring &) = delete;
    BlockSyntaxColoring &operator=(const BlockSyntaxColoring &) = delete;

    const QuorvelEditorFile &editor() const { return *m_editor; }

    // Absent when the root syntax is unusable or after a scan failure.
    BlockScanner *scanner() const { return m_scanner.get(); }

    int64_t revision() const { return m_revision; }

    // The stretch of the current text whose colours the last change (the last revision) may have altered: the
    // blocks a patch or a scan step rescanned. Absent when any colour may have changed.
    std::optional<UTF16Range> lastChange() const { return m_lastChange; }

    void replaceText(std::u16string_view text);
    // Applies one edit of the document; never fails. A failed search costs only its region (reported once, tried
    // again at the next edit); other failures drop the scanner and are reported.
    // With a shared text (see shareText) the owner has made the edit already and passes the text it removed.
    void patchText(UTF16Range range, std::u16string_view replacement, std::u16string_view removed = {});

    // Once a scan is complete, the scanner reads `text` in place of a copy of its own: the owner keeps `text`,
    // outlives this object and applies every edit to it before passing the edit to patchText. A whole new text
    // still goes through replaceText or replaceTextInSteps after the owner has put it in `text`; a scan in steps
    // of `text` itself reads the text still to scan from it too, so that no copy of the rest is kept.
    void shareText(const std::u16string *text);

    // Scanning a large text in steps, so that its start can be coloured long before the whole text is scanned:
    // `replaceTextInSteps` scans the first `firstStepLength` units (more up to the next line end) and keeps the
    // rest; each `continueScan` scans about `stepLength` more. Until the scan is complete the scanner holds only a
    // prefix of the document: edits beyond it change the text still to scan, colour runs stop at its end, and
    // questions about the whole text (indentation, summaries) complete the scan first. Each step has the scan
    // time budget of a patch. One "syntaxInitialScan" event is logged when the last step is done.
    void replaceTextInSteps(std::u16string_view text, int64_t firstStepLength);
    // Scans one more step; true while text remains to scan.
    bool continueScan(int64_t stepLength);
    void completeScan();

    bool isScanComplete() const { return !m_restIsShared && m_unscannedStart >= m_unscanned.size(); }

    // Scans the rest of a scan in steps on a worker thread instead: the worker scans a snapshot of the whole
    // document with a scanner of its own and calls `finished` on its own thread when done (the callback must stay
    // callable until the engine is destroyed or the scan is replaced). The owner then calls
    // `adoptBackgroundScan` on the main thread, which brings the worker's scan up to date with the edits made
    // since the snapshot and puts it in place of the prefix. Until then the prefix is coloured and edited as
    // before; completing the scan waits for the worker.
    void scanRestInBackground(std::function<void()> finished);
    // True when a finished worker scan was put in place (the scan is then complete).
    bool adoptBackgroundScan();
    // The worker takes its snapshot of the scanned prefix and of the text still to scan (a shared text included)
    // itself, off the main thread: the owner calls this before it changes a shared text, and waits if the worker
    // is still copying. Every change of the engine's own texts waits the same way.
    void waitForSnapshot();

    bool isScanningInBackground() const { return m_background != nullptr; }

    // How much of the document the scanner holds.
    int64_t scannedLength() const;

    // Runs for a visible document range, in paint order (later runs win), clipped to the range.
    std::vector<ColorRun> colorRuns(UTF16Range range);
    // Runs for `text` (or its `range`) under a requested syntax, flattened, relative to the range's start.
    std::vector<ColorRun> colorSyntax(std::u16string_view text, std::optional<UTF16Range> range,
                                      std::string_view syntax);

    // Indentation of the document's languages.
    bool supportsIndentation();
    std::vector<SyntaxIndentation::Line> indentationLines(std::u16string_view text);
    // The lines up to and including the one holding `through`, each as the full form gives it.
    std::vector<SyntaxIndentation::Line> indentationLinesThrough(std::u16string_view text, int64_t through);

    // The lines from one shortly above the line holding `through` to that line: at least the line above it and
    // the lines those two are anchored to, each as indentationLinesThrough gives it (anchors are indices of all
    // the lines of the text). When the engine holds `text` the scan resumes at a state kept from an earlier walk
    // over the same lines, so that the cost does not grow with the text above.
    SyntaxIndentation::Window indentationLinesNear(std::u16string_view text, int64_t through);

    // A plain-text report of the structures of `text` under a requested syntax.
    std::string structureSummary(std::u16string_view text, std::string_view syntax);

    // A loaded definition file by identifier ("csharp" also finds "c#").
    const QuorvelEditorFile *editorNamed(std::string_view name) const;
    // The file serving a language named by an extension, an identifier or a MIME type.
    const QuorvelEditorFile *languageEditor(std::string_view name) const;
    // A file and one of its named syntaxes, by language name or "identifier.syntax".
    std::optional<std::pair<const QuorvelEditorFile *, const NamedSyntax *>>
    requestedSyntax(std::string_view name) const;

    // A scanner of exactly `syntax` whose text covers `containing`, searched from `scanner` at `origin` through
    // the child scanners cached in the blocks.
    static std::optional<std::pair<BlockScanner *, int64_t>> cachedScanner(BlockScanner &scanner, int64_t origin,
                                                                           UTF16Range containing,
                                                                           const BlockSyntax *syntax, int depth = 0);

    static std::vector<ColorRun> flatten(const std::vector<ColorRun> &runs, int64_t origin);
    static std::vector<ColorRun> flattenChannel(const std::vector<ColorRun> &runs, int64_t origin);

    // Pale red, the background of text assigned the error background.
    static const SRGBColor &errorBackground();

    // "#RRGGBB" of a colour.
    static std::string hexColor(const SRGBColor &color);

    void report(const std::string &message);

private:
    using ActiveScans = std::set<ActiveScan>;

    struct RenderState
    {
        ActiveScans active;
        std::vector<ColorRun> runs;
        int64_t childScans = 0;
        double childMilliseconds = 0;
    };

    void render(BlockScanner &scanner, const NamedSyntax &definition, const QuorvelEditorFile &owner, int64_t origin,
                UTF16Range visible, RenderState &state);
    void renderNested(BlockScanner &host, size_t blockIndex, int64_t matchStart, const std::string &capture,
                      UTF16Range captureRange, const SyntaxAssignment &resolved, UTF16Range visible,
                      RenderState &state);
    std::optional<SyntaxAssignment> resolve(const SyntaxAssignment &assignment, const QuorvelEditorFile &owner,
                                            const BlockScanner &scanner, const BlockScanner::Block &block,
                                            int64_t start);
    const std::set<const BlockSyntax *> &indentationSyntaxes();
    bool follows(const SyntaxAssignment &assignment, const QuorvelEditorFile &file,
                 const std::set<const BlockSyntax *> &set) const;
    void dropScanner(const std::exception &error);
    // Reports (once) why the last patch left a region uncoloured, if it did.
    void reportFailure();
    void finishSteps();
    // Lets a complete scan read the owner's shared text.
    void shareTextIfComplete();
    // A scanner reading the owner's text cannot be patched with a whole new text (the owner's text may be the new
    // one already): a fresh scanner takes its place.
    void renewSharingScanner();
    // Whether the scanner holds exactly `text`; a text that is the whole document completes a scan in steps.
    bool holdsText(std::u16string_view text);
    // The document text behind the scanner's prefix while a scan in steps is under way (between edits).
    std::u16string_view unscannedText() const;
    // Ends a scan in steps whose text still to scan has become empty; true if it did.
    bool finishStepsIfNothingIsLeft();

    struct BackgroundScan;
    // Ends the worker's scan, if one runs, and drops its result.
    void stopBackgroundScan();

    struct IndentationWalk;
    // Logs one indentation scan (`firstLine` for a scan of the lines near the caret).
    void logIndentationScan(size_t characters, const IndentationWalk &walk, std::optional<int64_t> firstLine,
                            bool cachedRoot, double started);
    // Keeps the indentation scan states that an edit of `edit` by `insertedLength` units leaves valid, and those
    // after it as candidates (none unless `current`).
    void keepIndentationCheckpoints(bool current, UTF16Range edit, int64_t insertedLength);
    // Checks the first candidate state by a scan from the last valid one; a candidate that the scan meets in the
    // same state makes it and those after it up to the next edited stretch valid.
    void verifyIndentationCandidates(std::u16string_view text, const NamedSyntax &body);
    // Before an edit away from the stretch edited since the candidates were last checked: checks them while that
    // costs little, else drops them (the states are kept for one edited stretch at a time).
    void checkIndentationCandidatesBefore(UTF16Range edit, std::u16string_view replacement,
                                          std::u16string_view removed);
    void visit(BlockScanner &scanner, const NamedSyntax &definition, const QuorvelEditorFile &file, int64_t offset,
               IndentationWalk &walk);

    std::shared_ptr<const QuorvelEditorFile> m_editor;
    std::map<std::string, std::shared_ptr<const QuorvelEditorFile>, std::less<>> m_editors;
    std::map<std::string, std::shared_ptr<const QuorvelEditorFile>, std::less<>> m_languageEditors;
    std::map<std::string, std::shared_ptr<const QuorvelEditorFile>, std::less<>> m_mimeEditors;
    EventCallback m_didLogEvent;
    std::set<std::string> m_reportedIssues;
    std::set<const BlockSyntax *> m_invalidSyntaxes;
    std::unique_ptr<BlockScanner> m_scanner;
    const std::u16string *m_sharedText = nullptr;
    // The document text behind the scanner's prefix while a scan in steps is under way: the shared text after the
    // prefix when `m_restIsShared`, else a copy of it, which steps consume from `m_unscannedStart` on, so that a
    // step never moves the rest of a large text.
    std::u16string m_unscanned;
    size_t m_unscannedStart = 0;
    bool m_restIsShared = false;

    struct Steps
    {
        bool initial = false;
        int64_t replacedLength = 0;
        double seconds = 0;
    } m_steps;

    // The worker's scan of the rest, while one is under way or not yet adopted.
    std::unique_ptr<BackgroundScan> m_background;

    int64_t m_revision = 0;
    std::optional<UTF16Range> m_lastChange;
    std::optional<std::set<const BlockSyntax *>> m_indentationSyntaxes;

    // States of the root indentation scan of the document text at revision `revision`, in line order; after
    // edits, the states that lay after them, offsets moved with the text but line indices as they were, until a
    // scan checks them. `edited` is the stretch of the current text between the valid states and the candidates.
    struct IndentationCheckpoints
    {
        int64_t revision = -1;
        std::vector<SyntaxIndentation::Checkpoint> states;
        std::vector<SyntaxIndentation::Checkpoint> candidates;
        UTF16Range edited;
    } m_indentationCheckpoints;

    static constexpr int64_t indentationCheckpointMargin = 4096;
    static constexpr int64_t indentationCheckpointInterval = 128;
    static constexpr int64_t indentationCheckLimit = 256 * 1024;
};

} // namespace quorvel
