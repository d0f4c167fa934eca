#include "Syntax/BlockScanner.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include <unicode/unistr.h>

#include "Platform/Error.h"
#include "Platform/UTF16.h"
#include "Platform/UptimeClock.h"

namespace quorvel {

static_assert(sizeof(BlockScannerFrame) == 24, "a frame should stay small: a long text holds hundreds of thousands");

namespace {

// How far back a patch looks for the start of the edited line.
constexpr int64_t lineLookBehind = 1024;

// Matches without parts are kept in no block of their own (most texts have a great many), only in the plain text
// of the next block, which holds them within one line and within this many units: a patch in a long stretch of
// them still lines up with the old blocks at the next line, and within a long line after about this much.
constexpr int64_t foldedPlainLimit = 1024;

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029';
}

// From this length on, a first scan reserves a frame for every so many characters.
constexpr int64_t largeTextLength = int64_t{1} << 20;
constexpr int64_t charactersPerFrameReserved = 16;

int64_t editedLineStart(std::u16string_view text, int64_t location)
{
    const int64_t limit = std::max<int64_t>(0, location - lineLookBehind);
    for (int64_t i = location; i > limit; --i) {
        if (isLineBreak(text[static_cast<size_t>(i - 1)])) {
            return i;
        }
    }
    return limit;
}

Error scannerError(int code, std::string description)
{
    return Error(std::string(BlockScanner::errorDomain), code, std::move(description));
}

} // namespace

// MARK: - Scanner

BlockScanner::BlockScanner(std::shared_ptr<const BlockSyntax> syntax, int64_t maximumFrameDepth, double regexTimeLimit,
                           double scanTimeLimit)
    : m_syntax(std::move(syntax))
    , m_maximumFrameDepth(maximumFrameDepth)
    , m_regexTimeLimit(regexTimeLimit)
    , m_scanTimeLimit(scanTimeLimit)
{}

BlockScanner::~BlockScanner() = default;

int64_t BlockScanner::blockStart(size_t index) const
{
    return m_blocks.cursorAt(index).matchStart();
}

std::optional<UTF16Range> BlockScanner::partRange(std::string_view name, const Block &block)
{
    if (name == "whole" && block.length > 0) {
        return UTF16Range{0, block.length};
    }
    return block.part(name);
}

namespace {

// For each capture name of a syntax, its group number in the compiled pattern; -1 for a name that repeats an
// earlier one (it stands for the same capture) or that the pattern lacks.
std::vector<int32_t> groupNumbers(const BlockSyntax &syntax)
{
    const auto &names = syntax.captureNames();
    std::vector<int32_t> groups(names.size(), -1);
    for (size_t i = 0; i < names.size(); ++i) {
        if (std::find(names.begin(), names.begin() + static_cast<ptrdiff_t>(i), names[i]) !=
            names.begin() + static_cast<ptrdiff_t>(i)) {
            continue;
        }
        UErrorCode status = U_ZERO_ERROR;
        const auto group = syntax.pattern().groupNumberFromName(
            icu::UnicodeString::fromUTF8(icu::StringPiece(names[i].data(), static_cast<int32_t>(names[i].size()))),
            status);
        if (U_SUCCESS(status)) {
            groups[i] = group;
        }
    }
    return groups;
}

// For each group number of a syntax's pattern, the index of the capture name that stands for it; -1 for a group
// that no name stands for.
std::vector<int32_t> capturesByGroup(const BlockSyntax &syntax)
{
    const auto groups = groupNumbers(syntax);
    std::vector<int32_t> captures;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i] >= 0) {
            const auto group = static_cast<size_t>(groups[i]);
            captures.resize(std::max(captures.size(), group + 1), -1);
            captures[group] = static_cast<int32_t>(i);
        }
    }
    return captures;
}

// The parts of a block for `match`, gathered in `parts` (kept by the caller, so that scanning allocates nothing per
// block for them). Only the groups the match holds are looked at: a search keeps those of the alternative that
// matched, a few of the many of a whole definition.
void gatherParts(const BlockSyntax::Match &match, const std::vector<int32_t> &captures,
                 std::vector<BlockScannerBlock::Part> &parts)
{
    const auto whole = match.range();
    parts.clear();
    const size_t first = match.firstHeldGroup();
    const size_t last = std::min(first + match.heldGroupCount(), captures.size());
    for (size_t group = first; group < last; ++group) {
        if (captures[group] < 0) {
            continue;
        }
        if (const auto range = match.range(group)) {
            const auto capture = static_cast<uint32_t>(captures[group]);
            // Parts go in capture-name order, which a definition may give in another order than its groups.
            auto at = parts.end();
            while (at != parts.begin() && std::prev(at)->capture > capture) {
                --at;
            }
            parts.insert(at, {capture,
                              {static_cast<int64_t>(range->location) - static_cast<int64_t>(whole.location),
                               static_cast<int64_t>(range->length)}});
        }
    }
}

} // namespace

BlockScanner::Block BlockScanner::block(const BlockSyntax::Match &match,
                                        const std::shared_ptr<const BlockSyntax> &syntax, int64_t prefix)
{
    std::vector<Block::Part> parts;
    gatherParts(match, capturesByGroup(*syntax), parts);
    return Block(prefix, static_cast<int64_t>(match.range().length), parts,
                 internedCaptureNames(syntax->captureNames()));
}

std::shared_ptr<BlockScanner> BlockScanner::scanPart(std::string_view part, int64_t blockIndex,
                                                     const std::shared_ptr<const BlockSyntax> &syntax,
                                                     std::optional<int64_t> matchStart)
{
    if (blockIndex < 0 || static_cast<size_t>(blockIndex) >= m_blocks.size()) {
        return nullptr;
    }
    auto &block = m_blocks[static_cast<size_t>(blockIndex)];
    const auto range = partRange(part, block);
    if (!range) {
        return nullptr;
    }
    if (const auto cached = block.caches().find(part);
        cached != block.caches().end() && cached->second->syntax() == syntax) {
        return cached->second;
    }
    auto child = std::make_shared<BlockScanner>(syntax, m_maximumFrameDepth, m_regexTimeLimit, m_scanTimeLimit);
    const int64_t start = matchStart ? *matchStart : blockStart(static_cast<size_t>(blockIndex));
    child->patchText({0, 0}, std::u16string_view(text()).substr(static_cast<size_t>(start + range->location),
                                                                static_cast<size_t>(range->length)));
    block.editCaches().insert_or_assign(std::string(part), child);
    return child;
}

void BlockScanner::transferCaches(const Block &from, int64_t oldStart, Block &to, int64_t newStart, UTF16Range edit,
                                  std::u16string_view replacement, int64_t delta)
{
    to.setCaches({});
    for (const auto &[name, child] : from.caches()) {
        const auto oldPart = partRange(name, from);
        const auto newPart = partRange(name, to);
        if (!oldPart || !newPart) {
            continue;
        }
        const int64_t a = oldStart + oldPart->location;
        const int64_t b = newStart + newPart->location;
        if (edit.location >= a && a + oldPart->length >= edit.end() && a == b &&
            oldPart->length + delta == newPart->length) {
            child->patchText({edit.location - a, edit.length}, replacement);
            to.editCaches().insert_or_assign(name, child);
        } else if (edit.location >= a + oldPart->length && a == b && oldPart->length == newPart->length) {
            to.editCaches().insert_or_assign(name, child);
        } else if (a >= edit.end() && b == a + delta && newPart->length == oldPart->length) {
            to.editCaches().insert_or_assign(name, child);
        }
    }
}

// MARK: - Patch

class BlockScanner::Patch
{
public:
    explicit Patch(BlockScanner &scanner)
        : m_scanner(scanner)
        , m_syntax(scanner.m_syntax)
    {}

    // `rescan` scans the range again even though the replacement equals it (a retry of failed regions).
    IndexRange run(UTF16Range range, std::u16string_view replacement, bool rescan = false);

private:
    struct PendingMatch
    {
        std::shared_ptr<const BlockSyntax> syntax; // keeps an evicted bound syntax (and its address) alive
        std::optional<BlockSyntax::Match> match;
    };

    // What a block of a pattern's matches needs, kept while the patch runs (the entry holds the pattern alive, so
    // its address cannot be reused by another pattern).
    struct Producer
    {
        std::shared_ptr<const BlockSyntax> syntax;
        std::vector<int32_t> captures; // by group number: the capture it stands for, or -1
        CaptureNamesKey names;
        std::vector<bool> mayOpenFrame;                   // by capture: whether some frame pattern begins with it
        std::vector<std::vector<uint32_t>> beginCaptures; // by frame pattern: the captures it begins with
    };

    const Producer &producerOf(const std::shared_ptr<const BlockSyntax> &syntax)
    {
        // Runs of blocks often come from one expression.
        if (syntax.get() == m_lastProducerSyntax) {
            return *m_lastProducer;
        }
        auto found = m_producers.find(syntax.get());
        if (found == m_producers.end()) {
            const auto &names = syntax->captureNames();
            std::vector<bool> mayOpenFrame(names.size(), false);
            std::vector<std::vector<uint32_t>> beginCaptures;
            for (const auto &pattern : m_syntax->framePatterns()) {
                auto &indices = beginCaptures.emplace_back();
                for (const auto &capture : pattern.beginCaptures) {
                    for (size_t i = 0; i < names.size(); ++i) {
                        if (names[i] == capture) {
                            mayOpenFrame[i] = true;
                            indices.push_back(static_cast<uint32_t>(i));
                        }
                    }
                }
            }
            found = m_producers
                        .emplace(syntax.get(), Producer{syntax, capturesByGroup(*syntax),
                                                        captureNamesKey(internedCaptureNames(names)),
                                                        std::move(mayOpenFrame), std::move(beginCaptures)})
                        .first;
        }
        m_lastProducerSyntax = syntax.get();
        m_lastProducer = &found->second;
        return found->second;
    }

    // `syntax` (with frame references) bound to the texts `frame` captured. Each step inside a structure binds the
    // same expressions to the same texts: the last few are kept, which saves expanding and looking them up again.
    const std::shared_ptr<const BlockSyntax> &boundTo(const std::shared_ptr<const BlockSyntax> &syntax,
                                                      const Frame &frame)
    {
        // Frames opened by the same kind of match mostly share their captures: the texts are compared only when
        // no entry shares them.
        for (const auto &entry : m_bound) {
            if (entry.syntax == syntax.get() && entry.captures == frame.captures) {
                return entry.bound;
            }
        }
        for (const auto &entry : m_bound) {
            if (entry.syntax == syntax.get() && entry.texts() == frame.capturedTexts()) {
                return entry.bound;
            }
        }
        auto bound = syntax->bound(frame.capturedTexts());
        auto &entry = m_bound[m_nextBound++ % m_bound.size()];
        entry = BoundExpression{syntax.get(), frame.captures, std::move(bound)};
        return entry.bound;
    }

    // The earliest match of a step so far, read where it is kept (in the memo, or in m_ownedBest when the memo
    // could not keep it).
    struct Candidate
    {
        const std::shared_ptr<const BlockSyntax> *syntax = nullptr;
        const BlockSyntax::Match *match = nullptr;
        bool pops = false;
    };

    const Frame &newFrame(int64_t index) const
    {
        return index < m_keptFrameCount ? m_scanner.m_frames[static_cast<size_t>(index)]
                                        : m_newFrames[static_cast<size_t>(index - m_keptFrameCount)];
    }

    int64_t frameCount() const { return m_keptFrameCount + static_cast<int64_t>(m_newFrames.size()); }

    // The steps of a patch, in order.
    void prepareSearches();
    void checkEdit(UTF16Range range, std::u16string_view replacement) const;
    void recordNoChange(UTF16Range range);
    void findRestart(UTF16Range range);
    void scanUntilLinedUp(int64_t newLength);
    void handOnChildScanners(UTF16Range range, std::u16string_view replacement);
    void spliceFrames();
    IndexRange spliceBlocks();

    // The first match of `syntax` at or after the position; the reference is good until the next call. A search
    // that fails (ICU error, the expression's time limit) is tried again within the rest of the line; when that
    // fails as well, the line is the failed region (`m_failedEnd`) and no match is returned.
    const std::optional<BlockSyntax::Match> &find(const std::shared_ptr<const BlockSyntax> &syntax);
    std::optional<BlockSyntax::Match> confinedMatch(const BlockSyntax &syntax);
    // Whether a match without parts at `location` joins the plain text of the block being made.
    bool folds(int64_t location, int64_t end);
    void consider(const std::shared_ptr<const BlockSyntax> &syntax, bool pops);
    void openFrame(const Block &block, int64_t matchLocation, const Producer &producer);
    bool resynchronise(Block &block, int64_t matchLocation);
    std::optional<std::map<int64_t, int64_t>> matchingStack(std::optional<int32_t> oldIndex) const;
    std::optional<int64_t> rebased(std::optional<int64_t> index) const;
    std::set<std::string, std::less<>> referencedCaptures() const;

    BlockScanner &m_scanner;
    std::shared_ptr<const BlockSyntax> m_syntax;
    std::set<std::string, std::less<>> m_referencedCaptures;
    double m_deadline = 0;
    double m_stepStarted = 0; // the clock at the start of the current scan step
    int64_t m_oldEditEnd = 0;
    int64_t m_newEditEnd = 0;
    int64_t m_delta = 0;
    size_t m_restartIndex = 0;
    int64_t m_scanStart = 0;
    int64_t m_keptFrameCount = 0;
    int64_t m_oldFrameEnd = 0;
    Frames m_newFrames;
    std::optional<int32_t> m_stackTop;
    int64_t m_position = 0;
    int64_t m_blockStart = 0;        // where the plain text of the next block starts
    int64_t m_lineBreakSearched = 0; // how far that plain text was searched for a line break (none found)
    std::optional<Candidate> m_best;
    std::pair<std::shared_ptr<const BlockSyntax>, std::optional<BlockSyntax::Match>> m_ownedBest;
    const std::shared_ptr<const BlockSyntax> *m_foundSyntax = nullptr; // the memo's syntax of the last find
    std::unordered_map<const BlockSyntax *, PendingMatch> m_memo;
    std::optional<BlockSyntax::Match> m_unremembered; // a result the full memo could not keep
    std::unordered_map<const BlockSyntax *, Producer> m_producers;
    const BlockSyntax *m_lastProducerSyntax = nullptr;
    const Producer *m_lastProducer = nullptr;
    std::vector<Block::Part> m_parts; // the parts of the block being made
    BlockList::Run m_newBlocks;
    BlockList::Cursor m_oldCursor;
    size_t m_resynchronisedIndex = 0;
    std::map<int64_t, int64_t> m_frameMapping;
    int64_t m_failedEnd = 0; // end of the failed region at the position, when past it

    struct BoundExpression
    {
        const BlockSyntax *syntax = nullptr; // the expression with frame references
        SharedFrameCaptures captures;
        std::shared_ptr<const BlockSyntax> bound;

        const BlockSyntax::FrameCaptures &texts() const
        {
            static const BlockSyntax::FrameCaptures none;
            return captures ? *captures : none;
        }
    };

    std::array<BoundExpression, 8> m_bound;
    size_t m_nextBound = 0;

    // The captures of a new frame: those below it with the texts it captures itself (by referenced capture, none
    // for a capture the block lacks). The last few made are kept and given again for the same captures below and
    // the same texts, so that frames of matches alike (elements of one name, say) share them.
    SharedFrameCaptures capturesMadeOf(const SharedFrameCaptures &below,
                                       const std::vector<std::optional<std::u16string_view>> &texts);

    struct MadeCaptures
    {
        SharedFrameCaptures below;
        std::vector<std::optional<std::u16string>> texts;
        SharedFrameCaptures made;
    };

    std::array<MadeCaptures, 8> m_madeCaptures;
    size_t m_nextMadeCaptures = 0;
    std::vector<std::optional<std::u16string_view>> m_frameTexts; // the texts of the frame being opened
};

SharedFrameCaptures BlockScanner::Patch::capturesMadeOf(const SharedFrameCaptures &below,
                                                        const std::vector<std::optional<std::u16string_view>> &texts)
{
    const auto sameTexts = [&texts](const MadeCaptures &entry) {
        return std::equal(texts.begin(), texts.end(), entry.texts.begin(), entry.texts.end(),
                          [](const auto &text, const auto &kept) {
                              return text.has_value() == kept.has_value() && (!text || *text == *kept);
                          });
    };
    for (const auto &entry : m_madeCaptures) {
        if (entry.made && entry.below == below && sameTexts(entry)) {
            return entry.made;
        }
    }
    BlockSyntax::FrameCaptures captures = below ? *below : BlockSyntax::FrameCaptures{};
    auto name = m_referencedCaptures.begin();
    for (const auto &text : texts) {
        if (text) {
            captures.insert_or_assign(*name, std::u16string(*text));
        }
        ++name;
    }
    auto &entry = m_madeCaptures[m_nextMadeCaptures++ % m_madeCaptures.size()];
    entry.below = below;
    entry.texts.assign(texts.begin(), texts.end());
    entry.made = SharedFrameCaptures(std::move(captures));
    return entry.made;
}

std::set<std::string, std::less<>> BlockScanner::Patch::referencedCaptures() const
{
    std::set<std::string, std::less<>> names;
    for (const auto &pattern : m_syntax->framePatterns()) {
        for (const auto *list : {&pattern.continuation, &pattern.end}) {
            for (const auto &syntax : *list) {
                for (const auto &reference : syntax->frameReferences()) {
                    names.insert(reference.capture);
                }
            }
        }
    }
    return names;
}

const std::optional<BlockSyntax::Match> &BlockScanner::Patch::find(const std::shared_ptr<const BlockSyntax> &syntax)
{
    auto remembered = m_memo.find(syntax.get());
    m_foundSyntax = nullptr;
    if (remembered != m_memo.end()) {
        const auto &match = remembered->second.match;
        if (!match || static_cast<int64_t>(match->range().location) >= m_position) {
            m_foundSyntax = &remembered->second.syntax;
            return match; // no match from an earlier position means none now
        }
    }
    const auto &text = m_scanner.text();
    const double deadline = std::min(m_deadline, m_stepStarted + m_scanner.m_regexTimeLimit);
    std::optional<BlockSyntax::Match> match;
    try {
        match = syntax->firstMatch(
            text, {static_cast<size_t>(m_position), text.size() - static_cast<size_t>(m_position)}, deadline);
    } catch (const Error &error) {
        if (error.domain() != BlockSyntax::errorDomain || error.code() != BlockSyntax::matchingErrorCode ||
            UptimeClock::coarseNow() >= m_deadline) {
            throw;
        }
        // A result of a search bounded to the line says nothing about later positions: not remembered.
        if (remembered != m_memo.end()) {
            m_memo.erase(remembered);
        }
        m_scanner.m_lastFailure = error.description();
        m_unremembered = confinedMatch(*syntax);
        return m_unremembered;
    }
    if (remembered != m_memo.end()) {
        remembered->second.match = std::move(match);
        m_foundSyntax = &remembered->second.syntax;
        return remembered->second.match;
    }
    if (m_memo.size() < memoLimit) {
        auto &entry = m_memo.emplace(syntax.get(), PendingMatch{syntax, std::move(match)}).first->second;
        m_foundSyntax = &entry.syntax;
        return entry.match;
    }
    m_unremembered = std::move(match);
    return m_unremembered;
}

std::optional<BlockSyntax::Match> BlockScanner::Patch::confinedMatch(const BlockSyntax &syntax)
{
    const auto &text = m_scanner.text();
    const auto size = static_cast<int64_t>(text.size());
    // The rest of the line (the next line when the position is at a line end), bounded.
    int64_t end = std::min(size, m_position + confinedSearchLength);
    for (int64_t i = m_position + 1; i < end; ++i) {
        if (isLineBreak(text[static_cast<size_t>(i)])) {
            end = i + 1;
            break;
        }
    }
    if (end < size && splitsSurrogatePair(text, end)) {
        ++end;
    }
    try {
        const double deadline = std::min(m_deadline, UptimeClock::coarseNow() + m_scanner.m_regexTimeLimit);
        return syntax.firstMatch(text, {static_cast<size_t>(m_position), static_cast<size_t>(end - m_position)},
                                 deadline);
    } catch (const Error &error) {
        if (error.domain() != BlockSyntax::errorDomain || error.code() != BlockSyntax::matchingErrorCode ||
            UptimeClock::coarseNow() >= m_deadline) {
            throw;
        }
    }
    m_failedEnd = std::max(m_failedEnd, end);
    return std::nullopt;
}

bool BlockScanner::Patch::folds(int64_t location, int64_t end)
{
    if (end - m_blockStart > foldedPlainLimit) {
        return false;
    }
    const auto &text = m_scanner.text();
    for (; m_lineBreakSearched < location; ++m_lineBreakSearched) {
        if (isLineBreak(text[static_cast<size_t>(m_lineBreakSearched)])) {
            return false;
        }
    }
    return true;
}

void BlockScanner::Patch::consider(const std::shared_ptr<const BlockSyntax> &syntax, bool pops)
{
    if (m_best && static_cast<int64_t>(m_best->match->range().location) == m_position) {
        return; // nothing can start earlier
    }
    const auto &match = find(syntax);
    if (!match || (m_best && match->range().location >= m_best->match->range().location)) {
        return;
    }
    if (m_foundSyntax) {
        m_best = Candidate{m_foundSyntax, &*match, pops};
        return;
    }
    m_ownedBest = {syntax, std::move(m_unremembered)};
    m_best = Candidate{&m_ownedBest.first, &*m_ownedBest.second, pops};
}

void BlockScanner::Patch::openFrame(const Block &block, int64_t matchLocation, const Producer &producer)
{
    // Most matches hold no capture that begins a structure.
    const auto parts = block.parts();
    if (std::none_of(parts.begin(), parts.end(),
                     [&producer](const Block::Part &part) { return producer.mayOpenFrame[part.capture]; })) {
        return;
    }
    const auto &patterns = m_syntax->framePatterns();
    const Frame *top = m_stackTop ? &newFrame(*m_stackTop) : nullptr;
    const std::string *topName = top ? &patterns[static_cast<size_t>(top->patternIndex)].name : nullptr;
    std::optional<size_t> chosen;
    for (size_t i = 0; i < patterns.size() && !chosen; ++i) {
        const auto &pattern = patterns[i];
        const auto &begins = producer.beginCaptures[i];
        if (begins.empty() || std::none_of(parts.begin(), parts.end(), [&begins](const Block::Part &part) {
                return std::find(begins.begin(), begins.end(), part.capture) != begins.end();
            })) {
            continue;
        }
        const bool allowed =
            pattern.within.empty() ||
            (topName && std::find(pattern.within.begin(), pattern.within.end(), *topName) != pattern.within.end());
        if (allowed) {
            chosen = i;
        }
    }
    if (!chosen) {
        return;
    }
    const int64_t depth = top ? top->depth + 1 : 1;
    if (depth > m_scanner.m_maximumFrameDepth) {
        throw scannerError(3, "Syntax frame nesting exceeds the limit of " +
                                  std::to_string(m_scanner.m_maximumFrameDepth) + " in " + m_syntax->name() + ".");
    }
    // The frame inherits the texts captured below it, and shares them unless it captures texts of its own.
    SharedFrameCaptures captures = top ? top->captures : SharedFrameCaptures();
    m_frameTexts.clear();
    bool capturesOwn = false;
    for (const auto &name : m_referencedCaptures) {
        const auto part = block.part(name);
        if (!part) {
            m_frameTexts.emplace_back();
            continue;
        }
        if (part->length > maximumFrameCaptureLength) {
            throw scannerError(5, "Frame capture " + name + " is too large.");
        }
        m_frameTexts.emplace_back(
            std::u16string_view(m_scanner.text())
                .substr(static_cast<size_t>(matchLocation + part->location), static_cast<size_t>(part->length)));
        capturesOwn = true;
    }
    if (capturesOwn) {
        captures = capturesMadeOf(captures, m_frameTexts);
    }
    m_newFrames.push_back(Frame{static_cast<int32_t>(*chosen), m_stackTop, depth, std::move(captures)});
    m_stackTop = frameCount() - 1;
}

std::optional<std::map<int64_t, int64_t>> BlockScanner::Patch::matchingStack(std::optional<int32_t> oldIndex) const
{
    std::map<int64_t, int64_t> mapping;
    std::optional<int32_t> newIndex = m_stackTop;
    while (oldIndex) {
        if (!newIndex) {
            return std::nullopt;
        }
        if (*oldIndex == *newIndex && *oldIndex < m_keptFrameCount) {
            return mapping;
        }
        const Frame &oldFrame = m_scanner.m_frames[static_cast<size_t>(*oldIndex)];
        const Frame &frame = newFrame(*newIndex);
        if (oldFrame.patternIndex != frame.patternIndex || oldFrame.depth != frame.depth ||
            oldFrame.capturedTexts() != frame.capturedTexts()) {
            return std::nullopt;
        }
        mapping[*oldIndex] = *newIndex;
        oldIndex = oldFrame.parentIndex;
        newIndex = frame.parentIndex;
    }
    if (newIndex) {
        return std::nullopt;
    }
    return mapping;
}

bool BlockScanner::Patch::resynchronise(Block &block, int64_t matchLocation)
{
    while (!m_oldCursor.atEnd()) {
        const auto &old = m_oldCursor.block();
        const int64_t oldMatchStart = m_oldCursor.matchStart();
        if (old.length > 0 && oldMatchStart >= m_oldEditEnd && oldMatchStart + m_delta >= matchLocation) {
            break;
        }
        m_oldCursor.advance();
    }
    if (m_oldCursor.atEnd()) {
        return false;
    }
    const auto &old = m_oldCursor.block();
    if (m_oldCursor.matchStart() + m_delta != matchLocation || !old.sameMatch(block)) {
        return false;
    }
    auto mapping = matchingStack(old.stackAfterIndex());
    if (!mapping) {
        return false;
    }
    block.setCaches(old.caches());
    m_frameMapping = std::move(*mapping);
    m_resynchronisedIndex = m_oldCursor.index() + 1;
    return true;
}

std::optional<int64_t> BlockScanner::Patch::rebased(std::optional<int64_t> index) const
{
    if (!index) {
        return index;
    }
    if (const auto mapped = m_frameMapping.find(*index); mapped != m_frameMapping.end()) {
        return mapped->second;
    }
    if (*index < m_keptFrameCount) {
        return index;
    }
    if (*index < m_oldFrameEnd) {
        throw scannerError(4, "A retained block references a replaced, unsynchronized syntax frame.");
    }
    const int64_t shift = static_cast<int64_t>(m_newFrames.size()) - (m_oldFrameEnd - m_keptFrameCount);
    return *index + shift;
}

void BlockScanner::Patch::prepareSearches()
{
    if (!m_syntax->frameReferences().empty()) {
        throw scannerError(5, "Frame references are only allowed in continuation/end rules.");
    }
    // The first search of an expression works out how to search it; that must not count against any deadline.
    m_syntax->prepareSearches();
    m_deadline = UptimeClock::coarseNow() + m_scanner.m_scanTimeLimit;
    m_referencedCaptures = referencedCaptures();
}

void BlockScanner::Patch::checkEdit(UTF16Range range, std::u16string_view replacement) const
{
    // A shared text holds the edit already: its length before the edit is the one last scanned, and the edit's ends
    // are checked in the new text.
    const bool shared = m_scanner.m_sharedText != nullptr;
    const auto &text = m_scanner.text();
    const auto insertedEnd = range.location + static_cast<int64_t>(replacement.size());
    const auto oldLength = shared ? m_scanner.m_sharedLength : static_cast<int64_t>(text.size());
    if (range.location < 0 || range.length < 0 || range.location > oldLength ||
        oldLength - range.location < range.length ||
        (shared &&
         oldLength - range.length + static_cast<int64_t>(replacement.size()) != static_cast<int64_t>(text.size())) ||
        splitsSurrogatePair(text, range.location) || splitsSurrogatePair(text, shared ? insertedEnd : range.end())) {
        throw scannerError(1, "The edit range must be valid in the old text and must not split a Unicode scalar.");
    }
    if (oldLength - range.length + static_cast<int64_t>(replacement.size()) > std::numeric_limits<int32_t>::max()) {
        throw scannerError(1, "The text is too long to scan.");
    }
}

void BlockScanner::Patch::recordNoChange(UTF16Range range)
{
    m_scanner.m_lastRepairRange = {};
    m_scanner.m_lastRepairTextRange = {range.location, 0};
    m_scanner.m_lastRemovedBlockCount = 0;
    m_scanner.m_lastRemovedFrameCount = 0;
    m_scanner.m_lastRepairFrameRange = {};
}

void BlockScanner::Patch::findRestart(UTF16Range range)
{
    // Restart one block before the first block that reaches the start of the edited line. A failed match attempt
    // that began earlier on the line (an unclosed string, say) may have read into the edit, and only a search that
    // starts before it sees the new text; restarting one block before the edit would leave such colours stale.
    // Multi-line constructs are frames, which the frame stack carries across the restart. The look-back is
    // bounded so that typing in one enormous line stays cheap. The text still holds the old text here, unless it
    // is shared (then the edit lies after the line start anyway).
    const auto &blocks = m_scanner.m_blocks;
    m_restartIndex = 0;
    m_scanStart = 0;
    if (!blocks.empty()) {
        const auto touched = blocks.firstEndingAtOrAfter(editedLineStart(m_scanner.text(), range.location));
        m_restartIndex = touched.index() > 0 ? touched.index() - 1 : 0;
        m_scanStart = blocks.cursorAt(m_restartIndex).start();
    }
    if (m_restartIndex > 0) {
        const auto &before = blocks[m_restartIndex - 1];
        m_keptFrameCount = before.frameCountAfter;
        m_stackTop = before.stackAfterIndex();
    }
}

void BlockScanner::Patch::scanUntilLinedUp(int64_t newLength)
{
    const auto &blocks = m_scanner.m_blocks;
    m_position = m_scanStart;
    m_blockStart = m_scanStart;
    m_lineBreakSearched = m_scanStart;
    m_oldCursor = blocks.cursorAt(m_restartIndex);
    m_resynchronisedIndex = blocks.size();
    const auto &patterns = m_syntax->framePatterns();

    while (m_position < newLength) {
        // One clock reading per step serves the patch's deadline and the time limit of the step's searches.
        m_stepStarted = UptimeClock::coarseNow();
        if (m_stepStarted >= m_deadline) {
            throw scannerError(6, "Syntax scan time budget exceeded in " + m_syntax->name() + ".");
        }
        m_best.reset();
        if (m_stackTop) {
            const Frame &top = newFrame(*m_stackTop);
            const auto &pattern = patterns[static_cast<size_t>(top.patternIndex)];
            // An expression without frame references is searched as it stands.
            for (const auto &continuation : pattern.continuation) {
                if (continuation->frameReferences().empty()) {
                    consider(continuation, false);
                } else {
                    consider(boundTo(continuation, top), false);
                }
            }
            for (const auto &end : pattern.end) {
                if (end->frameReferences().empty()) {
                    consider(end, true);
                } else {
                    consider(boundTo(end, top), true);
                }
            }
        }
        consider(m_syntax, false);
        if (m_failedEnd > m_position) {
            // The failed region is left uncoloured; the scan goes on after it with the same structures open.
            Block failed(m_position - m_blockStart, m_failedEnd - m_position, {}, nullptr, m_stackTop, frameCount());
            const int64_t failedStart = m_position;
            m_position = m_failedEnd;
            m_blockStart = m_failedEnd;
            m_lineBreakSearched = m_failedEnd;
            const bool linedUp = failedStart >= m_newEditEnd && resynchronise(failed, failedStart);
            m_newBlocks.push_back(std::move(failed));
            if (linedUp) {
                return;
            }
            continue;
        }
        if (!m_best) {
            break;
        }
        const auto whole = m_best->match->range();
        const auto matchLocation = static_cast<int64_t>(whole.location);
        if (whole.length == 0) {
            throw scannerError(2, "A block pattern must consume text; " + m_syntax->name() +
                                      " matched zero characters at " + std::to_string(matchLocation) + ".");
        }
        const auto &producer = producerOf(*m_best->syntax);
        gatherParts(*m_best->match, producer.captures, m_parts);
        const int64_t matchEnd = matchLocation + static_cast<int64_t>(whole.length);
        if (m_parts.empty() && !m_best->pops && folds(matchLocation, matchEnd)) {
            // A match without parts colours nothing and leaves the stack as it was: its text joins the plain text
            // of the next block. A scan that restarts at that block's start finds this match again.
            m_position = matchEnd;
            continue;
        }
        auto &block = m_newBlocks.emplace_back(matchLocation - m_blockStart, static_cast<int64_t>(whole.length),
                                               m_parts, producer.names);
        if (m_best->pops && m_stackTop) {
            m_stackTop = newFrame(*m_stackTop).parentIndex;
        } else if (!m_best->pops) {
            openFrame(block, matchLocation, producer);
        }
        block.setStackAfterIndex(m_stackTop);
        block.frameCountAfter = static_cast<int32_t>(frameCount());
        if (matchLocation >= m_newEditEnd && resynchronise(block, matchLocation)) {
            return;
        }
        m_position = matchEnd;
        m_blockStart = matchEnd;
        m_lineBreakSearched = matchEnd;
    }
    if (m_blockStart < newLength) {
        m_newBlocks.push_back(Block(newLength - m_blockStart, 0, {}, nullptr, m_stackTop, frameCount()));
    }
}

void BlockScanner::Patch::handOnChildScanners(UTF16Range range, std::u16string_view replacement)
{
    // Child scanners of replaced blocks go to the new blocks at the same place.
    std::map<int64_t, std::pair<const Block *, int64_t>> replacedWithChildren;
    const auto &blocks = m_scanner.m_blocks;
    for (auto cursor = blocks.cursorAt(m_restartIndex); !cursor.atEnd() && cursor.index() < m_resynchronisedIndex;
         cursor.advance()) {
        const auto &old = cursor.block();
        if (old.length > 0 && !old.caches().empty()) {
            const int64_t start = cursor.matchStart();
            replacedWithChildren.insert_or_assign(start < m_oldEditEnd ? start : start + m_delta,
                                                  std::pair{&old, start});
        }
    }
    if (replacedWithChildren.empty()) {
        return;
    }
    int64_t start = m_scanStart;
    for (auto &chunk : m_newBlocks.chunks()) {
        for (auto &block : chunk) {
            const int64_t matchStart = start + block.plainTextLength;
            if (const auto old = replacedWithChildren.find(matchStart); old != replacedWithChildren.end()) {
                m_scanner.transferCaches(*old->second.first, old->second.second, block, matchStart, range, replacement,
                                         m_delta);
            }
            start = matchStart + block.length;
        }
    }
}

void BlockScanner::Patch::spliceFrames()
{
    // Renumber the frames that retained blocks and frames refer to, then splice.
    const auto &blocks = m_scanner.m_blocks;
    m_oldFrameEnd = m_resynchronisedIndex > 0 ? blocks[m_resynchronisedIndex - 1].frameCountAfter : 0;
    const int64_t removedFrames = m_oldFrameEnd - m_keptFrameCount;
    const int64_t shift = static_cast<int64_t>(m_newFrames.size()) - removedFrames;
    auto &frames = m_scanner.m_frames;
    // When the patch put back as many frames as it replaced and every frame of the line-up stack kept its index,
    // no retained index changes and the table only needs the new frames in the old places.
    const bool identical = shift == 0 && std::all_of(m_frameMapping.begin(), m_frameMapping.end(),
                                                     [](const auto &entry) { return entry.first == entry.second; });
    if ((removedFrames > 0 || !m_newFrames.empty()) && !identical) {
        for (size_t i = static_cast<size_t>(m_oldFrameEnd); i < frames.size(); ++i) {
            frames[i].parentIndex = rebased(std::optional<int32_t>(frames[i].parentIndex));
        }
        for (auto cursor = blocks.cursorAt(m_resynchronisedIndex); !cursor.atEnd(); cursor.advance()) {
            auto &block = cursor.block();
            block.setStackAfterIndex(rebased(block.stackAfterIndex()));
            block.frameCountAfter = static_cast<int32_t>(block.frameCountAfter + shift);
        }
    }
    const auto newFrameCount = static_cast<int64_t>(m_newFrames.size());
    if (shift == 0) {
        std::move(m_newFrames.begin(), m_newFrames.end(), frames.begin() + m_keptFrameCount);
    } else if (m_keptFrameCount == 0 && m_oldFrameEnd == static_cast<int64_t>(frames.size())) {
        frames = std::move(m_newFrames); // every frame replaced (a first scan)
    } else {
        frames.erase(frames.begin() + m_keptFrameCount, frames.begin() + m_oldFrameEnd);
        frames.insert(frames.begin() + m_keptFrameCount, std::make_move_iterator(m_newFrames.begin()),
                      std::make_move_iterator(m_newFrames.end()));
    }
    m_scanner.m_lastRemovedFrameCount = removedFrames;
    m_scanner.m_lastRepairFrameRange = {m_keptFrameCount, m_keptFrameCount + newFrameCount};
}

IndexRange BlockScanner::Patch::spliceBlocks()
{
    auto &scanner = m_scanner;
    int64_t failedBlocks = scanner.m_failedBlockCount;
    int64_t repairedLength = 0;
    for (const auto &chunk : m_newBlocks.chunks()) {
        for (const auto &block : chunk) {
            failedBlocks += block.isFailed();
            repairedLength += block.plainTextLength + block.length;
        }
    }
    for (auto cursor = scanner.m_blocks.cursorAt(m_restartIndex);
         !cursor.atEnd() && cursor.index() < m_resynchronisedIndex; cursor.advance()) {
        failedBlocks -= cursor.block().isFailed();
    }
    const auto producedCount = static_cast<int64_t>(m_newBlocks.size());
    scanner.m_lastRemovedBlockCount = static_cast<int64_t>(m_resynchronisedIndex - m_restartIndex);
    scanner.m_lastRepairTextRange = {m_scanStart, repairedLength};
    scanner.m_blocks.replace(m_restartIndex, m_resynchronisedIndex, std::move(m_newBlocks));
    scanner.m_failedBlockCount = failedBlocks;
    const auto start = static_cast<int64_t>(m_restartIndex);
    scanner.m_lastRepairRange = {start, start + producedCount};
    return scanner.m_lastRepairRange;
}

IndexRange BlockScanner::Patch::run(UTF16Range range, std::u16string_view replacement, bool rescan)
{
    auto &scanner = m_scanner;
    prepareSearches();
    checkEdit(range, replacement);
    scanner.m_lastFailure.reset();
    const bool shared = scanner.m_sharedText != nullptr;
    if (!rescan && !shared &&
        std::u16string_view(scanner.m_text)
                .substr(static_cast<size_t>(range.location), static_cast<size_t>(range.length)) == replacement) {
        recordNoChange(range);
        return {};
    }
    scanner.m_lastPatchRange = range;
    m_delta = static_cast<int64_t>(replacement.size()) - range.length;
    m_oldEditEnd = range.end();
    m_newEditEnd = range.location + static_cast<int64_t>(replacement.size());

    findRestart(range);
    if (!rescan && !shared) {
        scanner.m_text.replace(static_cast<size_t>(range.location), static_cast<size_t>(range.length), replacement);
    }
    const auto newLength = static_cast<int64_t>(scanner.text().size());
    scanner.m_sharedLength = newLength;
    if (scanner.m_blocks.empty() && newLength >= largeTextLength) {
        // A first scan of a long text: room for the frames of all but the densest texts, so that the table does
        // not move while it grows. A large table is mapped, and only the pages the frames fill become resident.
        m_newFrames.reserve(static_cast<size_t>(newLength / charactersPerFrameReserved));
    }

    scanUntilLinedUp(newLength);
    handOnChildScanners(range, replacement);
    spliceFrames();
    return spliceBlocks();
}

bool BlockScanner::shareText(const std::u16string &text)
{
    if (m_sharedText == &text) {
        return true;
    }
    if (!sameUnits(this->text(), text)) {
        return false;
    }
    m_sharedText = &text;
    m_sharedLength = static_cast<int64_t>(text.size());
    releaseInBackground(std::move(m_text));
    m_text = {};
    return true;
}

IndexRange BlockScanner::patchText(UTF16Range range, std::u16string_view replacement)
{
    Patch patch(*this);
    return patch.run(range, replacement);
}

bool BlockScanner::retryFailedRegions()
{
    if (m_failedBlockCount == 0) {
        return false;
    }
    std::vector<UTF16Range> failed;
    for (auto cursor = m_blocks.cursorAt(0); !cursor.atEnd(); cursor.advance()) {
        if (cursor.block().isFailed()) {
            failed.push_back({cursor.matchStart(), cursor.block().length});
        }
    }
    std::optional<std::string> failure;
    for (const auto &range : failed) {
        Patch patch(*this);
        patch.run(
            range,
            std::u16string_view(text()).substr(static_cast<size_t>(range.location), static_cast<size_t>(range.length)),
            true);
        if (m_lastFailure) {
            failure = m_lastFailure;
        }
    }
    m_lastFailure = std::move(failure);
    return true;
}

} // namespace quorvel
