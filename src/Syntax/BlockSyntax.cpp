#include "Syntax/BlockSyntax.h"

#include <unicode/uchar.h>

#include "Platform/Error.h"
#include "Platform/UptimeClock.h"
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
        if (UptimeClock::now() >= deadline) {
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

} // namespace

std::optional<SyntaxRange> BlockSyntax::Match::range(size_t group) const
{
    if (group >= m_ranges.size()) {
        return std::nullopt;
    }
    return m_ranges[group];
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

std::unique_ptr<icu::RegexMatcher> BlockSyntax::takeMatcher() const
{
    {
        std::lock_guard lock(m_matcherLock);
        if (m_idleMatcher) {
            return std::move(m_idleMatcher);
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return matcher;
}

void BlockSyntax::returnMatcher(std::unique_ptr<icu::RegexMatcher> matcher) const
{
    static const icu::UnicodeString empty;
    UErrorCode status = U_ZERO_ERROR;
    matcher->setFindProgressCallback(nullptr, nullptr, status);
    matcher->setMatchCallback(nullptr, nullptr, status);
    matcher->reset(empty); // drop the pointer to the caller's text
    std::lock_guard lock(m_matcherLock);
    if (!m_idleMatcher) {
        m_idleMatcher = std::move(matcher);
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
    std::unique_ptr<icu::RegexMatcher> matcher = takeMatcher();
    if (!matcher) {
        throw failed();
    }

    SearchState state;
    state.deadline = deadline;
    UErrorCode engineStatus = U_ZERO_ERROR;
    std::optional<Match> result;
    {
        const icu::UnicodeString input = alias(text);
        UErrorCode status = U_ZERO_ERROR;
        matcher->reset(input);
        matcher->region(static_cast<int64_t>(range.location), static_cast<int64_t>(range.end()), status);
        matcher->useTransparentBounds(true);
        matcher->useAnchoringBounds(false);
        matcher->setFindProgressCallback(onFindProgress, &state, status);
        matcher->setMatchCallback(onMatchProgress, &state, status);
        const bool found = U_SUCCESS(status) && matcher->find(status);
        if (status == U_REGEX_STOPPED_BY_CALLER) {
            state.timedOut = true;
        } else if (U_FAILURE(status)) {
            engineStatus = status;
        } else if (found && !state.pastDeadline()) {
            const int32_t groups = matcher->groupCount();
            std::vector<std::optional<SyntaxRange>> ranges;
            ranges.reserve(static_cast<size_t>(groups) + 1);
            for (int32_t group = 0; group <= groups; ++group) {
                const int64_t start = matcher->start64(group, status);
                if (start < 0) {
                    ranges.emplace_back();
                } else {
                    const int64_t end = matcher->end64(group, status);
                    ranges.push_back(SyntaxRange{static_cast<size_t>(start), static_cast<size_t>(end - start)});
                }
            }
            result.emplace(std::move(ranges), m_groupNumbers);
        }
        returnMatcher(std::move(matcher));
    }

    if (state.timedOut || UptimeClock::now() >= deadline) {
        throw matchingError("Syntax matching time budget exceeded in " + m_name + ".");
    }
    if (U_FAILURE(engineStatus)) {
        throw failed(engineStatus);
    }
    return result;
}

} // namespace quorvel
