#include "Preview/PreviewFilePermissions.h"

#include <cstdlib>

#include <glib.h>
#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include "Platform/GLibPtr.h"
#include "Platform/UTF16.h"
#include "Preview/PreviewFilePermissionsPrivate.h"
#include "Preview/PreviewURL.h"

namespace quorvel {

using namespace previewsandbox;

namespace {

// Pages longer than this (in UTF-16 code units) are not scanned for parser-blocking scripts.
constexpr std::size_t scanLengthLimit = 524288;
// How much work one search of the page may take, in ICU's time-limit units (ten thousand steps of its matching
// engine each; the count runs on across the searches of one scan). A 512 KB page of ordinary markup needs about a
// hundred. Malformed markup (thousands of tags that never close) can make the patterns backtrack for minutes; a
// search that reaches the limit counts as finding nothing, which only costs the prompt its script name. Counted in
// steps, not milliseconds, so a busy machine never changes what a page gets.
constexpr int32_t searchTimeLimit = 1000;
constexpr int32_t scriptNameLength = 60;

constexpr char16_t basePattern[] = uR"re(<base(?=[\s/>]))re";

constexpr char16_t headPrefixPattern[] =
    uR"re(\A\uFEFF?(?:\s|<!--[\s\S]*?-->)*(?:<!doctype\s[^>]*>(?:\s|<!--[\s\S]*?-->)*)?(?:<html\b(?:[^>"']|"[^"]*"|'[^']*')*>(?:\s|<!--[\s\S]*?-->)*)?(?:<head\b(?:[^>"']|"[^"]*"|'[^']*')*>)?)re";

// A comment, a raw-text element with its content (so a script inside a comment, textarea or template is never
// seen), or any other tag.
constexpr char16_t markupPattern[] = uR"re(<!--[\s\S]*?(?:-->|\z)
| <(?<raw>script|style|textarea|title|template|noscript|xmp|iframe|noembed|noframes)(?=[\s/>])(?<attributes>(?:[^>"']|"[^"]*"|'[^']*')*)>[\s\S]*?(?:</\k<raw>\s*>|\z)
| </?[A-Za-z][A-Za-z0-9:-]*(?:[^>"']|"[^"]*"|'[^']*')*>)re";

constexpr char16_t attributePattern[] = uR"re(([^\s/=>]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?)re";

const icu::RegexPattern &compiled(const char16_t *source, uint32_t flags)
{
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    auto *pattern = icu::RegexPattern::compile(icu::UnicodeString(source), flags, parseError, status);
    if (U_FAILURE(status) || !pattern) {
        std::abort(); // the patterns are constants: a failure is a defect of the program
    }
    return *pattern; // one per pattern for the whole process
}

const icu::RegexPattern &baseRegex()
{
    static const icu::RegexPattern &pattern = compiled(basePattern, UREGEX_CASE_INSENSITIVE);
    return pattern;
}

const icu::RegexPattern &headPrefixRegex()
{
    static const icu::RegexPattern &pattern = compiled(headPrefixPattern, UREGEX_CASE_INSENSITIVE);
    return pattern;
}

const icu::RegexPattern &markupRegex()
{
    static const icu::RegexPattern &pattern = compiled(markupPattern, UREGEX_CASE_INSENSITIVE | UREGEX_COMMENTS);
    return pattern;
}

const icu::RegexPattern &attributeRegex()
{
    static const icu::RegexPattern &pattern = compiled(attributePattern, 0);
    return pattern;
}

// A matcher over `text` that stops at `searchTimeLimit`, or when ICU fails (its backtracking stack is bounded too).
class LimitedMatcher
{
public:
    LimitedMatcher(const icu::RegexPattern &pattern, const icu::UnicodeString &text)
    {
        UErrorCode status = U_ZERO_ERROR;
        m_matcher.reset(pattern.matcher(text, status));
        if (U_FAILURE(status)) {
            std::abort();
        }
        m_matcher->setTimeLimit(searchTimeLimit, status);
    }

    // Over UTF-8 (or any other text ICU reads through `text`, which must outlive the matcher).
    LimitedMatcher(const icu::RegexPattern &pattern, UText *text)
    {
        UErrorCode status = U_ZERO_ERROR;
        m_matcher.reset(pattern.matcher(status));
        if (U_FAILURE(status)) {
            std::abort();
        }
        m_matcher->reset(text);
        m_matcher->setTimeLimit(searchTimeLimit, status);
    }

    icu::RegexMatcher &operator*() { return *m_matcher; }

    icu::RegexMatcher *operator->() { return m_matcher.get(); }

    // The next match; false at the end, and also when the limit was reached or ICU failed (see `failed`).
    bool find()
    {
        if (m_failed) {
            return false;
        }
        UErrorCode status = U_ZERO_ERROR;
        const bool found = m_matcher->find(status);
        if (U_FAILURE(status)) {
            m_failed = true;
            return false;
        }
        return found;
    }

    bool failed() const { return m_failed; }

private:
    std::unique_ptr<icu::RegexMatcher> m_matcher;
    bool m_failed = false;
};

// True when the page has a base element of its own anywhere, comments and scripts included. A search that reaches
// its limit counts as finding one: the page then gets no run, the side where nothing is served.
bool hasBaseElement(UText *html)
{
    LimitedMatcher matcher(baseRegex(), html);
    return matcher.find() || matcher.failed();
}

// Where the inserted element goes: the end of the head prefix (mark, white space, comments, doctype, html and head
// start tags), or the start of the text. In the text's own units (bytes of UTF-8).
std::size_t headInsertionPoint(UText *html)
{
    LimitedMatcher matcher(headPrefixRegex(), html);
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher->lookingAt(status) || U_FAILURE(status)) {
        return 0;
    }
    const int64_t end = matcher->end64(status);
    return U_SUCCESS(status) && end > 0 ? static_cast<std::size_t>(end) : 0;
}

// The length of well-formed UTF-8 in UTF-16 units.
std::size_t utf16Length(std::string_view utf8)
{
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        units += (byte & 0xC0) != 0x80 ? 1 : 0; // every sequence's first byte
        units += byte >= 0xF0 ? 1 : 0;          // a surrogate pair
    }
    return units;
}

bool isWhiteSpaceOrNewline(UChar32 c)
{
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

icu::UnicodeString trimmed(const icu::UnicodeString &text)
{
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && isWhiteSpaceOrNewline(text.char32At(start))) {
        start = text.moveIndex32(start, 1);
    }
    while (end > start && isWhiteSpaceOrNewline(text.char32At(text.moveIndex32(end, -1)))) {
        end = text.moveIndex32(end, -1);
    }
    return icu::UnicodeString(text, start, end - start);
}

icu::UnicodeString lowercased(icu::UnicodeString text)
{
    return text.toLower(icu::Locale::getRoot());
}

std::string utf8String(const icu::UnicodeString &text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The absolute URL of `reference` resolved against `base`, close to how the web view resolves it: tabs and line
// breaks inside are dropped first. Absent when it does not parse.
std::optional<std::string> resolvedURL(const std::string &base, std::string reference)
{
    std::erase_if(reference, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    GError *rawError = nullptr;
    GCharPtr resolved(g_uri_resolve_relative(base.c_str(), reference.c_str(), G_URI_FLAGS_ENCODED, &rawError));
    GErrorPtr error(rawError);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

// The first `count` user-perceived characters of `text`.
std::string leadingCharacters(icu::BreakIterator &characters, const std::string &text, int32_t count)
{
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    characters.setText(unicode);
    int32_t end = characters.first();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t next = characters.next();
        if (next == icu::BreakIterator::DONE) {
            return text;
        }
        end = next;
    }
    return utf8String(icu::UnicodeString(unicode, 0, end));
}

// Counts lines the way the page's source is numbered: a line ends after LF, CR, CR LF, NEL, LS or PS. The position
// only moves forward, so the whole page is walked at most once however many scripts it has.
class LineCounter
{
public:
    explicit LineCounter(std::u16string_view text)
        : m_text(text)
    {}

    int64_t lineAt(std::size_t position)
    {
        while (m_position < position) {
            const std::size_t end = lineEnd(m_position);
            if (position < end || m_position >= end) {
                break;
            }
            m_position = end;
            ++m_line;
        }
        return m_line;
    }

private:
    std::size_t lineEnd(std::size_t from) const
    {
        for (std::size_t i = from; i < m_text.size(); ++i) {
            const char16_t c = m_text[i];
            if (c == u'\r') {
                return i + 1 < m_text.size() && m_text[i + 1] == u'\n' ? i + 2 : i + 1;
            }
            if (c == u'\n' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029') {
                return i + 1;
            }
        }
        return m_text.size();
    }

    std::u16string_view m_text;
    std::size_t m_position = 0;
    int64_t m_line = 1;
};

} // namespace

namespace {

std::string baseURLOf(const std::string &host, const std::filesystem::path &folder)
{
    std::string url = std::string(PreviewFilePermissions::scheme) + "://" + host + "/";
    const auto depth = pathComponents(folder).size();
    for (std::size_t level = 1; level < depth; ++level) {
        url += std::string(PreviewFilePermissions::parentMarker) + "/";
    }
    return url;
}

} // namespace

std::string PreviewFilePermissions::baseURL() const
{
    if (!m_host || !m_folder) {
        return {};
    }
    return baseURLOf(*m_host, *m_folder);
}

PreviewFilePermissions::RunPlan
PreviewFilePermissions::planRun(const std::optional<std::filesystem::path> &documentURL) const
{
    RunPlan plan;
    if (!documentURL || !documentURL->is_absolute()) {
        return plan;
    }
    plan.folder = pathFromComponents(pathComponents(documentURL->parent_path().lexically_normal()));
    plan.host = Uuid::random().lowercaseString();
    const std::string base = baseURLOf(plan.host, *plan.folder);
    plan.element = m_policy == Policy::rasterImages ? "<meta name=\"quorvel-image-base\" content=\"" + base + "\">"
                                                    : "<base href=\"" + base + "\">";
    return plan;
}

std::optional<std::size_t> PreviewFilePermissions::RunPlan::insertion(std::string_view html) const
{
    if (!folder) {
        return std::nullopt;
    }
    // Read in place: ICU walks the UTF-8 itself, so a page of many megabytes is neither converted nor copied.
    UErrorCode status = U_ZERO_ERROR;
    UText *text = utext_openUTF8(nullptr, html.data(), static_cast<int64_t>(html.size()), &status);
    if (U_FAILURE(status)) {
        utext_close(text);
        return std::nullopt;
    }
    std::optional<std::size_t> point;
    if (!hasBaseElement(text)) {
        point = headInsertionPoint(text);
    }
    utext_close(text);
    return point;
}

void PreviewFilePermissions::commitRun(const RunPlan &plan, bool inserted, std::string_view html)
{
    reset(true);
    if (!plan.folder) {
        return;
    }
    if (!inserted) {
        logger().log(LogType::Default, "previewPermissionExistingBaseSkipped");
        return;
    }
    m_folder = plan.folder;
    m_host = plan.host;
    // A UTF-8 byte is at most one UTF-16 unit, and three bytes at least one: a large page is not counted through.
    const bool withinLimit =
        html.size() <= scanLengthLimit || (html.size() <= 3 * scanLengthLimit && utf16Length(html) <= scanLengthLimit);
    if (m_policy == Policy::preview && withinLimit) {
        findParserScripts(utf16(html), baseURL());
    }
}

std::u16string PreviewFilePermissions::beginRun(const std::optional<std::filesystem::path> &documentURL,
                                                std::u16string_view html)
{
    const RunPlan plan = planRun(documentURL);
    const std::string bytes = utf8(html);
    const auto point = plan.insertion(bytes);
    commitRun(plan, point.has_value(), bytes);
    if (!point) {
        return std::u16string(html);
    }
    const std::size_t insertion = utf16Length(std::string_view(bytes).substr(0, *point));
    std::u16string result;
    result.reserve(html.size() + plan.element.size());
    result.append(html.substr(0, insertion));
    result.append(plan.element.begin(), plan.element.end()); // ASCII only
    result.append(html.substr(insertion));
    return result;
}

void PreviewFilePermissions::reset(bool preservingDecisions)
{
    for (auto &[key, request] : m_requests) {
        if (request.read) {
            request.read->cancel();
        }
    }
    // The tasks are forgotten, not answered: their loads belong to the page being replaced.
    m_requests.clear();
    m_finishedFiles.clear();
    m_parserScripts.clear();
    m_nextRequestOrder = 0;
    if (!preservingDecisions) {
        m_decisions = Decisions();
    }
    m_folder.reset();
    m_host.reset();
    notifyPermissions();
}

void PreviewFilePermissions::findParserScripts(std::u16string_view html, const std::string &base)
{
    if (html.size() > scanLengthLimit) {
        return;
    }
    const icu::UnicodeString text(false, html.data(), static_cast<int32_t>(html.size()));
    LimitedMatcher markup(markupRegex(), text);
    LimitedMatcher attribute(attributeRegex(), text);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t rawGroup = markupRegex().groupNumberFromName("raw", -1, status);
    const int32_t attributesGroup = markupRegex().groupNumberFromName("attributes", -1, status);
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        std::abort();
    }

    std::map<std::string, ParserScript> scripts;
    LineCounter lines(html);
    while (markup.find()) {
        status = U_ZERO_ERROR;
        if (markup->start(rawGroup, status) < 0 || lowercased(markup->group(rawGroup, status)) != u"script") {
            continue;
        }
        const int32_t attributesStart = markup->start(attributesGroup, status);
        const int32_t attributesEnd = markup->end(attributesGroup, status);
        std::map<icu::UnicodeString, icu::UnicodeString> attributes;
        attribute->region(attributesStart, attributesEnd, status);
        while (attribute.find()) {
            icu::UnicodeString value;
            for (int32_t group = 2; group <= 4; ++group) {
                if (attribute->start(group, status) >= 0) {
                    value = attribute->group(group, status);
                    break;
                }
            }
            attributes.emplace(lowercased(attribute->group(1, status)), value); // the first of a name counts
        }
        if (attribute.failed() || U_FAILURE(status)) {
            return;
        }
        if (attributes.contains(u"async") || attributes.contains(u"defer") || attributes.contains(u"nomodule")) {
            continue;
        }
        const auto type = attributes.find(u"type");
        if (type != attributes.end()) {
            const auto kind = lowercased(trimmed(type->second));
            if (!kind.isEmpty() && kind != u"text/javascript" && kind != u"application/javascript") {
                continue;
            }
        }
        const auto sourceAttribute = attributes.find(u"src");
        if (sourceAttribute == attributes.end()) {
            continue;
        }
        const std::string source = utf8String(trimmed(sourceAttribute->second));
        if (source.empty() || source.find_first_of("&#") != std::string::npos) {
            continue;
        }
        const auto url = resolvedURL(base, source);
        if (!url) {
            continue;
        }
        const auto file = candidate(*url);
        if (!file) {
            continue;
        }
        const int64_t line = lines.lineAt(static_cast<std::size_t>(markup->start(status)));
        scripts.try_emplace(
            *url, ParserScript{leadingCharacters(*characters, file->filename().string(), scriptNameLength), line});
    }
    if (markup.failed()) {
        return; // the limit was reached: the table stays empty for this run
    }
    m_parserScripts = std::move(scripts);
}

std::optional<std::filesystem::path> PreviewFilePermissions::candidate(std::string_view text) const
{
    if (!m_folder || !m_host) {
        return std::nullopt;
    }
    const auto url = PreviewURL::parse(text);
    if (!url || url->scheme != scheme || !url->hasAuthority || url->host != *m_host) {
        return std::nullopt;
    }
    if (url->user || url->password || url->hasPortSeparator) {
        return std::nullopt;
    }
    // Decoded before splitting: an encoded "/" separates components like a plain one, and "%2E%2E" is "..".
    const auto path = percentDecodedUTF8(url->path);
    if (!path || !path->starts_with('/') || path->ends_with('/') ||
        path->find_first_of(std::string_view("\0\\", 2)) != std::string::npos) {
        return std::nullopt;
    }
    std::vector<std::string> requested = pathComponents(*path);
    requested.erase(requested.begin()); // the root
    auto components = pathComponents(*m_folder);
    const std::size_t depth = components.size() - 1;
    std::size_t markers = 0;
    while (markers < requested.size() && requested[markers] == parentMarker) {
        ++markers;
    }
    if (markers > depth || markers == requested.size()) {
        return std::nullopt;
    }
    for (std::size_t i = markers; i < requested.size(); ++i) {
        if (requested[i] == "." || requested[i] == ".." || requested[i] == parentMarker) {
            return std::nullopt;
        }
    }
    components.resize(components.size() - (depth - markers));
    components.insert(components.end(), requested.begin() + static_cast<std::ptrdiff_t>(markers), requested.end());
    return pathFromComponents(components);
}

} // namespace quorvel
