/*
 * Checks how indentation rules are read from text and how their actions change an indentation
 * level. The read helper passes the text to the reader and hands back the accepted rules together
 * with the issues logged on the way, so a test can tell a rule that was refused from one that was
 * never seen. The last test works on IndentationAction directly and needs no text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Syntax/QuorvelEditorFile.h"
#include "SyntaxTestSupport.h"

namespace quorvel {
namespace {

using test::DefinitionIssues;
using ::testing::ElementsAre;

// The syntax name is fixed to s, which is why messages speak of s.open. The issues replace what
// the caller's vector held instead of being added to it, and without a vector they are dropped.
std::vector<IndentationRule> read(const std::string &text, std::vector<std::string> *messages = nullptr)
{
    // One empty definition serves all calls, since the rules come from the text argument. It is
    // built before the collector below, so the collector sees just what reading the rules logs.
    static const QuorvelEditorFile file("/r/T.quorveleditor.html", "");
    DefinitionIssues issues;
    auto rules = file.readIndentation(text, "s");
    if (messages) {
        *messages = issues.messages();
    }
    return rules;
}

TEST(IndentationRules, ReadsRulesWithActionsAndContext)
{
    std::vector<std::string> messages;
    // Covers the accepted spellings: blanks around separators, blank lines, a carriage return as
    // line end, keywords in either case, and -0. A signed number adjusts the level, while an
    // equals sign sets it.
    const auto rules = read("  open(+0, =40 ;push:Brace; PRESERVE ;Push : Paren)-NSRegularExpression: \\{ \n"
                            "\n \t\n"
                            "close(-40,-0;Clear;push:x;preserve;preserve)-NSRegularExpression:\\}\r"
                            "close(+1,+1)-NSRegularExpression:   \n"
                            "back(=0,+2;RESUME:Brace)-NSRegularExpression: x",
                            &messages);
    EXPECT_TRUE(messages.empty()) << testing::PrintToString(messages);
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0].name, "open");
    EXPECT_EQ(rules[0].thisLine, IndentationAction::adjust(0));
    EXPECT_EQ(rules[0].followingLines, IndentationAction::set(40));
    // preserve is a flag and not a context entry, so it may stand between two pushes or be
    // repeated without disturbing the order of the context list.
    EXPECT_THAT(rules[0].context, ElementsAre(IndentationContext::push("brace"), IndentationContext::push("paren")));
    EXPECT_TRUE(rules[0].preservesInteriorPrefixes);
    EXPECT_EQ(rules[0].regex->pattern(), icu::UnicodeString(u"\\{ ")); // trailing blanks belong to it
    EXPECT_EQ(rules[1].thisLine, IndentationAction::adjust(-40));
    EXPECT_THAT(rules[1].context, ElementsAre(IndentationContext::clear(), IndentationContext::push("x")));
    EXPECT_TRUE(rules[1].preservesInteriorPrefixes);
    EXPECT_EQ(rules[2].name, "close"); // names need not be unique
    EXPECT_TRUE(rules[2].context.empty());
    EXPECT_FALSE(rules[2].preservesInteriorPrefixes);
    EXPECT_EQ(rules[2].regex->pattern(), icu::UnicodeString(u" ")); // only blanks: the last of them
    EXPECT_THAT(rules[3].context, ElementsAre(IndentationContext::resume("brace")));
}

// A faulty line yields no rule and exactly one message. Checks run from declaration to action to
// context to expression: the line with +99, the word bad and an open parenthesis has three faults
// but reports the action alone. 41 is refused while 40 is accepted above, and a number too long
// for an integer counts as a bad action. The expressions a? and ^ compile, but are refused because
// they can match nothing.
TEST(IndentationRules, DiagnosesTheFirstFaultOfEachRule)
{
    struct Case
    {
        const char *line;
        const char *message;
    };

    // clang-format off
    const Case cases[] = {
        {"open (+0,+1)-NSRegularExpression: x", "Invalid indentation declaration in s: open (+0,+1)-NSRegularExpression: x"},
        {"open(+0,+1) -NSRegularExpression: x", "Invalid indentation declaration in s: open(+0,+1) -NSRegularExpression: x"},
        {"open(+0,+1)-nsregularexpression: x", "Invalid indentation declaration in s: open(+0,+1)-nsregularexpression: x"},
        {"open(+0,+1)-NSRegularExpression:", "Invalid indentation declaration in s: open(+0,+1)-NSRegularExpression:"},
        {"1open(+0,+1)-NSRegularExpression: x", "Invalid indentation declaration in s: 1open(+0,+1)-NSRegularExpression: x"},
        {"open(+41,+1)-NSRegularExpression: x", "Invalid indentation action in s.open"},
        {"open(+0,=99999999999999999999999)-NSRegularExpression: x", "Invalid indentation action in s.open"},
        {"open(+0,+1;)-NSRegularExpression: x", "Invalid indentation context in s.open"},
        {"open(+0,+1;;push:a)-NSRegularExpression: x", "Invalid indentation context in s.open"},
        {"open(+0,+1;push:1a)-NSRegularExpression: x", "Invalid indentation context in s.open"},
        {"open(+0,+1;jump:a)-NSRegularExpression: x", "Invalid indentation context in s.open"},
        {"open(+0,+1;push:a;pop:a)-NSRegularExpression: x",
         "Indentation context must start with at most one clear/resume/pop, then pushes: s.open"},
        {"open(+0,+1;clear;clear)-NSRegularExpression: x",
         "Indentation context must start with at most one clear/resume/pop, then pushes: s.open"},
        {"open(+99,+1;bad)-NSRegularExpression: (", "Invalid indentation action in s.open"},
        {"open(+0,+1)-NSRegularExpression: a?", "Zero-length indentation rule: s.open"},
        {"open(+0,+1)-NSRegularExpression: ^", "Zero-length indentation rule: s.open"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> messages;
        EXPECT_TRUE(read(c.line, &messages).empty());
        EXPECT_THAT(messages, ElementsAre(c.message));
    }
    std::vector<std::string> messages;
    EXPECT_TRUE(read("open(+0,+1)-NSRegularExpression: (", &messages).empty());
    ASSERT_EQ(messages.size(), 1u);
    // The rest of the message describes the compile error, so the test fixes just the part before
    // it.
    EXPECT_THAT(messages[0], ::testing::StartsWith("Invalid indentation regex in s.open: "));
    EXPECT_TRUE(read("").empty());
}

// Results are held between 0 and 4096: 3 - 5 gives 0, and 4090 + 40 = 4130 gives 4096. set ignores
// the current level but is limited in the same way.
TEST(IndentationRules, ActionsClampLevels)
{
    EXPECT_EQ(IndentationAction::adjust(-5).apply(3), 0);
    EXPECT_EQ(IndentationAction::set(12).apply(3), 12);
    EXPECT_EQ(IndentationAction::set(12).apply(4000), 12);
    EXPECT_EQ(IndentationAction::adjust(40).apply(4090), 4096);
    // The sum does not fit in 32 bits, so it has to be formed in a wider type or limited
    // beforehand to reach 4096 here.
    EXPECT_EQ(IndentationAction::adjust(INT32_MAX).apply(INT32_MAX), 4096);
    EXPECT_EQ(IndentationAction::set(-3).apply(5), 0);
}

} // namespace
} // namespace quorvel
