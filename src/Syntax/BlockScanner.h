#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Syntax/BlockList.h"
#include "Syntax/BlockSyntax.h"
#include "Syntax/UTF16Range.h"

namespace quorvel {

class BlockScanner;

// The index of a frame in a scanner's frame table, or none: an optional in four bytes.
class FrameIndex
{
public:
    constexpr FrameIndex() = default;

    constexpr FrameIndex(std::nullopt_t) {}

    template <typename Integer>
    constexpr FrameIndex(std::optional<Integer> index)
        : m_index(index ? static_cast<int32_t>(*index) : -1)
    {}

    constexpr explicit operator bool() const { return m_index >= 0; }

    constexpr bool has_value() const { return m_index >= 0; }

    constexpr int32_t operator*() const { return m_index; }

    constexpr operator std::optional<int32_t>() const
    {
        return m_index < 0 ? std::nullopt : std::optional<int32_t>(m_index);
    }

    constexpr bool operator==(const FrameIndex &) const = default;

private:
    int32_t m_index = -1;
};

// The texts captured for a frame, shared by the frames above it that capture nothing of their own. A pointer in
// size: a long text has hundreds of thousands of frames, and few of them capture anything.
class SharedFrameCaptures
{
public:
    SharedFrameCaptures() = default;

    explicit SharedFrameCaptures(BlockSyntax::FrameCaptures captures)
        : m_shared(new Shared{{1}, std::move(captures)})
    {}

    SharedFrameCaptures(const SharedFrameCaptures &other)
        : m_shared(other.m_shared)
    {
        if (m_shared) {
            m_shared->references.fetch_add(1, std::memory_order_relaxed);
        }
    }

    SharedFrameCaptures(SharedFrameCaptures &&other) noexcept
        : m_shared(std::exchange(other.m_shared, nullptr))
    {}

    SharedFrameCaptures &operator=(const SharedFrameCaptures &other)
    {
        SharedFrameCaptures(other).swap(*this);
        return *this;
    }

    SharedFrameCaptures &operator=(SharedFrameCaptures &&other) noexcept
    {
        SharedFrameCaptures(std::move(other)).swap(*this);
        return *this;
    }

    ~SharedFrameCaptures()
    {
        if (m_shared && m_shared->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete m_shared;
        }
    }

    void swap(SharedFrameCaptures &other) noexcept { std::swap(m_shared, other.m_shared); }

    explicit operator bool() const { return m_shared != nullptr; }

    const BlockSyntax::FrameCaptures &operator*() const { return m_shared->captures; }

    // The same shared captures (or both none).
    bool operator==(const SharedFrameCaptures &other) const { return m_shared == other.m_shared; }

private:
    struct Shared
    {
        std::atomic<uint32_t> references;
        BlockSyntax::FrameCaptures captures;
    };

    Shared *m_shared = nullptr;
};

// One structure opened by a block: which structure pattern, the frame below it on the stack, its depth and the
// texts captured for the frame references of the pattern's continuation and end expressions. A long text has
// hundreds of thousands of frames, so a frame is 24 bytes.
struct BlockScannerFrame
{
    int32_t patternIndex = 0;
    FrameIndex parentIndex;
    int64_t depth = 1;
    // The captured texts, shared with the frame below when this frame captured nothing of its own; none when no
    // frame captured anything.
    SharedFrameCaptures captures;

    const BlockSyntax::FrameCaptures &capturedTexts() const
    {
        static const BlockSyntax::FrameCaptures none;
        return captures ? *captures : none;
    }

    bool operator==(const BlockScannerFrame &other) const
    {
        return patternIndex == other.patternIndex && parentIndex == other.parentIndex && depth == other.depth &&
               (captures == other.captures || capturedTexts() == other.capturedTexts());
    }
};

// The block scan of one text under one compiled syntax, kept current while the text is edited: the text cut into
// blocks (plain text plus one match of the syntax, of a structure's continuation or of its end), and the table
// of structure frames the blocks opened. Main thread only.
class BlockScanner
{
public:
    using Block = BlockScannerBlock;
    using Frame = BlockScannerFrame;
    using Frames = std::vector<Frame, LargeArrayAllocator<Frame>>;

    static constexpr std::string_view errorDomain = "BlockScanner";
    static constexpr int64_t defaultMaximumFrameDepth = 4096;
    static constexpr double defaultRegexTimeLimit = 0.25;
    static constexpr double defaultScanTimeLimit = 5;
    static constexpr int64_t maximumFrameCaptureLength = 4096;
    static constexpr size_t memoLimit = 256;
    // How far a failed search is tried again, and so the most a failure leaves uncoloured (within one line).
    static constexpr int64_t confinedSearchLength = 4096;

    explicit BlockScanner(std::shared_ptr<const BlockSyntax> syntax,
                          int64_t maximumFrameDepth = defaultMaximumFrameDepth,
                          double regexTimeLimit = defaultRegexTimeLimit, double scanTimeLimit = defaultScanTimeLimit);
    ~BlockScanner();
    BlockScanner(const BlockScanner &) = delete;
    BlockScanner &operator=(const BlockScanner &) = delete;

    const std::shared_ptr<const BlockSyntax> &syntax() const { return m_syntax; }

    const std::u16string &text() const { return m_sharedText ? *m_sharedText : m_text; }

    // Reads the text from `text`, which the owner keeps and edits, instead of a copy of its own: the owner applies
    // each edit to `text` first, then calls patchText with it, which only rescans. False (and nothing changes)
    // when `text` does not hold the scanner's text.
    bool shareText(const std::u16string &text);

    bool sharesText() const { return m_sharedText != nullptr; }

    // The length of the text the blocks describe: with a shared text, its length before an edit the owner has
    // made but not yet passed to patchText.
    int64_t scannedLength() const { return m_sharedText ? m_sharedLength : static_cast<int64_t>(m_text.size()); }

    const BlockList &blocks() const { return m_blocks; }

    const Frames &frames() const { return m_frames; }

    int64_t maximumFrameDepth() const { return m_maximumFrameDepth; }

    double regexTimeLimit() const { return m_regexTimeLimit; }

    double scanTimeLimit() const { return m_scanTimeLimit; }

    // What the last patch did (diagnostics only).
    UTF16Range lastPatchRange() const { return m_lastPatchRange; }

    IndexRange lastRepairRange() const { return m_lastRepairRange; }

    UTF16Range lastRepairTextRange() const { return m_lastRepairTextRange; }

    int64_t lastRemovedBlockCount() const { return m_lastRemovedBlockCount; }

    int64_t lastRemovedFrameCount() const { return m_lastRemovedFrameCount; }

    IndexRange lastRepairFrameRange() const { return m_lastRepairFrameRange; }

    // Replaces `range` of the text (old positions) by `replacement` and rescans from one block before the edit
    // until the new blocks line up with the old ones. Returns the indices of the blocks it produced (empty at 0
    // when the edit changes nothing). The first scan of a text is the patch of (0, 0). Throws Error in the
    // domain "BlockScanner"; after a failure past the range check the text is replaced but blocks and frames
    // are stale, and the owner should drop the scanner.
    // A search that fails (an ICU error such as a stack overflow, or the time limit of one expression) costs only
    // its region: the rest of its line, at most `confinedSearchLength` units, becomes a failed block and the scan
    // goes on after it; `lastFailure` then says why.
    IndexRange patchText(UTF16Range range, std::u16string_view replacement);

    // Makes room for a text of `length` units, so that a scan appending its text in steps never moves it.
    void reserveText(size_t length)
    {
        if (!m_sharedText) {
            m_text.reserve(length);
        }
    }

    // Why the last patch left a region uncoloured, if it did.
    const std::optional<std::string> &lastFailure() const { return m_lastFailure; }

    // How many failed blocks the scan holds.
    int64_t failedBlockCount() const { return m_failedBlockCount; }

    // Scans every failed region again; false when there was none. Throws as patchText does.
    bool retryFailedRegions();

    // The child scanner of part `part` of block `blockIndex`, scanned with `syntax` and cached in the block.
    // `matchStart` is the block's match start when the caller knows it. Absent for an invalid index or a part
    // that did not take part. Throws when the child's scan fails (nothing is cached then).
    std::shared_ptr<BlockScanner> scanPart(std::string_view part, int64_t blockIndex,
                                           const std::shared_ptr<const BlockSyntax> &syntax,
                                           std::optional<int64_t> matchStart = {});

    // Text position of the match of block `index`.
    int64_t blockStart(size_t index) const;

    // "whole" names the entire match of a non-empty block; other names the block's parts.
    static std::optional<UTF16Range> partRange(std::string_view name, const Block &block);

    // The block for a match of `syntax`, after `prefix` code units of plain text.
    static Block block(const BlockSyntax::Match &match, const std::shared_ptr<const BlockSyntax> &syntax,
                       int64_t prefix);

    // A plain-text report of the frames: counts, then one line per frame with its line span and captures.
    std::string structureSummary() const;

private:
    class Patch;
    friend class Patch;

    void transferCaches(const Block &from, int64_t oldStart, Block &to, int64_t newStart, UTF16Range edit,
                        std::u16string_view replacement, int64_t delta);

    std::shared_ptr<const BlockSyntax> m_syntax;
    std::u16string m_text;
    const std::u16string *m_sharedText = nullptr; // the owner's text, read in place of m_text
    int64_t m_sharedLength = 0;                   // the shared text's length at the last patch
    BlockList m_blocks;
    Frames m_frames;
    const int64_t m_maximumFrameDepth;
    const double m_regexTimeLimit;
    const double m_scanTimeLimit;
    UTF16Range m_lastPatchRange;
    IndexRange m_lastRepairRange;
    UTF16Range m_lastRepairTextRange;
    int64_t m_lastRemovedBlockCount = 0;
    int64_t m_lastRemovedFrameCount = 0;
    IndexRange m_lastRepairFrameRange;
    std::optional<std::string> m_lastFailure;
    int64_t m_failedBlockCount = 0;
};

} // namespace quorvel
