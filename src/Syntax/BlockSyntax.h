#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <unicode/regex.h>

namespace quorvel {

// A range of UTF-16 code units.
struct SyntaxRange
{
    size_t location = 0;
    size_t length = 0;

    size_t end() const { return location + length; }

    bool operator==(const SyntaxRange &) const = default;
};

// One compiled regular expression of a syntax definition: its capture names, the frame references of a
// continuation or end expression (placeholders for texts captured when a structure opened), the structure
// patterns of a root syntax, a cache of bound instances and a search with a deadline.
//
// Objects are created while the definition files are read and shared, immutable, by every document; only the
// cache of bound instances fills later (it has its own lock). Always held through std::shared_ptr.
class BlockSyntax : public std::enable_shared_from_this<BlockSyntax>
{
public:
    // Errors raised here carry this domain; the block scanner uses it for its own faults as well.
    static constexpr std::string_view errorDomain = "BlockScanner";
    static constexpr int frameErrorCode = 5;
    static constexpr int matchingErrorCode = 6;

    static constexpr size_t boundPatternLimit = 128;
    static constexpr size_t maximumCaptureLength = 4096;
    static constexpr size_t maximumExpandedLength = 65536;

    struct FrameReference
    {
        SyntaxRange range;   // the whole "${frame.…}" text in the source pattern
        std::string capture; // the referenced capture name
        bool length = false; // the ".length" form

        bool operator==(const FrameReference &) const = default;
    };

    struct FramePattern
    {
        std::string name;
        std::vector<std::string> within;
        std::vector<std::string> beginCaptures;
        std::vector<std::shared_ptr<const BlockSyntax>> continuation;
        std::vector<std::shared_ptr<const BlockSyntax>> end;
    };

    // Captured texts of an open structure by capture name.
    using FrameCaptures = std::map<std::string, std::u16string, std::less<>>;

    // The result of a search: the ranges of the whole match and of each group, in the searched text.
    class Match
    {
    public:
        using GroupNumbers = std::map<std::string, int32_t, std::less<>>;

        // The whole match, then every group.
        Match(std::vector<std::optional<SyntaxRange>> ranges, std::shared_ptr<const GroupNumbers> names)
            : m_ranges(std::move(ranges))
            , m_names(std::move(names))
            , m_groupCount(m_ranges.size() - 1)
        {}

        // The whole match, then the groups from `firstGroup` on, of `groupCount` groups in all: the groups
        // before and after those took no part.
        Match(std::vector<std::optional<SyntaxRange>> ranges, size_t firstGroup, size_t groupCount,
              std::shared_ptr<const GroupNumbers> names)
            : m_ranges(std::move(ranges))
            , m_names(std::move(names))
            , m_firstGroup(firstGroup)
            , m_groupCount(groupCount)
        {}

        SyntaxRange range() const { return *m_ranges.front(); }

        // Absent when the group does not exist or took no part in the match.
        std::optional<SyntaxRange> range(size_t group) const
        {
            if (group == 0) {
                return m_ranges.front();
            }
            const size_t index = group - m_firstGroup + 1;
            return group >= m_firstGroup && index < m_ranges.size() ? m_ranges[index] : std::nullopt;
        }

        std::optional<SyntaxRange> range(std::string_view captureName) const;

        // Groups plus one (the whole match).
        size_t numberOfRanges() const { return m_groupCount + 1; }

        // The groups that may have taken part: heldGroupCount() of them from firstHeldGroup() on (no other did).
        size_t firstHeldGroup() const { return m_firstGroup; }

        size_t heldGroupCount() const { return m_ranges.size() - 1; }

    private:
        std::vector<std::optional<SyntaxRange>> m_ranges;
        std::shared_ptr<const GroupNumbers> m_names;
        size_t m_firstGroup = 1;
        size_t m_groupCount = 0;
    };

    // Compiles `pattern` with ICU `options` (URegexpFlag bits). Throws Error: code 5 "Malformed frame reference
    // in <name>." for a broken "${frame." placeholder, else the regular-expression error of the compiler.
    static std::shared_ptr<BlockSyntax> create(std::string name, std::u16string pattern,
                                               std::vector<std::string> captures = {}, uint32_t options = 0);

    ~BlockSyntax();
    BlockSyntax(const BlockSyntax &) = delete;
    BlockSyntax &operator=(const BlockSyntax &) = delete;

    const std::string &name() const { return m_name; }

    const std::u16string &sourcePattern() const { return m_sourcePattern; }

    // For a template this is the expression compiled with placeholders, only good for validation.
    const icu::RegexPattern &pattern() const { return *m_pattern; }

    const std::vector<std::string> &captureNames() const { return m_captureNames; }

    const std::vector<FrameReference> &frameReferences() const { return m_frameReferences; }

    const std::vector<FramePattern> &framePatterns() const { return m_framePatterns; }

    // Set once by the definition reader, before the syntax is shared.
    void setFramePatterns(std::vector<FramePattern> patterns) { m_framePatterns = std::move(patterns); }

    // The syntax to search for the given captured texts: this object when it has no frame references, else a
    // cached or newly compiled instance with the references replaced. Throws Error code 5 for a missing or
    // oversized capture, an expansion that is too large, or an expansion that does not compile.
    std::shared_ptr<const BlockSyntax> bound(const FrameCaptures &captures) const;

    // The first match in `range` of `text`, searched with transparent, non-anchoring bounds (lookaround sees
    // the text around the range; "^" and "$" only match where they would in the whole text). `deadline` is
    // an absolute UptimeClock time; past it the search gives up, also inside one long match attempt, and
    // throws Error code 6. Safe to call from several threads.
    std::optional<Match> firstMatch(std::u16string_view text, SyntaxRange range, double deadline) const;

    // Escapes `text` so that it matches itself literally wherever it is placed in an expression (also in
    // free-spacing mode).
    static std::u16string escapedPattern(std::u16string_view text);

    size_t cachedBoundPatternCount() const;

    // Searches skip the positions where no top-level alternative can start and try only the alternatives that
    // can start at a position (on unless switched off, which only serves to compare both ways). Process-wide.
    static void setStartDispatch(bool enabled);

    // Whether searches of this expression skip positions or alternatives (worked out on first use).
    bool dispatchesOnStart() const { return dispatch() != nullptr; }

    // Works out how this expression is searched, if no search has yet: done before a search's deadline is set,
    // since it compiles expressions of its own.
    void prepareSearch() const { dispatch(); }

    // The same for this expression and the continuation and end expressions of the structures it opens: all that a
    // scan under it searches from its first step. Safe on any thread.
    void prepareSearches() const;

private:
    struct Dispatch;
    struct Matchers;

    BlockSyntax() = default;

    void compileGroupNumbers();
    const Dispatch *dispatch() const;
    void compileDispatch() const;
    std::unique_ptr<Matchers> takeMatchers() const;
    void returnMatchers(std::unique_ptr<Matchers> matchers) const;
    bool dispatchedSearch(Matchers &matchers, std::u16string_view text, SyntaxRange range, void *state,
                          std::optional<Match> &result, UErrorCode &status) const;

    std::string m_name;
    std::u16string m_sourcePattern;
    std::unique_ptr<icu::RegexPattern> m_pattern;
    std::vector<std::string> m_captureNames;
    std::vector<FrameReference> m_frameReferences;
    std::vector<FramePattern> m_framePatterns;
    std::shared_ptr<const Match::GroupNumbers> m_groupNumbers;

    // Bound instances by expanded text, most recently used first.
    using CacheList = std::list<std::pair<std::u16string, std::shared_ptr<const BlockSyntax>>>;
    mutable std::mutex m_cacheLock;
    mutable CacheList m_cacheOrder;
    mutable std::unordered_map<std::u16string, CacheList::iterator> m_cacheIndex;
    size_t m_cacheLimit = 0; // 0: no limit (bound syntaxes never bind again)

    // The alternatives tried one by one and what each can start with; none when every position must be tried.
    mutable std::once_flag m_dispatchOnce;
    mutable std::unique_ptr<const Dispatch> m_dispatch;

    // One set of matchers kept for reuse (owned while it is here); a search that finds it taken makes its own.
    mutable std::atomic<Matchers *> m_idleMatchers{nullptr};
};

} // namespace quorvel
