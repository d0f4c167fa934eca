#include "Syntax/BlockSyntax.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <map>
#include <string_view>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "Platform/Error.h"
#include "Platform/UptimeClock.h"
#include "Syntax/ExpressionStart.h"
#include "Syntax/RegularExpression.h"

namespace quorvel {

namespace {

Error frameError(const std::string &message)
{
    return Error(std::string(BlockSyntax::errorDomain), BlockSyntax::frameErrorCode, message);
}

Error matchingError(const std::string &message)
{
    return Error(std::string(BlockSyntax::errorDomain), BlockSyntax::matchingErrorCode, message);
}

// The frame references "${frame.NAME}" and "${frame.NAME.length}" of a pattern, NAME being an ASCII letter
// followed by ASCII letters and digits.
std::vector<BlockSyntax::FrameReference> frameReferencesIn(std::u16string_view source)
{
    static constexpr std::u16string_view opening = u"${frame.";
    static constexpr std::u16string_view lengthSuffix = u".length}";
    const auto isLetter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    const auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    std::vector<BlockSyntax::FrameReference> references;
    size_t at = 0;
    while ((at = source.find(opening, at)) != std::u16string_view::npos) {
        size_t end = at + opening.size();
        if (end < source.size() && isLetter(source[end])) {
            const size_t nameStart = end;
            while (end < source.size() && (isLetter(source[end]) || isDigit(source[end]))) {
                ++end;
            }
            const std::u16string_view name = source.substr(nameStart, end - nameStart);
            bool length = false;
            if (source.substr(end, lengthSuffix.size()) == lengthSuffix) {
                length = true;
                end += lengthSuffix.size();
            } else if (end < source.size() && source[end] == u'}') {
                end += 1;
            } else {
                end = 0;
            }
            if (end > 0) {
                BlockSyntax::FrameReference reference;
                reference.range = {at, end - at};
                reference.capture.assign(name.begin(), name.end()); // ASCII
                reference.length = length;
                references.push_back(std::move(reference));
                at = end;
                continue;
            }
        }
        at += 1;
    }
    return references;
}

icu::UnicodeString alias(std::u16string_view text)
{
    return icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size()));
}

void appendHex(std::u16string &out, UChar32 c)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    out += u"\\x{";
    std::u16string hex;
    do {
        hex.insert(hex.begin(), digits[c & 0xF]);
        c >>= 4;
    } while (c != 0);
    out += hex;
    out += u'}';
}

// The deadline check shared by ICU's progress callbacks. ICU calls the find-progress callback between match
// attempts and the match callback during one attempt (every few thousand backtracking steps), so a
// pathological expression is stopped inside its attempt as well.
struct SearchState
{
    double deadline = 0;
    uint64_t progressReports = 0;
    bool timedOut = false;

    bool pastDeadline()
    {
        if (UptimeClock::coarseNow() >= deadline) {
            timedOut = true;
        }
        return timedOut;
    }
};

UBool U_CALLCONV onFindProgress(const void *context, int64_t)
{
    auto *state = static_cast<SearchState *>(const_cast<void *>(context));
    state->progressReports += 1;
    if (state->progressReports % 64 != 0) {
        return true;
    }
    return !state->pastDeadline();
}

UBool U_CALLCONV onMatchProgress(const void *context, int32_t)
{
    auto *state = static_cast<SearchState *>(const_cast<void *>(context));
    return !state->pastDeadline();
}

std::atomic<bool> startDispatch{true};

// The number of capture groups of a compiled expression (-1 when ICU cannot make a matcher).
int32_t groupCountOf(const icu::RegexPattern &pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
    return U_SUCCESS(status) && matcher ? matcher->groupCount() : -1;
}

// How many attempts at one position pass between two looks at the clock (one attempt also reports to the match
// callback when it runs long).
constexpr uint32_t attemptsPerClockCheck = 256;

// Whether an attempt of `pattern` reads nothing before the position it starts at, told from its source with
// caution: no look-behind, no "^" (but one that opens a negated set), no word boundary, \A or \G. \R and \X rule
// it out as well (they may look one unit further without saying so), and so does a \Q quote.
bool readsNothingBefore(const icu::RegexPattern &pattern)
{
    if ((pattern.flags() & UREGEX_LITERAL) != 0) {
        return false;
    }
    const icu::UnicodeString source = pattern.pattern();
    const std::u16string_view text(source.getBuffer(), static_cast<size_t>(source.length()));
    bool setOpened = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool afterSetStart = std::exchange(setOpened, false);
        if (c == u'\\') {
            if (++i >= text.size() || std::u16string_view(u"bBAGRXQ").find(text[i]) != std::u16string_view::npos) {
                return false;
            }
        } else if (c == u'[') {
            setOpened = true;
        } else if ((c == u'^' && !afterSetStart) || text.substr(i, 4) == u"(?<=" || text.substr(i, 4) == u"(?<!") {
            return false;
        }
    }
    return true;
}

} // namespace

// The top-level alternatives of an expression with the code units each can start with. An alternative without
// a pattern stands for the whole expression (when its alternatives cannot be tried alone).
struct BlockSyntax::Dispatch
{
    struct Alternative
    {
        std::unique_ptr<icu::RegexPattern> pattern;
        int32_t firstGroup = 1;
        int32_t groupCount = 0;
        // Narrowed forms for attempts at an ASCII unit (branches that cannot start there left out): by unit, 0
        // for the pattern itself, else the index in `narrowed` plus one.
        std::vector<std::unique_ptr<icu::RegexPattern>> narrowed;
        std::array<uint8_t, 128> formFor{};
    };

    std::vector<Alternative> alternatives;
    int32_t groupCount = 0; // of the whole expression
    // Bit k: alternative k can start with the unit (an ASCII unit, any other unit), or can match the empty text.
    std::array<uint64_t, 128> ascii{};
    uint64_t other = 0;
    uint64_t empty = 0;
    uint64_t lineStart = 0; // tried only at the start of a line
};

// Matchers stay bound to the last text they searched, so that the many searches of one scan in one text do not
// set up the input each time. The binding is a pointer and a length: the text is read where it lies when a
// search runs, never between searches.
struct BlockSyntax::Matchers
{
    // What an attempt at a few ASCII units can lead to, learnt by trying the slot's expression on those units
    // alone: an attempt that fails there without reading past them, and reads nothing before its start, fails
    // wherever the text holds them, whatever comes before or after.
    struct Probe
    {
        static constexpr size_t longest = 8;
        static constexpr size_t prefixLimit = 1024;   // prefixes kept
        static constexpr uint32_t trialLookups = 512; // prefixes looked up before giving up on them if none fails

        std::unique_ptr<icu::RegexMatcher> matcher; // none when the expression may read before its start
        char16_t units[longest] = {};
        // By first unit: bit d of `known`, the second unit d was tried; of `possible`, a match may start there.
        std::array<std::array<uint64_t, 2>, 128> known{};
        std::array<std::array<uint64_t, 2>, 128> possible{};
        // Longer prefixes, packed: whether a match may start with them.
        std::unordered_map<uint64_t, bool> prefixes;
        uint32_t prefixLookups = 0;
        bool prefixFailed = false;

        // Whether the expression can match at `count` units (or needs more of them to tell).
        bool mayMatch(const char16_t *text, size_t count)
        {
            std::copy(text, text + count, units);
            UErrorCode status = U_ZERO_ERROR;
            UText view = UTEXT_INITIALIZER;
            utext_openUChars(&view, units, static_cast<int64_t>(count), &status);
            if (U_SUCCESS(status)) {
                matcher->reset(&view);
            }
            utext_close(&view);
            const bool found = U_SUCCESS(status) && matcher->lookingAt(0, status);
            return found || U_FAILURE(status) || matcher->hitEnd();
        }
    };

    struct Slot
    {
        std::unique_ptr<icu::RegexMatcher> matcher;
        const char16_t *text = nullptr;
        size_t length = 0;
        std::unique_ptr<Probe> probe;

        // Whether a match may start at `at`, `available` units of which are searched (at least two, the first two
        // ASCII): told by the first two units, then by up to Probe::longest ASCII units, each worked out the first
        // time it turns up.
        bool mayStartAt(const icu::RegexPattern &pattern, const char16_t *at, size_t available)
        {
            if (!probe) {
                probe = std::make_unique<Probe>();
                UErrorCode status = U_ZERO_ERROR;
                if (readsNothingBefore(pattern)) {
                    probe->matcher.reset(pattern.matcher(status));
                }
                if (U_FAILURE(status)) {
                    probe->matcher.reset();
                }
            }
            if (!probe->matcher) {
                return true;
            }
            const char16_t first = at[0];
            const char16_t second = at[1];
            const uint64_t bit = uint64_t{1} << (second & 63);
            auto &known = probe->known[first][second >> 6];
            auto &possible = probe->possible[first][second >> 6];
            if ((known & bit) == 0) {
                known |= bit;
                if (probe->mayMatch(at, 2)) {
                    possible |= bit;
                }
            }
            if ((possible & bit) == 0) {
                return false;
            }
            if (!probe->prefixFailed && probe->prefixLookups >= Probe::trialLookups) {
                return true; // longer prefixes never told more
            }
            size_t count = 2;
            while (count < Probe::longest && count < available && at[count] < 128) {
                ++count;
            }
            if (count == 2) {
                return true;
            }
            uint64_t key = count;
            for (size_t i = 0; i < count; ++i) {
                key |= static_cast<uint64_t>(at[i]) << (4 + 7 * i);
            }
            probe->prefixLookups += 1;
            if (const auto found = probe->prefixes.find(key); found != probe->prefixes.end()) {
                return found->second;
            }
            if (probe->prefixes.size() >= Probe::prefixLimit) {
                return true;
            }
            const bool may = probe->mayMatch(at, count);
            probe->prefixFailed = probe->prefixFailed || !may;
            probe->prefixes.emplace(key, may);
            return may;
        }

        void bind(std::u16string_view input, UErrorCode &status)
        {
            static constexpr char16_t nothing[] = u"";
            const char16_t *units = input.empty() ? nothing : input.data();
            if (units == text && input.size() == length) {
                return;
            }
            UText view = UTEXT_INITIALIZER;
            utext_openUChars(&view, units, static_cast<int64_t>(input.size()), &status);
            if (U_SUCCESS(status)) {
                matcher->reset(&view); // keeps its own shallow copy of the view
            }
            utext_close(&view);
            text = U_SUCCESS(status) ? units : nullptr;
            length = input.size();
        }
    };

    Slot whole;
    // By alternative, then by form (the alternative's pattern first, then its narrowed forms).
    std::vector<std::vector<Slot>> alternatives;
};

BlockSyntax::~BlockSyntax()
{
    delete m_idleMatchers.load(std::memory_order_acquire);
}

void BlockSyntax::setStartDispatch(bool enabled)
{
    startDispatch.store(enabled, std::memory_order_relaxed);
}

const BlockSyntax::Dispatch *BlockSyntax::dispatch() const
{
    std::call_once(m_dispatchOnce, [this] { compileDispatch(); });
    return m_dispatch.get();
}

// Worked out on first use, not when the definitions are read: most languages are never opened.
void BlockSyntax::compileDispatch() const
{
    if (!m_frameReferences.empty()) {
        return; // a template: only its bound instances are searched
    }
    const std::u16string_view compiled = m_sourcePattern;
    const auto outline = outlineExpression(compiled, m_pattern->flags());
    if (!outline || outline->alternatives.empty()) {
        return;
    }
    auto dispatch = std::make_unique<Dispatch>();
    dispatch->groupCount = groupCountOf(*m_pattern);
    if (dispatch->groupCount < 0) {
        return;
    }
    std::vector<StartCharacters> starts;
    for (const auto &alternative : outline->alternatives) {
        starts.push_back(alternative.empty ? StartCharacters::all() : alternative.start);
    }

    // Narrowed forms of an alternative for the ASCII units it can start with, the same form compiled once.
    const auto compileNarrowedForms = [&](Dispatch::Alternative &entry, const ExpressionOutline &expression,
                                          const ExpressionAlternative &alternative) {
        const std::u16string original = alternativeText(compiled, expression, alternative);
        std::map<std::u16string, uint8_t> forms;
        for (char16_t unit = 0; unit < 128; ++unit) {
            if (!alternative.start.contains(unit)) {
                continue;
            }
            std::u16string text = narrowedAlternative(compiled, expression, alternative, unit);
            if (text == original) {
                continue;
            }
            const auto known = forms.find(text);
            if (known != forms.end()) {
                entry.formFor[unit] = known->second;
                continue;
            }
            if (entry.narrowed.size() >= 255) {
                continue;
            }
            UErrorCode status = U_ZERO_ERROR;
            UParseError where{};
            const std::u16string source = expression.prefix + text;
            std::unique_ptr<icu::RegexPattern> pattern(
                icu::RegexPattern::compile(alias(source), entry.pattern->flags(), where, status));
            if (U_FAILURE(status) || !pattern || groupCountOf(*pattern) != entry.groupCount) {
                continue;
            }
            entry.narrowed.push_back(std::move(pattern));
            const auto form = static_cast<uint8_t>(entry.narrowed.size());
            forms.emplace(std::move(text), form);
            entry.formFor[unit] = form;
        }
    };

    // Alternatives tried alone must number their groups as the whole expression does.
    bool separate = outline->separable && starts.size() > 1 && starts.size() <= 64;
    if (separate) {
        int32_t group = 1;
        for (const auto &alternative : outline->alternatives) {
            std::u16string text = outline->prefix;
            text += alternativeText(compiled, *outline, alternative);
            UErrorCode status = U_ZERO_ERROR;
            UParseError where{};
            std::unique_ptr<icu::RegexPattern> pattern(
                icu::RegexPattern::compile(alias(text), m_pattern->flags(), where, status));
            if (U_FAILURE(status) || !pattern) {
                separate = false;
                break;
            }
            Dispatch::Alternative entry;
            entry.firstGroup = group;
            entry.groupCount = groupCountOf(*pattern);
            if (entry.groupCount < 0) {
                separate = false;
                break;
            }
            entry.pattern = std::move(pattern);
            if (!alternative.groups.empty() && !alternative.empty) {
                compileNarrowedForms(entry, *outline, alternative);
            }
            group += entry.groupCount;
            dispatch->alternatives.push_back(std::move(entry));
        }
        separate = separate && group - 1 == dispatch->groupCount;
        for (const auto &[name, number] : separate ? *m_groupNumbers : Match::GroupNumbers{}) {
            bool found = false;
            for (const auto &entry : dispatch->alternatives) {
                if (number >= entry.firstGroup && number < entry.firstGroup + entry.groupCount) {
                    UErrorCode status = U_ZERO_ERROR;
                    const int32_t local =
                        entry.pattern->groupNumberFromName(name.data(), static_cast<int32_t>(name.size()), status);
                    found = U_SUCCESS(status) && local == number - entry.firstGroup + 1;
                }
            }
            separate = separate && found;
        }
    }
    // Tried as a whole, the expression still starts a match only at a line start when each alternative does.
    const bool wholeAtLineStart =
        std::all_of(outline->alternatives.begin(), outline->alternatives.end(),
                    [](const ExpressionAlternative &alternative) { return alternative.lineStart; });
    if (!separate) {
        StartCharacters joined;
        for (const auto &start : starts) {
            joined.add(start);
        }
        if (joined == StartCharacters::all()) {
            return; // every position may start a match: nothing to skip
        }
        dispatch->alternatives.clear();
        dispatch->alternatives.emplace_back();
        dispatch->alternatives.back().groupCount = dispatch->groupCount;
        starts = {joined};
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        const uint64_t bit = uint64_t{1} << k;
        for (char16_t unit = 0; unit < 128; ++unit) {
            if (starts[k].contains(unit)) {
                dispatch->ascii[unit] |= bit;
            }
        }
        if (starts[k].other) {
            dispatch->other |= bit;
        }
        if (separate && outline->alternatives[k].empty) {
            dispatch->empty |= bit;
        }
        if (separate ? outline->alternatives[k].lineStart : wholeAtLineStart) {
            dispatch->lineStart |= bit;
        }
    }
    m_dispatch = std::move(dispatch);
}

std::optional<SyntaxRange> BlockSyntax::Match::range(std::string_view captureName) const
{
    if (!m_names) {
        return std::nullopt;
    }
    const auto found = m_names->find(captureName);
    if (found == m_names->end()) {
        return std::nullopt;
    }
    return range(static_cast<size_t>(found->second));
}

std::shared_ptr<BlockSyntax> BlockSyntax::create(std::string name, std::u16string pattern,
                                                 std::vector<std::string> captures, uint32_t options)
{
    std::shared_ptr<BlockSyntax> syntax(new BlockSyntax());
    syntax->m_name = std::move(name);
    syntax->m_sourcePattern = std::move(pattern);
    syntax->m_captureNames = std::move(captures);
    const std::u16string &source = syntax->m_sourcePattern;

    std::u16string placeholder = source;
    if (source.find(u"${frame.") != std::u16string::npos) {
        syntax->m_frameReferences = frameReferencesIn(source);
        for (auto it = syntax->m_frameReferences.rbegin(); it != syntax->m_frameReferences.rend(); ++it) {
            placeholder.replace(it->range.location, it->range.length, it->length ? u"1" : u"x");
        }
        if (placeholder.find(u"${frame.") != std::u16string::npos) {
            throw frameError("Malformed frame reference in " + syntax->m_name + ".");
        }
    }
    syntax->m_pattern = compileRegularExpression(placeholder, options);
    syntax->compileGroupNumbers();
    syntax->m_cacheLimit = boundPatternLimit;
    return syntax;
}

void BlockSyntax::compileGroupNumbers()
{
    auto numbers = std::make_shared<Match::GroupNumbers>();
    for (const std::string &name : m_captureNames) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t number = m_pattern->groupNumberFromName(name.data(), static_cast<int32_t>(name.size()), status);
        if (U_SUCCESS(status) && number > 0) {
            numbers->emplace(name, number);
        }
    }
    m_groupNumbers = std::move(numbers);
}

std::u16string BlockSyntax::escapedPattern(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size() * 2);
    size_t i = 0;
    while (i < text.size()) {
        UChar32 c = text[i];
        size_t width = 1;
        if (U16_IS_LEAD(c) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
            c = U16_GET_SUPPLEMENTARY(c, text[i + 1]);
            width = 2;
        }
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) {
            out += static_cast<char16_t>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += u'\\';
            out += static_cast<char16_t>(c);
        } else if (c < 0x80 || u_isUWhiteSpace(c) || u_hasBinaryProperty(c, UCHAR_PATTERN_WHITE_SPACE) ||
                   U_GET_GC_MASK(c) & (U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CS_MASK | U_GC_CN_MASK | U_GC_CO_MASK)) {
            // Controls, blanks (ignored in free-spacing mode), format characters and lone surrogates.
            appendHex(out, c);
        } else {
            out.append(text.substr(i, width));
        }
        i += width;
    }
    return out;
}

std::shared_ptr<const BlockSyntax> BlockSyntax::bound(const FrameCaptures &captures) const
{
    if (m_frameReferences.empty()) {
        return shared_from_this();
    }
    std::u16string expanded = m_sourcePattern;
    for (auto it = m_frameReferences.rbegin(); it != m_frameReferences.rend(); ++it) {
        const auto captured = captures.find(it->capture);
        if (captured == captures.end() || captured->second.size() > maximumCaptureLength) {
            throw frameError("Missing or oversized frame capture " + it->capture + " in " + m_name + ".");
        }
        std::u16string replacement;
        if (it->length) {
            for (char c : std::to_string(captured->second.size())) {
                replacement += static_cast<char16_t>(c);
            }
        } else {
            replacement = escapedPattern(captured->second);
        }
        expanded.replace(it->range.location, it->range.length, replacement);
        if (expanded.size() > maximumExpandedLength) {
            throw frameError("Expanded frame regex is too large in " + m_name + ".");
        }
    }

    {
        std::lock_guard lock(m_cacheLock);
        const auto cached = m_cacheIndex.find(expanded);
        if (cached != m_cacheIndex.end()) {
            m_cacheOrder.splice(m_cacheOrder.begin(), m_cacheOrder, cached->second);
            return cached->second->second;
        }
    }

    // Compiled outside the lock: a slow compile must not hold up other threads' cache hits.
    std::shared_ptr<BlockSyntax> instance(new BlockSyntax());
    instance->m_name = m_name;
    instance->m_sourcePattern = expanded;
    instance->m_captureNames = m_captureNames;
    try {
        instance->m_pattern = compileRegularExpression(expanded, m_pattern->flags());
    } catch (const Error &) {
        throw frameError("Invalid bound frame regex in " + m_name + ".");
    }
    instance->compileGroupNumbers();
    instance->prepareSearch();

    std::lock_guard lock(m_cacheLock);
    const auto raced = m_cacheIndex.find(expanded);
    if (raced != m_cacheIndex.end()) {
        return raced->second->second;
    }
    m_cacheOrder.emplace_front(expanded, instance);
    m_cacheIndex.emplace(std::move(expanded), m_cacheOrder.begin());
    if (m_cacheLimit > 0 && m_cacheOrder.size() > m_cacheLimit) {
        m_cacheIndex.erase(m_cacheOrder.back().first);
        m_cacheOrder.pop_back();
    }
    return instance;
}

size_t BlockSyntax::cachedBoundPatternCount() const
{
    std::lock_guard lock(m_cacheLock);
    return m_cacheOrder.size();
}

std::unique_ptr<BlockSyntax::Matchers> BlockSyntax::takeMatchers() const
{
    // Taken and given back without a lock: a scan searches several times for each of its blocks.
    if (Matchers *idle = m_idleMatchers.exchange(nullptr, std::memory_order_acquire)) {
        return std::unique_ptr<Matchers>(idle);
    }
    auto matchers = std::make_unique<Matchers>();
    UErrorCode status = U_ZERO_ERROR;
    matchers->whole.matcher.reset(m_pattern->matcher(status));
    if (U_FAILURE(status) || !matchers->whole.matcher) {
        return nullptr;
    }
    return matchers;
}

void BlockSyntax::returnMatchers(std::unique_ptr<Matchers> matchers) const
{
    Matchers *none = nullptr;
    if (m_idleMatchers.compare_exchange_strong(none, matchers.get(), std::memory_order_release,
                                               std::memory_order_relaxed)) {
        matchers.release();
    }
}

void BlockSyntax::prepareSearches() const
{
    prepareSearch();
    for (const auto &pattern : m_framePatterns) {
        for (const auto *list : {&pattern.continuation, &pattern.end}) {
            for (const auto &syntax : *list) {
                syntax->prepareSearch();
            }
        }
    }
}

bool BlockSyntax::dispatchedSearch(Matchers &matchers, std::u16string_view text, SyntaxRange range, void *context,
                                   std::optional<Match> &result, UErrorCode &status) const
{
    auto &state = *static_cast<SearchState *>(context);
    const Dispatch &dispatch = *m_dispatch;
    if (matchers.alternatives.size() != dispatch.alternatives.size()) {
        matchers.alternatives.clear();
        for (const auto &alternative : dispatch.alternatives) {
            matchers.alternatives.emplace_back(alternative.narrowed.size() + 1);
        }
    }
    const char16_t *units = text.data();
    const size_t end = range.end();
    uint32_t attempts = 0;
    const auto patternFor = [&](size_t k, uint8_t form) -> const icu::RegexPattern & {
        const auto &alternative = dispatch.alternatives[k];
        return form > 0 ? *alternative.narrowed[form - 1] : alternative.pattern ? *alternative.pattern : *m_pattern;
    };
    const auto matcherFor = [&](size_t k, uint8_t form) -> icu::RegexMatcher * {
        auto &slot = matchers.alternatives[k][form];
        if (!slot.matcher) {
            slot.matcher.reset(patternFor(k, form).matcher(status));
            if (U_FAILURE(status) || !slot.matcher) {
                return nullptr;
            }
            slot.matcher->useTransparentBounds(true);
            slot.matcher->useAnchoringBounds(false);
        }
        slot.bind(text, status);
        slot.matcher->setMatchCallback(onMatchProgress, &state, status);
        return U_SUCCESS(status) ? slot.matcher.get() : nullptr;
    };

    // "^" matches at most after a line end (ICU's terminators; the text start counts as well).
    const auto atLineStart = [&](size_t at) {
        const char16_t before = at > 0 ? units[at - 1] : u'\n';
        return (before >= u'\n' && before <= u'\r') || before == u'\u0085' || before == u'\u2028' ||
               before == u'\u2029';
    };
    size_t at = range.location;
    while (true) {
        uint64_t candidates = 0;
        while (at < end) {
            const char16_t unit = units[at];
            candidates = unit < 128 ? dispatch.ascii[unit] : dispatch.other;
            if ((candidates & dispatch.lineStart) != 0 && !atLineStart(at)) {
                candidates &= ~dispatch.lineStart;
            }
            if (candidates != 0) {
                break;
            }
            ++at;
        }
        if (at >= end) {
            candidates = dispatch.empty;
            if ((candidates & dispatch.lineStart) != 0 && !atLineStart(at)) {
                candidates &= ~dispatch.lineStart;
            }
            if (candidates == 0) {
                return false;
            }
        }
        while (candidates != 0) {
            const auto k = static_cast<size_t>(std::countr_zero(candidates));
            candidates &= candidates - 1;
            const uint8_t form = at < end && units[at] < 128 ? dispatch.alternatives[k].formFor[units[at]] : 0;
            if (at + 1 < end && units[at] < 128 && units[at + 1] < 128 &&
                !matchers.alternatives[k][form].mayStartAt(patternFor(k, form), units + at, end - at)) {
                continue;
            }
            icu::RegexMatcher *bound = matcherFor(k, form);
            if (!bound) {
                return false;
            }
            icu::RegexMatcher &matcher = *bound;
            bool found = false;
            if (end == text.size()) {
                // The bounds are transparent and do not anchor, so a range that runs to the end of the text is the
                // whole text to the matcher: one reset of it instead of two.
                found = matcher.lookingAt(static_cast<int64_t>(at), status);
            } else {
                matcher.region(static_cast<int64_t>(at), static_cast<int64_t>(end), status);
                found = U_SUCCESS(status) && matcher.lookingAt(status);
            }
            if (U_FAILURE(status)) {
                return false;
            }
            if (found) {
                // Only the alternative's own groups can take part: the match keeps those.
                const auto &alternative = dispatch.alternatives[k];
                std::vector<std::optional<SyntaxRange>> ranges(static_cast<size_t>(alternative.groupCount) + 1);
                for (int32_t group = 0; group <= alternative.groupCount; ++group) {
                    const int64_t start = matcher.start64(group, status);
                    if (start >= 0) {
                        const int64_t stop = matcher.end64(group, status);
                        ranges[static_cast<size_t>(group)] =
                            SyntaxRange{static_cast<size_t>(start), static_cast<size_t>(stop - start)};
                    }
                }
                result.emplace(std::move(ranges), static_cast<size_t>(alternative.firstGroup),
                               static_cast<size_t>(dispatch.groupCount), m_groupNumbers);
                return true;
            }
            if (++attempts % attemptsPerClockCheck == 0 && state.pastDeadline()) {
                return false;
            }
        }
        if (at >= end) {
            return false;
        }
        at += U16_IS_LEAD(units[at]) && at + 1 < end && U16_IS_TRAIL(units[at + 1]) ? 2 : 1;
    }
}

std::optional<BlockSyntax::Match> BlockSyntax::firstMatch(std::u16string_view text, SyntaxRange range,
                                                          double deadline) const
{
    const auto failed = [this](UErrorCode status = U_ZERO_ERROR) {
        return matchingError("Regex matching failed in " + m_name +
                             (U_FAILURE(status) ? std::string(" (") + u_errorName(status) + ")." : "."));
    };
    if (text.size() > static_cast<size_t>(INT32_MAX) || range.location > text.size() ||
        range.length > text.size() - range.location) {
        throw failed();
    }
    std::unique_ptr<Matchers> matchers = takeMatchers();
    if (!matchers) {
        throw failed();
    }

    SearchState state;
    state.deadline = deadline;
    UErrorCode engineStatus = U_ZERO_ERROR;
    std::optional<Match> result;
    {
        UErrorCode status = U_ZERO_ERROR;
        bool found = false;
        if (startDispatch.load(std::memory_order_relaxed) && dispatch()) {
            found = dispatchedSearch(*matchers, text, range, &state, result, status);
        } else {
            icu::RegexMatcher &matcher = *matchers->whole.matcher;
            matchers->whole.bind(text, status);
            matcher.region(static_cast<int64_t>(range.location), static_cast<int64_t>(range.end()), status);
            matcher.useTransparentBounds(true);
            matcher.useAnchoringBounds(false);
            matcher.setFindProgressCallback(onFindProgress, &state, status);
            matcher.setMatchCallback(onMatchProgress, &state, status);
            found = U_SUCCESS(status) && matcher.find(status);
            if (found && U_SUCCESS(status)) {
                const int32_t groups = matcher.groupCount();
                std::vector<std::optional<SyntaxRange>> ranges;
                ranges.reserve(static_cast<size_t>(groups) + 1);
                for (int32_t group = 0; group <= groups; ++group) {
                    const int64_t start = matcher.start64(group, status);
                    if (start < 0) {
                        ranges.emplace_back();
                    } else {
                        const int64_t end = matcher.end64(group, status);
                        ranges.push_back(SyntaxRange{static_cast<size_t>(start), static_cast<size_t>(end - start)});
                    }
                }
                result.emplace(std::move(ranges), m_groupNumbers);
            }
        }
        if (status == U_REGEX_STOPPED_BY_CALLER) {
            state.timedOut = true;
        } else if (U_FAILURE(status)) {
            engineStatus = status;
        }
        if (!found || state.timedOut || U_FAILURE(status)) {
            result.reset();
        }
        returnMatchers(std::move(matchers));
    }

    if (state.timedOut || state.pastDeadline()) {
        throw matchingError("Syntax matching time budget exceeded in " + m_name + ".");
    }
    if (U_FAILURE(engineStatus)) {
        throw failed(engineStatus);
    }
    return result;
}

} // namespace quorvel
