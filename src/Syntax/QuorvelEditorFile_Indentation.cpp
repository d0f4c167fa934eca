/*
 * Parses the text of a syntax's indentation rules, one rule per line, into rules with two actions,
 * optional context steps and a compiled expression. A fixed expression splits the line, the
 * actions are converted, the options are cut at semicolons, and the rule's own expression is
 * compiled last. A fault at one of these stages is diagnosed and drops that line only, so the
 * rules before and after it stand. The two matchers and the ICU status are shared by all lines and
 * must be reset before reuse.
 */
#include "Syntax/QuorvelEditorFile.h"

#include "Platform/UTF16.h"
#include "Syntax/QuorvelEditorFilePrivate.h"
#include "Syntax/RegularExpression.h"

namespace quorvel {

using namespace definition;

namespace {

// Splits "block(+0,+4;push:body)-NSRegularExpression: \{" into the name "block", the actions "+0"
// and "+4", the options ";push:body" and the source "\{". The options cannot hold a closing
// parenthesis, and blanks at the end of the line belong to the source.
const icu::RegexPattern &ruleExpression()
{
    static const auto expression = compileFixedExpression(
        uR"re(^\s*([A-Za-z][A-Za-z0-9]*)\(\s*([+=-][0-9]+)\s*,\s*([+=-][0-9]+)\s*((?:;[^)]*)?)\)-NSRegularExpression:\s*(.+)$)re");
    return *expression;
}

// The anchors make a plain search cover the whole piece, so "push:a b" fails; blanks are allowed
// only around the colon.
const icu::RegexPattern &contextExpression()
{
    static const auto expression =
        compileFixedExpression(uR"re(^(push|resume|pop)\s*:\s*([A-Za-z][A-Za-z0-9]*)$)re", UREGEX_CASE_INSENSITIVE);
    return *expression;
}

// "+n", "-n" or "=n" with n at most 40.
std::optional<IndentationAction> actionFrom(const icu::UnicodeString &text)
{
    // The rule expression has already checked the sign and digits, so each unit from index 1 on is
    // a digit. Testing inside the loop keeps a long run of digits from overflowing: "+999" stops
    // at 99.
    uint64_t magnitude = 0;
    for (int32_t i = 1; i < text.length(); ++i) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(text.charAt(i) - u'0');
        if (magnitude > 40) {
            return std::nullopt;
        }
    }
    const int value = static_cast<int>(magnitude);
    // "=4" sets 4, "-4" adjusts by -4 and "+0" adjusts by 0.
    switch (text.charAt(0)) {
        case u'=':
            return IndentationAction::set(value);
        case u'-':
            return IndentationAction::adjust(-value);
        default:
            return IndentationAction::adjust(value);
    }
}

} // namespace

std::vector<QuorvelEditorFile::IndentationRule> QuorvelEditorFile::readIndentation(std::string_view text,
                                                                                   std::string_view syntaxName) const
{
    const std::string syntax(syntaxName);
    std::vector<IndentationRule> rules;
    if (text.empty()) {
        return rules;
    }
    // An ICU matcher refers to its input instead of copying it, so this text is a named local
    // declared before the matchers; a temporary would leave them dangling.
    const icu::UnicodeString empty;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(ruleExpression().matcher(empty, status));
    const std::unique_ptr<icu::RegexMatcher> step(contextExpression().matcher(empty, status));
    if (U_FAILURE(status)) {
        return rules;
    }
    for (const icu::UnicodeString &line : linesOf(unicode(text))) {
        if (trimmed(line, isBlank).isEmpty()) {
            continue;
        }
        matcher->reset(line);
        // ICU calls do nothing when the status already holds a failure, so one left over from an
        // earlier line would make the later lines fail too.
        status = U_ZERO_ERROR;
        if (!matcher->matches(status) || U_FAILURE(status)) {
            diagnose("Invalid indentation declaration in " + syntax + ": " + utf8(line));
            continue;
        }
        IndentationRule rule;
        rule.name = utf8(matcher->group(1, status));
        const std::string qualified = syntax + "." + rule.name;
        const auto thisLine = actionFrom(matcher->group(2, status));
        const auto followingLines = actionFrom(matcher->group(3, status));
        if (!thisLine || !followingLines) {
            diagnose("Invalid indentation action in " + qualified);
            continue;
        }
        rule.thisLine = *thisLine;
        rule.followingLines = *followingLines;

        const icu::UnicodeString options = matcher->group(4, status);
        const icu::UnicodeString source = matcher->group(5, status);
        bool validContext = true;
        if (!options.isEmpty()) {
            // The option text begins with ";": the piece before it is dropped.
            int32_t start = 1;
            // ";preserve; push:body" gives the pieces "preserve" and "push:body". An empty piece,
            // as after a trailing semicolon, matches nothing and spoils the whole rule.
            for (;;) {
                const int32_t semicolon = options.indexOf(u';', start);
                const int32_t end = semicolon < 0 ? options.length() : semicolon;
                const icu::UnicodeString piece = trimmed(options.tempSubStringBetween(start, end), isBlank);
                const icu::UnicodeString lower = lowerCased(piece);
                if (lower == icu::UnicodeString(u"preserve")) {
                    rule.preservesInteriorPrefixes = true;
                } else if (lower == icu::UnicodeString(u"clear")) {
                    rule.context.push_back(IndentationContext::clear());
                } else {
                    step->reset(piece);
                    if (!step->find(status) || U_FAILURE(status)) {
                        validContext = false;
                        break;
                    }
                    const icu::UnicodeString keyword = lowerCased(step->group(1, status));
                    // Lower-casing matches what the structure-pattern reader does to its frame
                    // names, so both texts may spell a frame in any letter case. The rule's own
                    // name keeps its case.
                    std::string frameName = utf8(lowerCased(step->group(2, status)));
                    if (keyword == icu::UnicodeString(u"push")) {
                        rule.context.push_back(IndentationContext::push(std::move(frameName)));
                    } else if (keyword == icu::UnicodeString(u"resume")) {
                        rule.context.push_back(IndentationContext::resume(std::move(frameName)));
                    } else {
                        rule.context.push_back(IndentationContext::pop(std::move(frameName)));
                    }
                }
                if (semicolon < 0) {
                    break;
                }
                start = semicolon + 1;
            }
        }
        if (!validContext) {
            diagnose("Invalid indentation context in " + qualified);
            continue;
        }
        bool ordered = true;
        // Starting at 1 leaves the first step free to be of any kind: pop, push, push passes,
        // while push, pop fails. The preserve option adds no step, so it may stand anywhere among
        // them.
        for (size_t i = 1; i < rule.context.size(); ++i) {
            if (rule.context[i].kind != IndentationContext::Kind::Push) {
                ordered = false;
            }
        }
        if (!ordered) {
            diagnose("Indentation context must start with at most one clear/resume/pop, then pushes: " + qualified);
            continue;
        }

        std::shared_ptr<const icu::RegexPattern> regex;
        try {
            regex = compileRegularExpression(std::u16string_view(source.getBuffer(), source.length()));
        } catch (const Error &error) {
            diagnose("Invalid indentation regex in " + qualified + ": " + error.description());
            continue;
        }
        // An expression that matches empty text, such as "\s*", is refused. The status is tested
        // first because a matcher that could not be created must not be searched; that case gets
        // the same message.
        std::unique_ptr<icu::RegexMatcher> probe(regex->matcher(empty, status));
        if (U_FAILURE(status) || probe->find(status)) {
            diagnose("Zero-length indentation rule: " + qualified);
            continue;
        }
        rule.regex = std::move(regex);
        // Rules keep the order of their lines, and names are not checked for duplicates, so two
        // rules of one name both stay.
        rules.push_back(std::move(rule));
    }
    return rules;
}

} // namespace quorvel
