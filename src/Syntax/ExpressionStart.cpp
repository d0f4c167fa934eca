/*
 * Reads the source of an ICU regular expression from left to right and works out which code units
 * a match of each top-level alternative can start with. outlineExpression runs an Outliner, whose
 * sequence, atom, group and alternation steps call one another over a shared position, flag set
 * and capture count. Single elements are measured by probe, which asks ICU itself. A construct
 * that cannot be analysed throws OutlineFailure, which ends as an empty result. The outline stores
 * offsets, so alternativeText and narrowedAlternative need the same pattern text again to cut an
 * alternative out and renumber its references.
 */
#include "Syntax/ExpressionStart.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace quorvel {

StartCharacters StartCharacters::all()
{
    StartCharacters characters;
    // Each word covers 64 units, so the two together cover 0 to 127. The letter "a", 97, is bit 33
    // of the second word (97 >> 6 is 1, 97 & 63 is 33).
    characters.ascii = {~uint64_t{0}, ~uint64_t{0}};
    characters.other = true;
    return characters;
}

// A union: units are added and never taken out, so joining the starts of several elements can only
// widen the set.
void StartCharacters::add(const StartCharacters &more)
{
    ascii[0] |= more.ascii[0];
    ascii[1] |= more.ascii[1];
    other = other || more.other;
}

namespace {

// What a piece of an expression can start with, and whether it can match the empty text (then what follows it
// can start the match as well).
struct Start
{
    StartCharacters characters;
    // True from the outset because a sequence with nothing read yet matches the empty text.
    // sequence relies on this to let its first element add its units.
    bool empty = true;
    bool lineStart = false; // a match begins at "^", before anything is consumed

    // Counts as possibly empty as well, since an element such as a back-reference to a group that
    // matched nothing may consume no text.
    static Start anywhere() { return {StartCharacters::all(), true}; }

    static Start consuming(StartCharacters characters) { return {characters, false}; }
};

// Thrown from whatever depth the parse has reached to give up on the whole expression.
// outlineExpression turns it into an empty optional.
struct OutlineFailure
{
};

// The ASCII units a single-character element (a class, an escape, a dot, a literal under case folding) matches,
// found by asking ICU itself: the element is compiled alone with the same flags and tried on each unit. Any other
// unit is assumed to match. Kept per element and flags, since definitions repeat their elements.
StartCharacters probe(std::u16string_view element, uint32_t flags)
{
    static std::mutex lock;
    static std::map<std::pair<std::u16string, uint32_t>, StartCharacters> known;
    // The key owns a copy of the element, because the view points into a pattern that may be gone
    // when the entry is next looked up.
    std::pair<std::u16string, uint32_t> key{std::u16string(element), flags};
    {
        // Held for the lookup only, not while ICU compiles. Two threads may therefore work out the
        // same key; both get equal results, and emplace keeps the first entry.
        std::lock_guard guard(lock);
        const auto found = known.find(key);
        if (found != known.end()) {
            return found->second;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    // Aliases the units of the view instead of copying them; false tells ICU that they are not
    // NUL-terminated.
    const icu::UnicodeString source(false, element.data(), static_cast<int32_t>(element.size()));
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(source, flags, where, status));
    // Declared after the pattern so that it is destroyed first: an ICU matcher refers to the
    // pattern it came from.
    std::unique_ptr<icu::RegexMatcher> matcher;
    if (U_SUCCESS(status) && pattern) {
        matcher.reset(pattern->matcher(status));
    }
    if (U_FAILURE(status) || !matcher) {
        throw OutlineFailure{};
    }
    StartCharacters characters;
    characters.other = true;
    for (char16_t unit = 0; unit < 128; ++unit) {
        // The matcher keeps a reference to its input, so this string has to live until lookingAt
        // has run.
        const icu::UnicodeString input(unit);
        matcher->reset(input);
        // lookingAt matches from the beginning of the one-unit input. For "[a-c]" it succeeds on
        // 97, 98 and 99 only.
        if (matcher->lookingAt(status) && U_SUCCESS(status)) {
            characters.add(unit);
        }
        if (U_FAILURE(status)) {
            throw OutlineFailure{};
        }
    }
    std::lock_guard guard(lock);
    known.emplace(std::move(key), characters);
    return characters;
}

// A recursive descent parser for one pass over one pattern. outline() advances m_at and moves the
// references out, so each pattern needs a new object. The pattern is held as a view and must
// outlive it.
class Outliner
{
public:
    Outliner(std::u16string_view pattern, uint32_t flags)
        : m_text(pattern)
        , m_flags(flags)
    {}

    ExpressionOutline outline()
    {
        ExpressionOutline outline;
        skipBlanks();
        while (m_text.substr(m_at, 2) == u"(?" && isFlagSetting()) {
            readFlagSetting();
            // Blanks are skipped again after each setting because "(?x)" may just have turned free
            // spacing on.
            skipBlanks();
        }
        outline.prefix = std::u16string(m_text.substr(0, m_at));
        while (true) {
            ExpressionAlternative alternative;
            alternative.location = m_at;
            // Read before sequence, which raises m_captures as it opens groups. For "(a)(b)|(c)"
            // the second alternative gets 2 here.
            alternative.groupsBefore = m_captures;
            const Start start = sequence(0, &alternative.groups);
            alternative.length = m_at - alternative.location;
            alternative.start = start.characters;
            alternative.empty = start.empty;
            alternative.lineStart = start.lineStart;
            outline.alternatives.push_back(alternative);
            // Tested before the "|" is taken, so "a|" goes round once more and yields a last
            // alternative of length 0 that may match the empty text.
            if (m_at >= m_text.size()) {
                break;
            }
            if (m_text[m_at] != u'|') {
                throw OutlineFailure{}; // an unbalanced ")"
            }
            ++m_at;
        }
        outline.separable = m_separable;
        outline.references = std::move(m_references);
        return outline;
    }

private:
    // Asks the flags in force at the current position, which inline settings can change on the way
    // through the pattern.
    bool blanksIgnored() const { return (m_flags & UREGEX_COMMENTS) != 0; }

    bool caseFolded() const { return (m_flags & UREGEX_CASE_INSENSITIVE) != 0; }

    // Gives 0 beyond the end, so callers can look ahead without a bounds check. A NUL unit in the
    // pattern looks the same, so use atEnd() to tell where the text stops.
    char16_t peek(size_t ahead = 0) const { return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : char16_t{0}; }

    bool atEnd() const { return m_at >= m_text.size(); }

    // White space and "#" comments, skipped in free-spacing mode.
    void skipBlanks()
    {
        if (!blanksIgnored()) {
            return;
        }
        while (!atEnd()) {
            const char16_t c = m_text[m_at];
            if (c == u'#') {
                // Stops on the line end without taking it; the next round of the outer loop skips
                // it as pattern white space.
                while (!atEnd() && m_text[m_at] != u'\n' && m_text[m_at] != u'\r' && m_text[m_at] != u'\u0085' &&
                       m_text[m_at] != u'\u2028' && m_text[m_at] != u'\u2029') {
                    ++m_at;
                }
            } else if (u_hasBinaryProperty(c, UCHAR_PATTERN_WHITE_SPACE)) {
                ++m_at;
            } else {
                break;
            }
        }
    }

    static std::optional<uint32_t> flagBit(char16_t letter)
    {
        switch (letter) {
            case u'i':
                return UREGEX_CASE_INSENSITIVE;
            case u'x':
                return UREGEX_COMMENTS;
            case u's':
                return UREGEX_DOTALL;
            case u'm':
                return UREGEX_MULTILINE;
            case u'w':
                return UREGEX_UWORD;
            default:
                return std::nullopt;
        }
    }

    // At "(?": whether flag letters follow, ended by ")" (a setting) or ":" (a group).
    bool isFlagSetting() const
    {
        for (size_t i = m_at + 2; i < m_text.size(); ++i) {
            const char16_t c = m_text[i];
            if (c == u')') {
                // At least one unit must lie between "(?" and ")", so "(?)" is not a setting.
                return i > m_at + 2;
            }
            if (c != u'-' && !flagBit(c)) {
                return false;
            }
        }
        return false;
    }

    // The counterpart of isFlagSetting for flags that apply to one group: "(?i-x:" qualifies,
    // while "(?i)" does not, as ")" is no flag letter. Both only look ahead and leave m_at alone.
    bool isFlagGroup() const
    {
        for (size_t i = m_at + 2; i < m_text.size(); ++i) {
            const char16_t c = m_text[i];
            if (c == u':') {
                return true;
            }
            if (c != u'-' && !flagBit(c)) {
                return false;
            }
        }
        return false;
    }

    // Reads "(?flags)" or "(?flags:" and applies the flags; case folding, once on, stays on (it only widens
    // what may start a match).
    void readFlagSetting()
    {
        m_at += 2;
        // Letters after a "-" are switched off: "(?s-x)" sets the dot-all bit and clears the
        // free-spacing bit.
        bool on = true;
        while (!atEnd() && m_text[m_at] != u')' && m_text[m_at] != u':') {
            const char16_t c = m_text[m_at++];
            if (c == u'-') {
                on = false;
                continue;
            }
            // Dereferenced without a test, so callers must first have checked the letters with
            // isFlagSetting or isFlagGroup.
            const uint32_t bit = *flagBit(c);
            if (on) {
                m_flags |= bit;
            } else if (bit != UREGEX_CASE_INSENSITIVE) {
                m_flags &= ~bit;
            }
        }
        ++m_at; // ")" or ":"
    }

    // Alternatives up to the ")" that closes the group (or the end): their starts joined. With `group`, the
    // branches are recorded in it, with the leading groups of each.
    Start alternation(int depth, LeadingGroup *group)
    {
        const size_t settingsBefore = m_settings;
        if (group) {
            group->contentStart = m_at;
        }
        Start joined;
        joined.empty = false;
        bool first = true;
        while (true) {
            LeadingBranch branch;
            branch.location = m_at;
            // Compared after the branch is read, to learn whether a capture group was opened
            // inside it.
            const size_t capturesBefore = m_captures;
            const Start next = sequence(depth, group ? &branch.groups : nullptr);
            if (group) {
                branch.length = m_at - branch.location;
                branch.start = next.characters;
                // Leaving out a branch with a capture group would shift the numbers of the groups
                // after it, and a branch that can match the empty text may succeed whatever unit
                // comes next.
                branch.removable = !next.empty && m_captures == capturesBefore;
                group->branches.push_back(std::move(branch));
            }
            joined.characters.add(next.characters);
            joined.empty = first ? next.empty : joined.empty || next.empty;
            // The group may be empty if one branch may, but it begins at "^" only if each branch
            // does. The first branch sets the value, because joining it with the initial false
            // would give false for good.
            joined.lineStart = first ? next.lineStart : joined.lineStart && next.lineStart;
            first = false;
            if (atEnd() || m_text[m_at] != u'|') {
                break;
            }
            ++m_at;
        }
        if (group) {
            group->contentEnd = m_at;
            if (m_settings != settingsBefore) {
                group->branches.clear(); // a flag setting in one branch carries into the next: keep them all
            }
        }
        return joined;
    }

    // With `leading`, the sequence starts where the alternative starts: its groups tried before anything is
    // consumed are recorded there.
    Start sequence(int depth, std::vector<LeadingGroup> *leading)
    {
        Start start;
        bool untouched = true; // nothing consumed yet
        while (true) {
            skipBlanks();
            // The delimiter is left in place: alternation and outline decide from it whether
            // another branch follows.
            if (atEnd() || m_text[m_at] == u'|' || m_text[m_at] == u')') {
                return start;
            }
            if (m_text.substr(m_at, 2) == u"(?" && isFlagSetting()) {
                readFlagSetting();
                ++m_settings;
                // Deeper down the setting ends with its group, because group() restores the flags.
                if (depth == 0) {
                    m_separable = false; // the setting carries over into the next alternatives
                }
                continue;
            }
            std::optional<LeadingGroup> group;
            // The group is filled in here but held back, because only the quantifier after it
            // shows whether it may be recorded.
            Start element = atom(depth, leading ? &group : nullptr);
            const bool repeats = quantifier(element);
            // Later rounds of a repeated group start at other positions, where a branch ruled out
            // by the first unit may be needed. Branches are empty when a flag setting made
            // alternation drop them.
            if (group && !group->branches.empty() && !repeats) {
                leading->push_back(std::move(*group));
            }
            // An element adds its units only while all before it can match the empty text. In
            // "a?bc" the "a" and then the "b" are added; "b" must consume, so "c" is not.
            if (start.empty) {
                start.characters.add(element.characters);
                start.empty = element.empty;
            }
            start.lineStart = start.lineStart || (untouched && element.lineStart);
            // An anchor or a look-around is empty and has no units, so the next element still
            // stands at the start. "a?" is empty too but has a unit, so it ends the leading part.
            if (!element.empty || element.characters != StartCharacters{}) {
                leading = nullptr; // past something that may consume text
                untouched = false;
            }
        }
    }

    // Reads a quantifier after an element; true when it lets the element repeat.
    bool quantifier(Start &element)
    {
        skipBlanks();
        if (atEnd()) {
            return false;
        }
        bool repeats = true;
        const char16_t c = m_text[m_at];
        if (c == u'*' || c == u'?') {
            element.empty = true;
            // The element may be skipped, so "(^a)?b" can also match away from a line start.
            element.lineStart = false;
            // An optional group is tried at most once and at the same position, so "?" does not
            // stop its branches from being narrowed.
            repeats = c == u'*';
            ++m_at;
        } else if (c == u'+') {
            ++m_at;
        } else if (c == u'{') {
            size_t i = m_at + 1;
            uint64_t minimum = 0;
            bool digits = false;
            while (i < m_text.size() && m_text[i] >= u'0' && m_text[i] <= u'9') {
                // Capped so that a long run of digits cannot overflow. Only whether the minimum is
                // zero matters: "{0,3}" makes the element optional, "{2,3}" does not.
                minimum = std::min<uint64_t>(minimum * 10 + (m_text[i] - u'0'), 1000000);
                digits = true;
                ++i;
            }
            if (!digits) {
                throw OutlineFailure{};
            }
            while (i < m_text.size() && m_text[i] != u'}') {
                ++i;
            }
            if (i >= m_text.size()) {
                throw OutlineFailure{};
            }
            m_at = i + 1;
            if (minimum == 0) {
                element.empty = true;
                element.lineStart = false;
            }
        } else {
            return false;
        }
        if (!atEnd() && (m_text[m_at] == u'+' || m_text[m_at] == u'?')) {
            ++m_at; // possessive or lazy
        }
        return repeats;
    }

    // Reads one element without its quantifier and moves m_at past it. Only a group fills in
    // `leading`.
    Start atom(int depth, std::optional<LeadingGroup> *leading)
    {
        const char16_t c = m_text[m_at];
        if (c == u'(') {
            return group(depth, leading);
        }
        if (c == u'[') {
            const size_t begin = m_at;
            skipClass();
            return Start::consuming(probe(m_text.substr(begin, m_at - begin), m_flags));
        }
        if (c == u'.') {
            ++m_at;
            return Start::consuming(probe(u".", m_flags));
        }
        if (c == u'^' || c == u'$') {
            ++m_at;
            // Keeps the default of empty with no units, so the elements after the anchor supply
            // what the match starts with.
            Start anchor;
            anchor.lineStart = c == u'^';
            return anchor;
        }
        if (c == u'\\') {
            return escape();
        }
        // A quantifier with nothing before it to repeat, as in "a{2}{3}", where the second brace
        // arrives here.
        if (c == u'*' || c == u'+' || c == u'?' || c == u'{') {
            throw OutlineFailure{};
        }
        const size_t begin = m_at;
        // A surrogate pair is one element, so a quantifier after it applies to both units. The
        // start set takes the lead unit, which falls under `other`.
        m_at += U16_IS_LEAD(c) && U16_IS_TRAIL(peek(1)) ? 2 : 1;
        if (caseFolded()) {
            return Start::consuming(probe(m_text.substr(begin, m_at - begin), m_flags));
        }
        StartCharacters characters;
        characters.add(c);
        return Start::consuming(characters);
    }

    Start group(int depth, std::optional<LeadingGroup> *leading)
    {
        // Restored at the closing parenthesis, so that settings read inside the group do not leak
        // out of it.
        const uint32_t saved = m_flags;
        Start inside;
        bool lookaround = false;
        if (peek(1) != u'?') {
            m_at += 1;
            ++m_captures;
        } else if (peek(2) == u'#') {
            while (!atEnd() && m_text[m_at] != u')') {
                ++m_at;
            }
            if (atEnd()) {
                throw OutlineFailure{};
            }
            ++m_at;
            return {};
        } else if (peek(2) == u':' || peek(2) == u'>') {
            m_at += 3;
        } else if (peek(2) == u'=' || peek(2) == u'!') {
            m_at += 3;
            lookaround = true;
        } else if (peek(2) == u'<' && (peek(3) == u'=' || peek(3) == u'!')) {
            // Tested before the named group, which also begins with "(?<".
            m_at += 4;
            lookaround = true;
        } else if (peek(2) == u'<') {
            ++m_captures;
            m_at += 3;
            while (!atEnd() && m_text[m_at] != u'>') {
                ++m_at;
            }
            if (atEnd()) {
                throw OutlineFailure{};
            }
            ++m_at;
        } else if (isFlagGroup()) {
            readFlagSetting();
        } else {
            throw OutlineFailure{};
        }
        LeadingGroup *group = nullptr;
        // Look-arounds are parsed like other groups, so that captures inside them are counted, but
        // their branches are not offered for narrowing.
        if (leading && !lookaround) {
            group = &leading->emplace();
        }
        inside = alternation(depth + 1, group);
        if (atEnd() || m_text[m_at] != u')') {
            throw OutlineFailure{};
        }
        ++m_at;
        m_flags = saved;
        // A look-around consumes nothing: what the match starts with comes after it.
        return lookaround ? Start{} : inside;
    }

    // Moves from "[" past the matching "]". Sets nest, so depth counts the open brackets: in
    // "[a[b]c]" it goes 1, 2, 1, 0 and the scan ends at the last one.
    void skipClass()
    {
        int depth = 0;
        while (true) {
            if (atEnd()) {
                throw OutlineFailure{};
            }
            const char16_t c = m_text[m_at];
            if (c == u'\\') {
                const char16_t escaped = peek(1);
                // Steps over the escaped unit too, so "\]" does not close the class. This may pass
                // the end of the text, which the test at the top of the loop catches.
                m_at += 2;
                if ((escaped == u'p' || escaped == u'P' || escaped == u'N' || escaped == u'x') && peek() == u'{') {
                    while (!atEnd() && m_text[m_at] != u'}') {
                        ++m_at;
                    }
                    ++m_at;
                }
                continue;
            }
            if (c == u'#' && blanksIgnored()) {
                throw OutlineFailure{}; // a comment inside the class
            }
            if (c == u'[') {
                ++depth;
                ++m_at;
                if (peek() == u'^') {
                    ++m_at;
                }
                if (peek() == u']') {
                    throw OutlineFailure{};
                }
                continue;
            }
            ++m_at;
            if (c == u']' && --depth == 0) {
                return;
            }
        }
    }

    // Reads a backslash and what belongs to it. Assertions return the empty start, elements of
    // unknown extent return anywhere(), and the rest leave the switch to be measured by probe.
    Start escape()
    {
        const size_t begin = m_at;
        const char16_t c = peek(1);
        m_at += 2;
        switch (c) {
            case u'b':
            case u'B':
            case u'A':
            case u'z':
            case u'Z':
                return {};
            case u'G':
                throw OutlineFailure{}; // anchored to where the search starts
            case u'k':
                // A named reference: an alternative compiled alone either holds the group or does not compile.
                while (!atEnd() && m_text[m_at] != u'>') {
                    ++m_at;
                }
                ++m_at;
                return Start::anywhere();
            case u'Q':
                while (!atEnd() && m_text.substr(m_at, 2) != u"\\E") {
                    ++m_at;
                }
                // Moves past the "\E", or to the end of the text when there is none.
                m_at = std::min(m_at + 2, m_text.size());
                return Start::anywhere();
            case u'X':
            case u'R':
                return Start::anywhere();
            case u'p':
            case u'P':
            case u'N':
            case u'x':
                if (peek() == u'{') {
                    while (!atEnd() && m_text[m_at] != u'}') {
                        ++m_at;
                    }
                    ++m_at;
                } else if (c == u'x') {
                    m_at += 2;
                } else {
                    m_at += 1;
                }
                break;
            case u'u':
                m_at += 4;
                break;
            case u'U':
                m_at += 8;
                break;
            case u'c':
                m_at += 1;
                break;
            case u'0':
                for (int digits = 0; digits < 3 && peek() >= u'0' && peek() <= u'7'; ++digits) {
                    ++m_at;
                }
                break;
            case u'd':
            case u'D':
            case u'w':
            case u'W':
            case u's':
            case u'S':
            case u'h':
            case u'H':
            case u'v':
            case u'V':
            case u'e':
            case u'f':
            case u'n':
            case u'r':
            case u't':
            case u'a':
                break;
            default:
                if (c >= u'1' && c <= u'9') {
                    // ICU reads further digits only while the number stays below the groups opened so far.
                    size_t group = c - u'0';
                    // With 12 groups opened, "\12" grows from 1 to 12. With one group opened it
                    // stays 1, and the "2" left over makes the expression inseparable.
                    while (group < m_captures && peek() >= u'0' && peek() <= u'9') {
                        group = group * 10 + (peek() - u'0');
                        ++m_at;
                    }
                    if (peek() >= u'0' && peek() <= u'9') {
                        m_separable = false; // a digit that may or may not belong to the reference
                    }
                    m_references.push_back({begin, m_at - begin, group});
                    return Start::anywhere();
                }
                // A letter not handled above has a meaning the analysis does not know; 0 means
                // that the pattern ends with the backslash.
                if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == 0) {
                    throw OutlineFailure{};
                }
                if (U16_IS_LEAD(c) && U16_IS_TRAIL(peek())) {
                    ++m_at;
                }
                if (!caseFolded()) {
                    StartCharacters characters;
                    characters.add(c);
                    return Start::consuming(characters);
                }
                break;
        }
        if (m_at > m_text.size()) {
            throw OutlineFailure{};
        }
        return Start::consuming(probe(m_text.substr(begin, m_at - begin), m_flags));
    }

    std::u16string_view m_text;
    size_t m_at = 0;
    // The flags in force at m_at, also handed to probe, so an element is measured as it would
    // match there.
    uint32_t m_flags = 0;
    bool m_separable = true;
    size_t m_captures = 0; // capture groups opened so far
    size_t m_settings = 0; // flag settings read so far
    std::vector<ExpressionOutline::Reference> m_references;
};

// The source from `from` to `to`, its numbered back-references renumbered for `alternative` compiled alone.
void appendSource(std::u16string &out, std::u16string_view pattern, size_t from, size_t to,
                  const ExpressionOutline &outline, const ExpressionAlternative &alternative)
{
    // References were recorded while parsing from left to right, so they are in source order and
    // `from` can move forward through them.
    for (const auto &reference : outline.references) {
        if (reference.location < from || reference.location >= to) {
            continue;
        }
        out.append(pattern.substr(from, reference.location - from));
        // With two groups before the alternative, "\3" becomes "(?:\1)". The wrapping keeps a
        // following digit from joining the number and lets a following quantifier apply to the
        // whole reference.
        if (reference.group > alternative.groupsBefore) {
            // A group of its own, or a later one (which fails to compile alone, and the split is not used).
            out += u"(?:\\";
            for (char c : std::to_string(reference.group - alternative.groupsBefore)) {
                out += static_cast<char16_t>(c);
            }
            out += u')';
        } else {
            out += u"(?!)";
        }
        from = reference.location + reference.length;
    }
    out.append(pattern.substr(from, to - from));
}

// Copies the range and rewrites only the contents of the recorded groups. For "(?:ab|cd)x" and the
// unit "c" it writes "(?:cd)x"; for "z" it writes "(?:(?!))x". Branches recurse with their own
// leading groups, which lie inside them in source order.
void appendNarrowed(std::u16string &out, std::u16string_view pattern, size_t from, size_t to,
                    const std::vector<LeadingGroup> &groups, char16_t unit, const ExpressionOutline &outline,
                    const ExpressionAlternative &alternative)
{
    size_t at = from;
    for (const auto &group : groups) {
        appendSource(out, pattern, at, group.contentStart, outline, alternative);
        bool any = false;
        for (const auto &branch : group.branches) {
            if (branch.removable && !branch.start.contains(unit)) {
                continue;
            }
            // A flag is needed instead of a look at the output, because a kept branch may be
            // empty: in "(?:|a)" the "|" must still be written.
            if (any) {
                out += u'|';
            }
            appendNarrowed(out, pattern, branch.location, branch.location + branch.length, branch.groups, unit, outline,
                           alternative);
            any = true;
        }
        if (!any) {
            out += u"(?!)";
        }
        // Points at the ")", so the closing parenthesis and a "?" after it are copied with the
        // text that follows.
        at = group.contentEnd;
    }
    appendSource(out, pattern, at, to, outline, alternative);
}

} // namespace

// The offsets in the outline index into `pattern`, so it has to be the text the outline was made
// from. The prefix with the leading flag settings is not part of the result.
std::u16string alternativeText(std::u16string_view pattern, const ExpressionOutline &outline,
                               const ExpressionAlternative &alternative)
{
    std::u16string out;
    appendSource(out, pattern, alternative.location, alternative.location + alternative.length, outline, alternative);
    return out;
}

// Valid only for an attempt where the next unit is `unit`; at another position a branch left out
// here could match. As in alternativeText, the prefix is not included.
std::u16string narrowedAlternative(std::u16string_view pattern, const ExpressionOutline &outline,
                                   const ExpressionAlternative &alternative, char16_t unit)
{
    std::u16string out;
    appendNarrowed(out, pattern, alternative.location, alternative.location + alternative.length, alternative.groups,
                   unit, outline, alternative);
    return out;
}

std::optional<ExpressionOutline> outlineExpression(std::u16string_view pattern, uint32_t flags)
{
    // Only OutlineFailure is turned into an empty result; other exceptions, such as running out of
    // memory, pass through to the caller.
    try {
        return Outliner(pattern, flags).outline();
    } catch (const OutlineFailure &) {
        return std::nullopt;
    }
}

} // namespace quorvel
