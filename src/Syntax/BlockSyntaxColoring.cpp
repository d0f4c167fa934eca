/*
 * Colours a document by scanning it into blocks with the editor's Body syntax and turning captured
 * parts into colours, error backgrounds or nested syntaxes, which child scanners scan in turn.
 * Text enters through replaceText, replaceTextInSteps or patchText. A long text may be scanned
 * only in part: the document is then the scanner's text followed by an unscanned rest, which
 * continueScan or a worker thread works through. The worker scans a private copy while edits are
 * recorded, and adoptBackgroundScan replays them before the new scanner takes over. Colours are
 * made on request by colorRuns and colorSyntax, both through render. When scanning the document
 * throws, its scanner is dropped and later text changes are ignored.
 */
#include "Syntax/BlockSyntaxColoring.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include <sys/mman.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include "Platform/Error.h"
#include "Platform/LogDuration.h"
#include "Platform/ScopeExit.h"
#include "Platform/UTF16.h"
#include "Platform/UptimeClock.h"

namespace quorvel {

namespace {

// Prefers the description of an Error, which its what() need not equal, and falls back to what()
// for any other exception, such as std::bad_alloc from the worker's snapshot.
std::string describe(const std::exception &error)
{
    if (const auto *scannerError = dynamic_cast<const Error *>(&error)) {
        return scannerError->description();
    }
    return error.what();
}

// Trims white space and line breaks at both ends and lower-cases (full Unicode case mapping).
std::string trimmedLowercase(std::string_view name)
{
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    // Both ends move by whole code points (moveIndex32), so a character outside the BMP is never
    // cut in half. Text of white space only leaves start equal to end and gives an empty string,
    // which languageEditor treats as no name.
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && u_isUWhiteSpace(text.char32At(start))) {
        start = text.moveIndex32(start, 1);
    }
    while (end > start) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(previous))) {
            break;
        }
        end = previous;
    }
    std::string result;
    text.tempSubStringBetween(start, end).toLower().toUTF8String(result);
    return result;
}

// Makes the keys of the extension and MIME type maps. Lookups use trimmedLowercase with the same
// case mapping, so a key matches whatever case the definition was written in; white space in a key
// is kept here.
std::string lowercase(std::string_view name)
{
    std::string result;
    icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
        .toLower()
        .toUTF8String(result);
    return result;
}

// The parts of a block that took part, longest first; equal lengths keep the pattern's order.
std::vector<BlockScanner::Block::Part> partsLongestFirst(const BlockScanner::Block &block)
{
    // Sorts a copy, so the block keeps its own order. Longer parts must come first because
    // flattenChannel lets a later run cover an earlier one: with parts of 10 and 2 units over the
    // same text, the short one is pushed last and stays visible inside the long one.
    auto parts = block.parts().toVector();
    std::stable_sort(parts.begin(), parts.end(),
                     [](const auto &a, const auto &b) { return a.range.length > b.range.length; });
    return parts;
}

} // namespace

// MARK: - Runs

std::string BlockSyntaxColoring::hexColor(const SRGBColor &color)
{
    const auto component = [](double value) {
        // Infinities and NaN must be caught before lround, whose result for them is unspecified.
        // Finite values outside 0 to 1 are clamped: 1.2 gives 306 and then 255, while 0.82 gives
        // 209.1, rounded to 209 (D1).
        if (!std::isfinite(value)) {
            return 0L;
        }
        return std::clamp(std::lround(value * 255), 0L, 255L); // halves away from zero
    };
    // Exactly "#", six digits and the terminating zero; the clamp above keeps each component to
    // two digits, so nothing is cut off.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02lX%02lX%02lX", component(color.red), component(color.green),
                  component(color.blue));
    return buffer;
}

const SRGBColor &BlockSyntaxColoring::errorBackground()
{
    static const SRGBColor color{1.0, 0.82, 0.82, 1.0};
    return color;
}

// State shared by the main thread and one worker. The worker holds a plain pointer to it, so the
// thread must be joined before this object is destroyed; stopBackgroundScan and
// adoptBackgroundScan both do so.
struct BlockSyntaxColoring::BackgroundScan
{
    std::thread worker;
    // Read by the worker between steps without taking the lock, hence atomic. Setting it ends the
    // scan early but does not interrupt a step under way.
    std::atomic<bool> cancelled{false};
    std::mutex lock;
    std::condition_variable changed;
    // Written by the worker under `lock`: `copied` once it holds its snapshot (until then the texts it copies
    // stay as they are), `done` with its result.
    bool copied = false;
    bool done = false;
    // The result: set by the worker under `lock` together with `done`, and read by the main thread
    // only after it has seen `done` and joined the worker. When `failure` is set, the scanner is
    // present too but covers only part of the text.
    std::unique_ptr<BlockScanner> scanner;
    std::exception_ptr failure;
    double seconds = 0;
    // The edits made since the snapshot, in order, and what the worker calls when done (main thread only).
    std::vector<std::pair<UTF16Range, std::u16string>> edits;
    // The worker calls a copy of its own; this one is kept so that adoptBackgroundScan can start
    // another scan with the same callback.
    std::function<void()> finished;
};

namespace {

// The worker appends its text in steps: each has the time budget of a patch, and a cancelled scan ends after
// the step under way.
constexpr int64_t backgroundStep = 64 * 1024;

// The worker's copy of a text, in pages of its own that go back to the system once the worker's scanner has
// copied them: the worker never holds two whole copies of a large text.
class ReleasingText
{
public:
    ReleasingText(std::u16string_view first, std::u16string_view second)
        : m_size(first.size() + second.size())
        , m_mappedBytes(m_size * sizeof(char16_t))
    {
        // mmap refuses a length of zero, so an empty text keeps a null pointer and text() gives an
        // empty view.
        if (m_mappedBytes == 0) {
            return;
        }
        // Mapped directly rather than taken from the heap, because releaseBefore must be able to
        // give back the front of the block while the rest is still in use.
        void *pages = mmap(nullptr, m_mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) {
            throw std::bad_alloc();
        }
        m_units = static_cast<char16_t *>(pages);
        std::copy(first.begin(), first.end(), m_units);
        std::copy(second.begin(), second.end(), m_units + first.size());
    }

    ~ReleasingText()
    {
        // Unmaps only what releaseBefore has left. The released addresses may already belong to
        // another mapping, so they must not be unmapped a second time.
        if (m_units && m_mappedBytes > m_releasedBytes) {
            munmap(reinterpret_cast<char *>(m_units) + m_releasedBytes, m_mappedBytes - m_releasedBytes);
        }
    }

    ReleasingText(const ReleasingText &) = delete;
    ReleasingText &operator=(const ReleasingText &) = delete;

    // Spans the whole text even after pages were released: a caller may read only from the last
    // released offset on.
    std::u16string_view text() const { return {m_units, m_size}; }

    // Gives back the whole pages before unit `offset`; the text before it must no longer be read.
    void releaseBefore(size_t offset)
    {
        static const auto pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds down to whole pages, so the page holding unit `offset` stays. With pages of 4096
        // bytes, offset 3000 is byte 6000 and only the first 4096 bytes go. It also keeps
        // m_releasedBytes a multiple of the page size, as munmap needs an aligned start address.
        const size_t bytes = std::min(offset * sizeof(char16_t), m_mappedBytes) / pageSize * pageSize;
        if (bytes > m_releasedBytes) {
            munmap(reinterpret_cast<char *>(m_units) + m_releasedBytes, bytes - m_releasedBytes);
            m_releasedBytes = bytes;
        }
    }

private:
    char16_t *m_units = nullptr;
    // Must stay declared before m_mappedBytes: members are initialized in declaration order, and
    // the byte count is computed from this one.
    size_t m_size = 0;
    size_t m_mappedBytes = 0;
    size_t m_releasedBytes = 0;
};

} // namespace

// MARK: - Construction and patches

namespace {

// Copies each editor once into shared ownership, so the identifier, extension and MIME type maps
// can all point to the same object and the caller's vector need not live on.
std::vector<BlockSyntaxColoring::SharedEditor> sharedCopies(const std::vector<QuorvelEditorFile> &editors)
{
    std::vector<BlockSyntaxColoring::SharedEditor> copies;
    copies.reserve(editors.size());
    for (const auto &file : editors) {
        copies.push_back(std::make_shared<const QuorvelEditorFile>(file));
    }
    return copies;
}

} // namespace

BlockSyntaxColoring::BlockSyntaxColoring(const QuorvelEditorFile &editor, const std::vector<QuorvelEditorFile> &editors,
                                         EventCallback didLogEvent)
    : BlockSyntaxColoring(std::make_shared<const QuorvelEditorFile>(editor), sharedCopies(editors),
                          std::move(didLogEvent))
{}

// Builds the lookup maps with try_emplace, so when two editors claim the same identifier,
// extension or MIME type, the first in the list wins.
BlockSyntaxColoring::BlockSyntaxColoring(SharedEditor editor, const std::vector<SharedEditor> &editors,
                                         EventCallback didLogEvent)
    : m_editor(std::move(editor))
    , m_didLogEvent(std::move(didLogEvent))
{
    for (const auto &shared : editors) {
        m_editors.try_emplace(shared->editorIdentifier(), shared);
        for (const auto &extension : shared->extensions) {
            m_languageEditors.try_emplace(lowercase(extension), shared);
        }
        for (const auto &mimeType : shared->mimeTypes) {
            m_mimeEditors.try_emplace(lowercase(mimeType), shared);
        }
    }
    // Done after the loop and with insert_or_assign: for its own identifier this editor must win
    // over one in the list. The extension and MIME type maps are not changed by this.
    m_editors.insert_or_assign(m_editor->editorIdentifier(), m_editor);
    // Without a Body syntax, or with one that assigns nothing, there is no scanner. The text
    // methods then return at once, colorRuns gives no runs, and only colorSyntax can still colour,
    // with a scanner of its own.
    if (const auto *body = m_editor->namedSyntax("Body"); body && body->syntax && !body->assignments.empty()) {
        m_scanner = std::make_unique<BlockScanner>(body->syntax);
    }
}

BlockSyntaxColoring::~BlockSyntaxColoring()
{
    // Joins the worker before the members go: it may still be copying from the scanner's text or
    // the rest, and destroying a joinable std::thread ends the process.
    stopBackgroundScan();
}

void BlockSyntaxColoring::report(const std::string &message)
{
    // Each distinct message is passed on once in the life of this object, since render may meet
    // the same fault at every draw. A message is remembered even when there is no callback.
    if (m_reportedIssues.insert(message).second && m_didLogEvent) {
        m_didLogEvent("syntaxDefinitionIssue", {{"editor", m_editor->editorIdentifier()}, {"message", message}});
    }
}

void BlockSyntaxColoring::replaceText(std::u16string_view text)
{
    if (!m_scanner) {
        return;
    }
    // The worker and the old rest must be gone before patchText runs: otherwise the new text would
    // be recorded as an edit for the worker, and the old rest would be taken to follow it.
    stopBackgroundScan();
    m_unscanned.clear();
    m_unscannedStart = 0;
    m_restIsShared = false;
    renewSharingScanner();
    patchText({0, static_cast<int64_t>(m_scanner->text().size())}, text);
}

void BlockSyntaxColoring::shareText(const std::u16string *text)
{
    // Only the pointer is kept, so the string must outlive its use here. The scanner is switched
    // to it once its own text is complete; until then it serves as the unscanned rest if
    // replaceTextInSteps was given this very text.
    m_sharedText = text;
    shareTextIfComplete();
}

void BlockSyntaxColoring::shareTextIfComplete()
{
    // Sharing has to wait while a rest is left, as the scanner then holds a mere prefix of the
    // document, and while a worker exists, whose scanner may yet replace this one.
    if (m_sharedText && m_scanner && !m_scanner->sharesText() && isScanComplete() && !m_background) {
        m_scanner->shareText(*m_sharedText);
    }
}

void BlockSyntaxColoring::renewSharingScanner()
{
    // A scanner that shares the owner's string cannot have its whole text replaced by a patch, as
    // the old text is no longer there to work from. It is exchanged for an empty one with the same
    // syntax and limits; a scanner with a text of its own is kept.
    if (m_scanner && m_scanner->sharesText()) {
        m_indentationCheckpoints = {}; // states of a text that is gone
        m_scanner = std::make_unique<BlockScanner>(m_scanner->syntax(), m_scanner->maximumFrameDepth(),
                                                   m_scanner->regexTimeLimit(), m_scanner->scanTimeLimit());
    }
}

// The end of colouring for this document after a scan has thrown. The revision is raised so that
// whoever compares revisions sees the change.
void BlockSyntaxColoring::dropScanner(const std::exception &error)
{
    report("Invalid parser " + m_editor->editorIdentifier() + ".body: " + describe(error));
    // Comes before the scanner is destroyed and the rest is freed, since the worker may still be
    // copying from both.
    stopBackgroundScan();
    m_scanner.reset();
    // Swapping with an empty string gives the memory back; clear() would keep the capacity.
    std::u16string().swap(m_unscanned);
    m_unscannedStart = 0;
    m_restIsShared = false;
    m_lastChange.reset();
    ++m_revision;
}

void BlockSyntaxColoring::reportFailure()
{
    // For failures that did not throw: the scanner went on past the region and stays in use,
    // unlike in dropScanner.
    if (m_scanner && m_scanner->lastFailure()) {
        report("Colouring skipped a region of " + m_editor->editorIdentifier() + ".body: " + *m_scanner->lastFailure());
    }
}

// Takes an edit in coordinates of the whole old document. While a rest is unscanned there are
// three cases: an edit wholly in the rest changes only the stored rest, one across the boundary is
// split, and one in the scanned prefix goes to the scanner as it is. With nothing left to scan,
// the scanner always gets it.
void BlockSyntaxColoring::patchText(UTF16Range range, std::u16string_view replacement, std::u16string_view removed)
{
    if (!m_scanner) {
        return;
    }
    // The worker reads the scanner's text and the rest through views until its copy is made, and
    // both may change below.
    waitForSnapshot();

    // The indentation scan states before the edit stay valid, and those after it may.
    checkIndentationCandidatesBefore(range, replacement, removed);

    // A destructor runs on every way out, also after dropScanner. The values are taken now because
    // they change later: m_revision is raised, and `range` may be cut to the scanned prefix while
    // the checkpoints need the full edit.
    struct KeepCheckpoints
    {
        BlockSyntaxColoring &engine;
        bool current;
        UTF16Range edit;
        int64_t insertedLength;

        ~KeepCheckpoints() { engine.keepIndentationCheckpoints(current, edit, insertedLength); }
    } keepCheckpoints{*this, m_indentationCheckpoints.revision == m_revision, range,
                      static_cast<int64_t>(replacement.size())};

    // Recorded with the range as given, before it is cut below: the worker's scanner covers the
    // whole document, so adoptBackgroundScan can replay it unchanged.
    if (m_background) {
        m_background->edits.emplace_back(range, std::u16string(replacement));
    }
    // Regions whose search failed are tried again at each edit (a time limit may have been hit on a busy
    // machine, and the edit may have mended the text).
    // A shared text holds the edit already, so its failed regions (of the old text) are tried after the patch.
    const bool shared = m_scanner->sharesText();
    bool retried = false;
    try {
        retried = !shared && m_scanner->retryFailedRegions();
    } catch (const std::exception &error) {
        dropScanner(error);
        return;
    }
    reportFailure();
    const bool stepping = !isScanComplete();
    if (stepping) {
        // The document is the scanner's text followed by the text still to scan (a shared rest holds the edit
        // already). A range that does not fit the document does not fit the scanner's text either and fails there.
        const auto scanned = static_cast<int64_t>(m_scanner->text().size());
        // `length` is the length of the old document in both cases. A shared text already holds
        // the edit, which is undone in the sum: replacing 4 units of 100 by 10 leaves 106 in the
        // shared text, and 106 - 10 + 4 is 100.
        const auto inserted = static_cast<int64_t>(replacement.size());
        const auto length = m_restIsShared ? static_cast<int64_t>(m_sharedText->size()) - inserted + range.length
                                           : scanned + static_cast<int64_t>(m_unscanned.size() - m_unscannedStart);
        // Written as a subtraction so that a huge location plus length cannot overflow; the
        // earlier terms make sure the difference is not negative.
        const bool fits = range.location >= 0 && range.length >= 0 && range.location <= length &&
                          length - range.location >= range.length;
        // The ends of the edit are checked in the old document, or in the shared text that holds the new one.
        const auto unitAt = [&](int64_t at) {
            if (m_restIsShared) {
                return (*m_sharedText)[static_cast<size_t>(at)];
            }
            // Maps a document position to the scanner's text or to the stored rest, whose first
            // m_unscannedStart units are already used up. With 1000 units scanned and a start of
            // 50, position 1200 is unit 250 of m_unscanned.
            return at < scanned ? m_scanner->text()[static_cast<size_t>(at)]
                                : m_unscanned[m_unscannedStart + static_cast<size_t>(at - scanned)];
        };
        const auto checkedLength = m_restIsShared ? length - range.length + inserted : length;
        // True when a high surrogate stands just before `at` and a low one at it. The document's
        // start and end never split a pair.
        const auto splits = [&](int64_t at) {
            return at > 0 && at < checkedLength && (unitAt(at - 1) & 0xFC00) == 0xD800 &&
                   (unitAt(at) & 0xFC00) == 0xDC00;
        };
        // Checked here because an edit in the rest never reaches the scanner's own check. In the
        // old document the edit ends at range.end(); in the shared text, which holds the new one,
        // the same place is location plus inserted length.
        if (fits && (splits(range.location) || splits(m_restIsShared ? range.location + inserted : range.end()))) {
            dropScanner(Error(std::string(BlockScanner::errorDomain), 1,
                              "The edit range must be valid in the old text and must not split a Unicode scalar."));
            return;
        }
        // An insertion exactly at the boundary belongs here as well: it becomes the start of the
        // rest and is scanned with the next step.
        if (fits && range.location >= scanned) {
            if (!m_restIsShared) {
                m_unscanned.replace(m_unscannedStart + static_cast<size_t>(range.location - scanned),
                                    static_cast<size_t>(range.length), replacement);
            }
            // Nothing there is coloured yet, but text typed at the end of a coloured run takes on its tags.
            m_lastChange = UTF16Range{range.location, inserted};
            // The retried regions lie in the scanned prefix, outside the range just noted, so no
            // single range describes what changed.
            if (retried) {
                m_lastChange.reset();
            }
            // A deletion may have removed the whole rest; the stepped scan is then over without
            // another step.
            ++m_revision;
            finishStepsIfNothingIsLeft();
            return;
        }
        // The edit crosses the boundary. Its tail is dropped from the rest by moving the start,
        // and the scanner gets the head with the whole replacement. With 1000 units scanned and an
        // edit from 990 to 1010, the rest loses 10 units and the scanner replaces its last 10.
        if (fits && range.end() > scanned) {
            if (!m_restIsShared) {
                m_unscannedStart += static_cast<size_t>(range.end() - scanned);
            }
            range.length = scanned - range.location;
        }
    }
    const double started = UptimeClock::now();
    // Must be read before the patch fills the scanner; it only decides which event is reported.
    const bool initial = m_scanner->blocks().empty() && m_scanner->text().empty();
    IndexRange repaired;
    try {
        repaired = m_scanner->patchText(range, replacement);
        m_lastChange = m_scanner->lastRepairTextRange();
        // With a shared text the failed regions are retried only now that the scanner's positions
        // agree with the edited string.
        if (shared) {
            retried = m_scanner->retryFailedRegions();
        }
    } catch (const std::exception &error) {
        dropScanner(error);
        return;
    }
    if (retried) {
        m_lastChange.reset();
    }
    reportFailure();
    ++m_revision;
    // A shared rest can run out through an edit in the prefix, which leaves the scanner as long as
    // the shared text.
    if (stepping) {
        finishStepsIfNothingIsLeft();
    }
    shareTextIfComplete();
    if (!m_didLogEvent) {
        return;
    }
    const auto &scanner = *m_scanner;
    m_didLogEvent(initial ? "syntaxInitialScan" : "syntaxRepair",
                  {{"editor", m_editor->editorIdentifier()},
                   {"location", std::to_string(range.location)},
                   {"removedLength", std::to_string(range.length)},
                   {"insertedLength", std::to_string(replacement.size())},
                   {"scannedLength", std::to_string(scanner.lastRepairTextRange().length)},
                   {"removedBlocks", std::to_string(scanner.lastRemovedBlockCount())},
                   {"repairedBlocks", std::to_string(repaired.count())},
                   {"totalBlocks", std::to_string(scanner.blocks().size())},
                   {"totalFrames", std::to_string(scanner.frames().size())},
                   {"removedFrames", std::to_string(scanner.lastRemovedFrameCount())},
                   {"repairedFrames", std::to_string(scanner.lastRepairFrameRange().count())},
                   {"milliseconds", Log::milliseconds(UptimeClock::now() - started)}});
}

namespace {

// Where a step of `length` units into `text` ends: after the next line end within a short distance, so that
// steps join at line starts, else at `length` (never inside a surrogate pair).
size_t stepEnd(std::u16string_view text, int64_t length)
{
    // At least one unit is taken, so a caller looping over steps makes progress even when asked
    // for a length of zero or less.
    const size_t wanted = static_cast<size_t>(std::max<int64_t>(length, 1));
    if (wanted >= text.size()) {
        return text.size();
    }
    constexpr size_t lineSearch = 64 * 1024;
    const size_t limit = std::min(text.size(), wanted + lineSearch);
    // Starts at the last wanted unit, so a line end there closes the step at exactly the wanted
    // length: with 5 wanted and a line feed at index 4, the step is 5 units.
    for (size_t i = wanted - 1; i < limit; ++i) {
        const char16_t c = text[i];
        if (c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029' || c == u'\u0085') {
            size_t end = i + 1;
            // CR LF is one line end and must not be divided between two steps, even when the LF
            // lies one unit past the search limit.
            if (c == u'\r' && end < text.size() && text[end] == u'\n') {
                ++end;
            }
            return end;
        }
    }
    // No line end was near. If the last unit is a high surrogate, the next one is taken too; it
    // exists because `wanted` is less than the text's size here.
    return (text[wanted - 1] & 0xFC00) == 0xD800 ? wanted + 1 : wanted;
}

} // namespace

// Scans the first step at once, so that the top of the text can be coloured, and leaves the rest
// to continueScan, completeScan or scanRestInBackground. A text that fits in one step goes through
// replaceText instead.
void BlockSyntaxColoring::replaceTextInSteps(std::u16string_view text, int64_t firstStepLength)
{
    if (!m_scanner) {
        return;
    }
    stopBackgroundScan();
    const size_t first = stepEnd(text, firstStepLength);
    if (first >= text.size()) {
        replaceText(text);
        return;
    }
    const double started = UptimeClock::now();
    // Has to be read before renewSharingScanner, which may put an empty scanner in place of the
    // old one and so lose the replaced length and the answer to whether this is the initial scan.
    const auto before = m_scanner->scannedLength();
    m_steps = {m_scanner->blocks().empty() && before == 0, before, 0};
    renewSharingScanner();
    // The length left to replace: zero if the scanner was just renewed, else the length of the
    // scanner's old text.
    const auto replaced = static_cast<int64_t>(m_scanner->text().size());
    // The owner's own text is read where it is: it holds every later edit before patchText hears of it.
    m_restIsShared = m_sharedText && text.data() == m_sharedText->data() && text.size() == m_sharedText->size();
    // The owner's string was recognized by address and size, not by content. The rest is then
    // whatever of that string lies past the scanner's length, so no copy is kept; any other text
    // may be gone after this call and is copied.
    if (m_restIsShared) {
        std::u16string().swap(m_unscanned);
    } else {
        m_unscanned.assign(text.substr(first));
    }
    m_unscannedStart = 0;
    try {
        m_scanner->patchText({0, replaced}, text.substr(0, first));
    } catch (const std::exception &error) {
        dropScanner(error);
        return;
    }
    m_steps.seconds = UptimeClock::now() - started;
    reportFailure();
    // The whole text was replaced, so no smaller range describes the change.
    m_lastChange.reset();
    ++m_revision;
}

// Scans one more step on the calling thread and returns true while text remains. It may run beside
// a worker: moving text from the rest to the prefix leaves the document the same, so nothing is
// recorded as an edit.
bool BlockSyntaxColoring::continueScan(int64_t stepLength)
{
    if (!m_scanner || isScanComplete()) {
        return false;
    }
    waitForSnapshot();
    const auto rest = unscannedText();
    const size_t step = stepEnd(rest, stepLength);
    const double started = UptimeClock::now();
    try {
        // An empty range at the end of the scanner's text, in other words an append.
        m_scanner->patchText({static_cast<int64_t>(m_scanner->text().size()), 0}, rest.substr(0, step));
    } catch (const std::exception &error) {
        dropScanner(error);
        return false;
    }
    m_steps.seconds += UptimeClock::now() - started;
    reportFailure();
    // A shared rest needs no bookkeeping: unscannedText works out its start from the scanner's
    // length, which has just grown.
    if (!m_restIsShared) {
        m_unscannedStart += step;
    }
    m_lastChange = m_scanner->lastRepairTextRange();
    ++m_revision;
    return !finishStepsIfNothingIsLeft();
}

void BlockSyntaxColoring::completeScan()
{
    if (m_background) {
        {
            // The inner block releases the lock before adoptBackgroundScan, which takes the same
            // mutex and would otherwise deadlock.
            std::unique_lock lock(m_background->lock);
            m_background->changed.wait(lock, [&] { return m_background->done; });
        }
        adoptBackgroundScan();
    }
    // Usually has nothing to do after a worker's result was taken. If that result did not fit the
    // document, the rest is scanned here in steps of about a million units, and finishSteps stops
    // the worker that was started anew.
    while (continueScan(1 << 20)) {
    }
}

int64_t BlockSyntaxColoring::scannedLength() const
{
    return m_scanner ? static_cast<int64_t>(m_scanner->text().size()) : 0;
}

std::u16string_view BlockSyntaxColoring::unscannedText() const
{
    if (m_restIsShared) {
        const size_t scanned = m_scanner ? m_scanner->text().size() : 0;
        // The minimum matters while the owner's string has been shortened and the scanner has not
        // heard of it yet: substr throws for a start past the end.
        return std::u16string_view(*m_sharedText).substr(std::min(scanned, m_sharedText->size()));
    }
    return std::u16string_view(m_unscanned).substr(m_unscannedStart);
}

bool BlockSyntaxColoring::finishStepsIfNothingIsLeft()
{
    // Once the scanner has reached the end of the shared string there is no rest. The flag is
    // cleared before isScanComplete is asked.
    if (m_restIsShared && (!m_scanner || m_scanner->text().size() >= m_sharedText->size())) {
        m_restIsShared = false;
    }
    if (!isScanComplete()) {
        return false;
    }
    finishSteps();
    return true;
}

void BlockSyntaxColoring::finishSteps()
{
    // The worker may still be reading m_unscanned, which is given away on the next line. Its
    // result is no longer needed, as the scanner now covers the whole document.
    stopBackgroundScan();
    releaseInBackground(std::move(m_unscanned));
    // A moved-from string has an unspecified value, so it is set to empty explicitly.
    m_unscanned = {};
    m_unscannedStart = 0;
    m_restIsShared = false;
    // Comes after the stop and the resets, because sharing requires that no worker and no rest
    // remain.
    shareTextIfComplete();
    if (!m_didLogEvent || !m_scanner) {
        return;
    }
    const auto &scanner = *m_scanner;
    const auto length = std::to_string(scanner.text().size());
    // Reports all steps as one replacement of the whole text; the time is the sum of the steps, or
    // includes the worker's own time if its scan was adopted.
    m_didLogEvent(m_steps.initial ? "syntaxInitialScan" : "syntaxRepair",
                  {{"editor", m_editor->editorIdentifier()},
                   {"location", "0"},
                   {"removedLength", std::to_string(m_steps.replacedLength)},
                   {"insertedLength", length},
                   {"scannedLength", length},
                   {"removedBlocks", "0"},
                   {"repairedBlocks", std::to_string(scanner.blocks().size())},
                   {"totalBlocks", std::to_string(scanner.blocks().size())},
                   {"totalFrames", std::to_string(scanner.frames().size())},
                   {"removedFrames", "0"},
                   {"repairedFrames", std::to_string(scanner.frames().size())},
                   {"milliseconds", Log::milliseconds(m_steps.seconds)}});
}

// MARK: - Scanning on a worker thread

void BlockSyntaxColoring::scanRestInBackground(std::function<void()> finished)
{
    // The worker scans the whole document from its start, not just the rest, because its scanner
    // is to replace the present one entirely. An earlier worker is stopped first, so there is at
    // most one.
    stopBackgroundScan();
    if (!m_scanner || isScanComplete()) {
        return;
    }
    auto background = std::make_unique<BackgroundScan>();
    background->finished = finished;
    // Stays valid when the unique_ptr is moved into m_background below. The worker uses only this
    // pointer and never m_background, which is assigned after the thread has started.
    BackgroundScan *state = background.get();
    const BlockScanner &model = *m_scanner;
    // The snapshot is copied on the worker: the prefix and the rest stay unchanged until it is (waitForSnapshot).
    background->worker =
        std::thread([state, prefix = m_scanner->text(), rest = unscannedText(), syntax = model.syntax(),
                     depth = model.maximumFrameDepth(), regexLimit = model.regexTimeLimit(),
                     scanLimit = model.scanTimeLimit(), finished = std::move(finished)]() mutable {
            const double started = UptimeClock::now();
            std::unique_ptr<ReleasingText> snapshot;
            std::exception_ptr failure;
            try {
                // A scan cancelled before it began skips the copy; the text is then empty and the
                // loop below does not run.
                if (!state->cancelled.load(std::memory_order_relaxed)) {
                    snapshot = std::make_unique<ReleasingText>(prefix, rest);
                }
            } catch (...) {
                failure = std::current_exception();
            }
            {
                // Set also when the copy failed or was skipped: waitForSnapshot waits for this
                // flag alone and would otherwise block the main thread for good.
                const std::lock_guard lock(state->lock);
                state->copied = true;
            }
            state->changed.notify_all();
            auto scanner = std::make_unique<BlockScanner>(syntax, depth, regexLimit, scanLimit);
            try {
                if (failure) {
                    // Leads a failed copy to the handler below, so it is delivered in the same way
                    // as a failed scan.
                    std::rethrow_exception(failure);
                }
                const std::u16string_view text = snapshot ? snapshot->text() : std::u16string_view();
                scanner->reserveText(text.size());
                size_t scanned = 0;
                while (scanned < text.size() && !state->cancelled.load(std::memory_order_relaxed)) {
                    const size_t step = stepEnd(text.substr(scanned), backgroundStep);
                    scanner->patchText({static_cast<int64_t>(scanned), 0}, text.substr(scanned, step));
                    scanned += step;
                    // The scanner holds its own copy of what it has scanned.
                    snapshot->releaseBefore(scanned);
                }
            } catch (...) {
                // An exception must not leave the thread function, which would end the process. It
                // is stored and thrown again on the main thread by adoptBackgroundScan.
                failure = std::current_exception();
            }
            // Freed here, not at the end of the thread: the main thread joins it when it takes the result.
            snapshot.reset();
            {
                // Everything is published under the lock with `done`, so a thread that sees the
                // flag also sees the result.
                const std::lock_guard lock(state->lock);
                state->scanner = std::move(scanner);
                state->failure = failure;
                state->seconds = UptimeClock::now() - started;
                state->done = true;
            }
            state->changed.notify_all();
            // Called on the worker thread with no lock held. The callback must pass the news on to
            // the main thread and not adopt the scan itself, since adopting joins the very thread
            // it would be running on.
            if (!state->cancelled.load() && finished) {
                finished();
            }
        });
    m_background = std::move(background);
}

// Waits only for the copy, not for the scan, so an edit is held up no longer than copying the text
// takes.
void BlockSyntaxColoring::waitForSnapshot()
{
    if (!m_background) {
        return;
    }
    std::unique_lock lock(m_background->lock);
    m_background->changed.wait(lock, [&] { return m_background->copied; });
}

void BlockSyntaxColoring::stopBackgroundScan()
{
    if (!m_background) {
        return;
    }
    // The join lasts until the copy or step under way has ended. The partial result is thrown
    // away.
    m_background->cancelled = true;
    m_background->worker.join();
    m_background.reset();
}

// Returns true only when the worker's scanner has taken over. It does not wait for a scan that is
// still running, so it may be called at any time from the main thread.
bool BlockSyntaxColoring::adoptBackgroundScan()
{
    if (!m_background) {
        return false;
    }
    {
        const std::lock_guard lock(m_background->lock);
        if (!m_background->done) {
            return false;
        }
    }
    // `done` is set before the callback runs, so this may wait for the callback to return; a
    // callback that waits for the main thread would deadlock here.
    m_background->worker.join();
    // Leaves m_background empty, so that dropScanner, scanRestInBackground and finishSteps below
    // do not try to stop a thread that has already been joined.
    const auto background = std::move(m_background);
    if (!m_scanner) {
        return false;
    }
    auto scanner = std::move(background->scanner);
    try {
        if (background->failure) {
            std::rethrow_exception(background->failure);
        }
        // The edits since the snapshot, as the prefix's scanner took them.
        for (const auto &[range, replacement] : background->edits) {
            // The recorded ranges refer to the whole document as it stood at each edit, so they
            // must be applied in the order they were made.
            scanner->patchText(range, replacement);
        }
    } catch (const std::exception &error) {
        dropScanner(error);
        return false;
    }
    // Only a scan of exactly the document as it stands now takes the prefix's place; any other is scanned again.
    const std::u16string_view prefix = m_scanner->text();
    const auto rest = unscannedText();
    const std::u16string_view scanned = scanner->text();
    // The parts are compared separately because the document is stored in two pieces. The boundary
    // may have moved since the snapshot, through continueScan or edits, without making the scan
    // unfit.
    if (scanned.size() != prefix.size() + rest.size() || !sameUnits(scanned.substr(0, prefix.size()), prefix) ||
        !sameUnits(scanned.substr(prefix.size()), rest)) {
        scanRestInBackground(background->finished);
        return false;
    }
    // Destroys the old scanner and with it the text that `prefix` refers to, so the view must not
    // be read from here on.
    m_scanner = std::move(scanner);
    m_steps.seconds += background->seconds;
    // All blocks now come from another scanner, so no range narrows down the change.
    m_lastChange.reset();
    ++m_revision;
    reportFailure();
    finishSteps();
    return true;
}

// Tells whether `text` is the document. If it is and a rest is still unscanned, the scan is
// completed first, which can take long on a large text; a differing text is turned down without
// that cost.
bool BlockSyntaxColoring::holdsText(std::u16string_view text)
{
    if (!m_scanner) {
        return false;
    }
    if (!isScanComplete()) {
        const std::u16string_view scanned = m_scanner->text();
        const auto rest = unscannedText();
        if (text.size() == scanned.size() + rest.size() && text.substr(0, scanned.size()) == scanned &&
            text.substr(scanned.size()) == rest) {
            completeScan();
        }
    }
    // The scanner is tested again because completeScan drops it when a step throws. Equal address
    // and length spare the comparison of a whole large text.
    if (m_scanner && m_scanner->sharesText() && text.data() == m_scanner->text().data() &&
        text.size() == m_scanner->text().size()) {
        return true; // the very text the scanner reads
    }
    return m_scanner && m_scanner->text() == text;
}

// MARK: - Lookups

const QuorvelEditorFile *BlockSyntaxColoring::editorNamed(std::string_view name) const
{
    if (const auto found = m_editors.find(name); found != m_editors.end()) {
        return found->second.get();
    }
    // An alias tried only when no editor goes by this name itself.
    if (name == "csharp") {
        if (const auto found = m_editors.find("c#"); found != m_editors.end()) {
            return found->second.get();
        }
    }
    return nullptr;
}

// Tries the name as a file extension, then as an editor identifier, then as a MIME type. The order
// decides when one name fits several of these.
const QuorvelEditorFile *BlockSyntaxColoring::languageEditor(std::string_view name) const
{
    const auto key = trimmedLowercase(name);
    if (key.empty()) {
        return nullptr;
    }
    if (const auto found = m_languageEditors.find(key); found != m_languageEditors.end()) {
        return found->second.get();
    }
    if (const auto *file = editorNamed(key)) {
        return file;
    }
    // Parameters are cut off: "text/html; charset=utf-8" is looked up as "text/html". Without a
    // semicolon the whole key is used. The second trim removes white space that stood before the
    // semicolon.
    const auto mimeType = trimmedLowercase(std::string_view(key).substr(0, key.find(';')));
    if (const auto found = m_mimeEditors.find(mimeType); found != m_mimeEditors.end()) {
        return found->second.get();
    }
    return nullptr;
}

std::optional<std::pair<const QuorvelEditorFile *, const NamedSyntax *>>
BlockSyntaxColoring::requestedSyntax(std::string_view name) const
{
    // A language name stands for the body syntax of its editor. If that editor is found but has no
    // body, the search ends there and the name is not read as "editor.syntax".
    const auto key = trimmedLowercase(name);
    if (const auto *file = languageEditor(key)) {
        if (const auto *body = file->namedSyntax("body")) {
            return std::pair{file, body};
        }
        return std::nullopt;
    }
    // Only the form with exactly one point is accepted: "this.body" is split into the editor
    // "this" and the syntax "body", while "a.b.c" gives nothing.
    const auto point = key.find('.');
    if (point == std::string::npos || key.find('.', point + 1) != std::string::npos) {
        return std::nullopt;
    }
    const auto editorName = std::string_view(key).substr(0, point);
    const auto *file = editorName == "this" ? m_editor.get() : editorNamed(editorName);
    if (!file) {
        return std::nullopt;
    }
    if (const auto *syntax = file->namedSyntax(std::string_view(key).substr(point + 1))) {
        return std::pair{file, syntax};
    }
    return std::nullopt;
}

// Reduces an assignment to a colour, an error background or a syntax named by a real editor
// identifier; nothing means the part gets no colour of its own. `start` is where the block's match
// begins in the scanner's text.
std::optional<SyntaxAssignment> BlockSyntaxColoring::resolve(const SyntaxAssignment &assignment,
                                                             const QuorvelEditorFile &owner,
                                                             const BlockScanner &scanner,
                                                             const BlockScanner::Block &block, int64_t start)
{
    switch (assignment.kind()) {
        case SyntaxAssignment::Kind::Color:
        case SyntaxAssignment::Kind::ErrorBackground:
            return assignment;
        case SyntaxAssignment::Kind::Syntax: {
            const auto &editorName = assignment.editor();
            // Here "this" is the editor that owns the definition being rendered, which in nested
            // text is not the document's editor. The result carries that editor's identifier, as
            // renderNested looks it up in m_editors, where "this" would have lost its meaning.
            const auto *file = editorName == "this" ? &owner : editorNamed(lowercase(editorName));
            if (!file) {
                report("Missing syntax editor: " + editorName);
                return std::nullopt;
            }
            if (file->namedSyntax(assignment.name())) {
                return SyntaxAssignment::syntax(file->editorIdentifier(), assignment.name());
            }
            report("Missing syntax: " + file->editorIdentifier() + "." + assignment.name());
            return std::nullopt;
        }
        case SyntaxAssignment::Kind::CapturedSyntax: {
            // The language is named by the document itself, as in a fenced code block. Part ranges
            // count from the match, so a match at 100 with the part at 3 reads from unit 103.
            const auto range = block.part(assignment.capture());
            if (!range || range->length < 1) {
                return std::nullopt;
            }
            const auto name =
                std::u16string_view(scanner.text())
                    .substr(static_cast<size_t>(start + range->location), static_cast<size_t>(range->length));
            const auto *file = languageEditor(utf8(name));
            // Not reported, unlike a missing syntax above: the name is document text and may be
            // anything, whereas there the definition itself is at fault.
            if (!file || !file->namedSyntax(assignment.name())) {
                return std::nullopt;
            }
            return SyntaxAssignment::syntax(file->editorIdentifier(), assignment.name());
        }
        case SyntaxAssignment::Kind::FirstOf:
            // Members are tried in order and the first that resolves is taken, so a captured
            // language can be followed by a fallback for names that are not known.
            for (const auto &member : assignment.members()) {
                if (auto resolved = resolve(member, owner, scanner, block, start)) {
                    return resolved;
                }
            }
            return std::nullopt;
    }
    return std::nullopt;
}

// Looks for a scanner that already covers `containing` with exactly this syntax object, going down
// through the child scanners kept in the blocks, and returns it with the document position of its
// text. It scans nothing itself. `origin` is where the given scanner's text starts in the
// document.
std::optional<std::pair<BlockScanner *, int64_t>>
BlockSyntaxColoring::cachedScanner(BlockScanner &scanner, int64_t origin, UTF16Range containing,
                                   const BlockSyntax *syntax, int depth)
{
    if (depth >= static_cast<int>(nestingLimit) || containing.location < origin ||
        origin + static_cast<int64_t>(scanner.text().size()) < containing.end()) {
        return std::nullopt;
    }
    if (scanner.syntax().get() == syntax) {
        return std::pair{&scanner, origin};
    }
    // Blocks that end before the range cannot hold it (their matches end before it).
    const auto &blocks = scanner.blocks();
    for (auto cursor = blocks.firstEndingAtOrAfter(containing.location - origin); !cursor.atEnd(); cursor.advance()) {
        auto &block = cursor.block();
        const int64_t matchStart = origin + cursor.matchStart();
        const int64_t matchEnd = matchStart + block.length;
        // Blocks come in text order, so every later one starts after the range as well.
        if (containing.location < matchStart) {
            break;
        }
        if (matchEnd >= containing.end()) {
            for (const auto &[name, child] : block.caches()) {
                // A child scanner's text begins at its part: for a match at 200 and a part at 7
                // the child's origin is 207. Whether the part really covers the range is checked
                // at the start of the nested call.
                const auto range = BlockScanner::partRange(name, block);
                if (!range) {
                    continue;
                }
                if (auto found = cachedScanner(*child, matchStart + range->location, containing, syntax, depth + 1)) {
                    return found;
                }
            }
        }
    }
    return std::nullopt;
}

// MARK: - Rendering

void BlockSyntaxColoring::render(BlockScanner &scanner, const NamedSyntax &definition, const QuorvelEditorFile &owner,
                                 int64_t origin, UTF16Range visible, RenderState &state)
{
    // Identifies one syntax applied to one stretch of text. Meeting the same key again while it is
    // active means a syntax refers to itself without consuming text, which would never end. The
    // same syntax on a shorter stretch is allowed, and nestingLimit bounds how deep that goes.
    const ActiveScan key{scanner.syntax().get(), origin, static_cast<int64_t>(scanner.text().size())};
    if (state.active.contains(key) || state.active.size() >= nestingLimit) {
        report("Cyclic or excessively deep syntax reference: " + owner.editorIdentifier() + "." +
               scanner.syntax()->name());
        return;
    }
    // Filled by renderNested when a scan threw; without this the failing scan would be tried again
    // for each block and each draw.
    if (m_invalidSyntaxes.contains(scanner.syntax().get())) {
        return;
    }
    state.active.insert(key);

    // Removes the key on every way out, exceptions included, so that the set holds just the chain
    // of renders under way and neighbouring parts do not count as nested.
    const ScopeExit leave([&active = state.active, key] { active.erase(key); });

    const int64_t visibleEnd = visible.end();
    // Blocks whose match ends at or before the visible range are skipped anyway: start at the first that ends
    // after its start.
    for (auto cursor = scanner.blocks().firstEndingAtOrAfter(visible.location - origin + 1); !cursor.atEnd();
         cursor.advance()) {
        auto &block = cursor.block();
        const int64_t matchStart = origin + cursor.matchStart();
        const int64_t matchEnd = matchStart + block.length;
        if (matchStart >= visibleEnd) {
            break;
        }
        if (block.length < 1 || visible.location >= matchEnd) {
            continue;
        }
        // The order is also the paint order: runs are appended as parts are visited, those of a
        // nested syntax included, and a later run lies over an earlier one.
        for (const auto &part : partsLongestFirst(block)) {
            if (part.range.length < 1) {
                continue;
            }
            const auto &capture = block.name(part);
            const auto assignment = definition.assignments.find(capture);
            if (assignment == definition.assignments.end()) {
                continue;
            }
            const UTF16Range captureRange{matchStart + part.range.location, part.range.length};
            // Only the visible piece is coloured, but renderNested gets the whole capture, because
            // a nested syntax has to be scanned from the start of its part to reach the right
            // state.
            const auto shown = captureRange.intersection(visible);
            if (shown.length < 1) {
                continue;
            }
            // Subtracting the origin turns the document position back into one in this scanner's
            // text, which resolve needs to read a captured language name.
            const auto resolved = resolve(assignment->second, owner, scanner, block, matchStart - origin);
            if (!resolved) {
                continue;
            }
            switch (resolved->kind()) {
                case SyntaxAssignment::Kind::Color:
                    state.runs.push_back({shown, resolved->colorValue(), false});
                    break;
                case SyntaxAssignment::Kind::ErrorBackground:
                    state.runs.push_back({shown, errorBackground(), true});
                    break;
                case SyntaxAssignment::Kind::Syntax:
                    renderNested(scanner, cursor.index(), cursor.matchStart(), capture, captureRange, *resolved,
                                 visible, state);
                    break;
                // resolve never returns the captured or first-of kinds, so nothing is left to
                // handle.
                default:
                    break;
            }
        }
    }
}

// Scans one captured part with another syntax, or takes up an earlier scan of it, and renders the
// result in place. `matchStart` counts in the host's text, `captureRange` in the document.
void BlockSyntaxColoring::renderNested(BlockScanner &host, size_t blockIndex, int64_t matchStart,
                                       const std::string &capture, UTF16Range captureRange,
                                       const SyntaxAssignment &resolved, UTF16Range visible, RenderState &state)
{
    const auto found = m_editors.find(resolved.editor());
    if (found == m_editors.end()) {
        return;
    }
    const auto &file = *found->second;
    const auto *named = file.namedSyntax(resolved.name());
    if (!named || !named->syntax) {
        return;
    }
    const auto &syntax = named->syntax;
    const ActiveScan key{syntax.get(), captureRange.location, captureRange.length};
    // The test render makes as well, made here first so that a cyclic reference is stopped before
    // its text is scanned.
    if (state.active.contains(key) || state.active.size() >= nestingLimit) {
        report("Cyclic or excessively deep syntax reference: " + file.editorIdentifier() + "." + syntax->name());
        return;
    }
    if (m_invalidSyntaxes.contains(syntax.get())) {
        return;
    }
    const auto &block = host.blocks()[blockIndex];
    const auto cached = block.caches().find(capture);
    // Determined before scanPart is called, so that the counters in the events cover new scans
    // only.
    const bool reuse = cached != block.caches().end() && cached->second->syntax() == syntax;
    const double started = UptimeClock::now();
    std::shared_ptr<BlockScanner> nested;
    try {
        nested = host.scanPart(capture, static_cast<int64_t>(blockIndex), syntax, matchStart);
    } catch (const std::exception &error) {
        // Bars this syntax from later renders. The rest of the document keeps its colours, as only
        // this part is skipped.
        m_invalidSyntaxes.insert(syntax.get());
        report("Invalid parser " + file.editorIdentifier() + "." + syntax->name() + ": " + describe(error));
        return;
    }
    if (!nested) {
        return;
    }
    if (!reuse) {
        ++state.childScans;
        state.childMilliseconds += (UptimeClock::now() - started) * 1000;
    }
    // Passes the nested definition's own editor as owner, so "this" inside it refers to that
    // editor. The local shared_ptr keeps the child scanner alive during the call.
    render(*nested, *named, file, captureRange.location, visible, state);
}

// Returns runs in document coordinates and in paint order. They may overlap, with later ones lying
// on top; flatten is applied only in colorSyntax.
std::vector<BlockSyntaxColoring::ColorRun> BlockSyntaxColoring::colorRuns(UTF16Range range)
{
    const auto *body = m_editor->namedSyntax("Body");
    if (m_scanner && !isScanComplete()) {
        // Text past the scanned prefix has no colours yet.
        range.length = std::clamp<int64_t>(scannedLength() - range.location, 0, range.length);
    }
    if (!m_scanner || !body || range.length <= 0) {
        return {};
    }
    const double started = UptimeClock::now();
    RenderState state;
    render(*m_scanner, *body, *m_editor, 0, range, state);
    if (m_didLogEvent) {
        m_didLogEvent("syntaxVisibleScan", {{"editor", m_editor->editorIdentifier()},
                                            {"location", std::to_string(range.location)},
                                            {"length", std::to_string(range.length)},
                                            {"runs", std::to_string(state.runs.size())},
                                            {"newChildScans", std::to_string(state.childScans)},
                                            {"childMilliseconds", Log::milliseconds(state.childMilliseconds / 1000)},
                                            {"milliseconds", Log::milliseconds(UptimeClock::now() - started)}});
    }
    // A member of a local object is not moved on return by itself; without the move the runs would
    // be copied.
    return std::move(state.runs);
}

// Colours text with a syntax asked for by name. A range within the current document can reuse a
// scanner that already covers it; otherwise the requested piece is scanned by itself. Either way
// the runs are flattened and count from the start of the requested range.
std::vector<BlockSyntaxColoring::ColorRun>
BlockSyntaxColoring::colorSyntax(std::u16string_view text, std::optional<UTF16Range> range, std::string_view syntax)
{
    const double started = UptimeClock::now();
    const auto length = static_cast<int64_t>(text.size());
    const UTF16Range requested = range.value_or(UTF16Range{0, length});
    if (requested.location < 0 || requested.length < 0 || requested.location > length ||
        length - requested.location < requested.length) {
        return {};
    }
    const auto found = requestedSyntax(syntax);
    if (!found || requested.length == 0) {
        return {};
    }
    const auto &[file, named] = *found;
    RenderState state;
    std::string cache = range ? "miss" : "string";
    std::vector<ColorRun> result;
    bool done = false;
    // holdsText returns true only while there is a scanner, so it can be dereferenced below.
    if (range && holdsText(text)) {
        if (const auto cached = cachedScanner(*m_scanner, 0, requested, named->syntax.get())) {
            cache = "hit";
            render(*cached->first, *named, *file, cached->second, requested, state);
            // The runs are in document coordinates here, so the range's start is subtracted. The
            // other branch scans only the piece, whose positions begin at 0 already.
            result = flatten(state.runs, requested.location);
            done = true;
        }
    }
    if (!done) {
        // A temporary scanner that sees nothing of the text around the piece, so a piece that
        // starts within a longer structure is read as if it began a text. If the scan throws, the
        // result stays empty.
        BlockScanner fresh(named->syntax);
        try {
            fresh.patchText(
                {0, 0}, text.substr(static_cast<size_t>(requested.location), static_cast<size_t>(requested.length)));
            render(fresh, *named, *file, 0, {0, requested.length}, state);
            result = flatten(state.runs, 0);
        } catch (const std::exception &error) {
            report("Invalid requested syntax " + std::string(syntax) + ": " + describe(error));
        }
    }
    if (m_didLogEvent) {
        m_didLogEvent("syntaxBridgeScan", {{"syntax", std::string(syntax)},
                                           {"cache", cache},
                                           {"length", std::to_string(requested.length)},
                                           {"runs", std::to_string(result.size())},
                                           {"newChildScans", std::to_string(state.childScans)},
                                           {"milliseconds", Log::milliseconds(UptimeClock::now() - started)}});
    }
    return result;
}

// MARK: - Flattening

std::vector<BlockSyntaxColoring::ColorRun> BlockSyntaxColoring::flatten(const std::vector<ColorRun> &runs,
                                                                        int64_t origin)
{
    // Text colours and backgrounds are flattened apart, since both can apply to the same text and
    // neither may hide the other.
    std::vector<ColorRun> foreground;
    std::vector<ColorRun> background;
    for (const auto &run : runs) {
        (run.isBackground ? background : foreground).push_back(run);
    }
    auto result = flattenChannel(foreground, origin);
    auto back = flattenChannel(background, origin);
    result.insert(result.end(), back.begin(), back.end());
    // Joins both lists in order of position; where a text colour and a background start together,
    // the text colour comes first.
    std::stable_sort(result.begin(), result.end(), [](const ColorRun &a, const ColorRun &b) {
        if (a.range.location != b.range.location) {
            return a.range.location < b.range.location;
        }
        return !a.isBackground && b.isBackground;
    });
    return result;
}

// Turns overlapping runs into separate ones by sweeping over their ends. Between two neighbouring
// positions the covering run with the highest index wins. Red over 0 to 10 and then blue over 3 to
// 5 become red 0 to 3, blue 3 to 5 and red 5 to 10.
std::vector<BlockSyntaxColoring::ColorRun> BlockSyntaxColoring::flattenChannel(const std::vector<ColorRun> &runs,
                                                                               int64_t origin)
{
    struct Event
    {
        int64_t position;
        size_t run;
        bool starts;
    };

    std::vector<Event> events;
    events.reserve(runs.size() * 2);
    for (size_t i = 0; i < runs.size(); ++i) {
        events.push_back({runs[i].range.location, i, true});
        events.push_back({runs[i].range.end(), i, false});
    }
    // Must be stable: an empty run has its start and end at the same position, and the start was
    // added first. In the other order it would be removed before it was inserted and would then
    // cover all that follows.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event &a, const Event &b) { return a.position < b.position; });
    std::vector<ColorRun> result;
    // Indexes of the runs open at the current position. The set is ordered, so its last element is
    // the run painted last.
    std::set<size_t> covering;
    size_t i = 0;
    while (i < events.size()) {
        const int64_t position = events[i].position;
        // Takes all events of one position together, so a run that ends where another begins
        // leaves no empty piece between them.
        for (; i < events.size() && events[i].position == position; ++i) {
            if (events[i].starts) {
                covering.insert(events[i].run);
            } else {
                covering.erase(events[i].run);
            }
        }
        // Nothing is emitted in a gap between runs, nor after the last event, where there is no
        // next position to reach to.
        if (i >= events.size() || covering.empty()) {
            continue;
        }
        const int64_t next = events[i].position;
        const auto &top = runs[*covering.rbegin()];
        // Extends the previous piece when it touches this one and has the same colour, so a run
        // covered by another of equal colour is not broken into three.
        if (!result.empty() && result.back().range.end() == position - origin && result.back().color == top.color) {
            result.back().range.length += next - position;
        } else {
            result.push_back({{position - origin, next - position}, top.color, top.isBackground});
        }
    }
    return result;
}

} // namespace quorvel
