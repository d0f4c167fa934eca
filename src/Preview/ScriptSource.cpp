#include "Preview/ScriptSource.h"

#include <array>
#include <cstddef>
#include <vector>

namespace quorvel {

namespace {

bool isIdentifierStart(unsigned char c)
{
    // Every byte of a multi-byte character counts: the scan only needs to know where words end.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c == '\\' || c >= 0x80;
}

bool isIdentifierPart(unsigned char c)
{
    return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Words after which a slash starts a regular expression, as after an operator.
bool precedesExpression(std::string_view word)
{
    static constexpr std::array<std::string_view, 15> words = {"return", "typeof", "instanceof", "in",    "of",
                                                               "new",    "delete", "void",       "throw", "case",
                                                               "do",     "else",   "yield",      "await", "extends"};
    for (const auto candidate : words) {
        if (word == candidate) {
            return true;
        }
    }
    return false;
}

class Scanner
{
public:
    explicit Scanner(std::string_view text)
        : m_text(text)
    {}

    bool findsModuleSyntax()
    {
        if (m_text.starts_with("#!")) {
            skipLine(m_at);
        }
        for (;;) {
            m_at = afterSpace(m_at);
            if (m_at >= m_text.size()) {
                return false;
            }
            const char c = m_text[m_at];
            if (c == '\'' || c == '"') {
                skipQuoted(c);
                operandEnded('"');
            } else if (c == '`') {
                ++m_at;
                skipTemplateText();
            } else if (c == '/') {
                if (m_afterOperand) {
                    ++m_at; // a division
                    punctuator('/', false);
                } else {
                    skipRegularExpression();
                    operandEnded('/');
                }
            } else if (isDigit(static_cast<unsigned char>(c)) ||
                       (c == '.' && isDigit(static_cast<unsigned char>(charAt(m_at + 1))))) {
                while (m_at < m_text.size() &&
                       (isIdentifierPart(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '.')) {
                    ++m_at;
                }
                operandEnded('0');
            } else if (isIdentifierStart(static_cast<unsigned char>(c))) {
                if (word()) {
                    return true;
                }
            } else {
                other(c);
            }
        }
    }

private:
    char charAt(std::size_t index) const { return index < m_text.size() ? m_text[index] : '\0'; }

    void skipLine(std::size_t &at) const
    {
        while (at < m_text.size() && !isLineEnd(m_text[at])) {
            ++at;
        }
    }

    // The first position at or after `at` that is neither white space nor inside a comment.
    std::size_t afterSpace(std::size_t at) const
    {
        while (at < m_text.size()) {
            if (isSpace(m_text[at])) {
                ++at;
            } else if (m_text[at] == '/' && charAt(at + 1) == '/') {
                skipLine(at);
            } else if (m_text[at] == '/' && charAt(at + 1) == '*') {
                const auto end = m_text.find("*/", at + 2);
                at = end == std::string_view::npos ? m_text.size() : end + 2;
            } else {
                break;
            }
        }
        return at;
    }

    void skipQuoted(char quote)
    {
        ++m_at;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '\\') {
                m_at += 2;
            } else if (c == quote) {
                ++m_at;
                return;
            } else if (isLineEnd(c)) {
                return; // unterminated: the line ends it
            } else {
                ++m_at;
            }
        }
    }

    // From inside a template's text to its end, or into a substitution (which a closing brace at the same depth
    // ends, back into the text).
    void skipTemplateText()
    {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '\\') {
                m_at += 2;
            } else if (c == '`') {
                ++m_at;
                operandEnded('`');
                return;
            } else if (c == '$' && charAt(m_at + 1) == '{') {
                m_at += 2;
                m_substitutions.push_back(m_depth);
                punctuator('{', false);
                return;
            } else {
                ++m_at;
            }
        }
    }

    void skipRegularExpression()
    {
        ++m_at;
        bool inClass = false;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '\\') {
                m_at += 2;
                continue;
            }
            if (isLineEnd(c)) {
                return;
            }
            ++m_at;
            if (c == '[') {
                inClass = true;
            } else if (c == ']') {
                inClass = false;
            } else if (c == '/' && !inClass) {
                break;
            }
        }
        while (m_at < m_text.size() && isIdentifierPart(static_cast<unsigned char>(m_text[m_at]))) {
            ++m_at; // the flags
        }
    }

    // An identifier or keyword; true when it begins a module's declaration.
    bool word()
    {
        const std::size_t start = m_at;
        bool escaped = false;
        while (m_at < m_text.size() && isIdentifierPart(static_cast<unsigned char>(m_text[m_at]))) {
            if (m_text[m_at] == '\\') {
                escaped = true; // an escaped keyword is no keyword
                m_at += 2;
                if (charAt(m_at - 1) == 'u' && charAt(m_at) == '{') {
                    const auto end = m_text.find('}', m_at);
                    m_at = end == std::string_view::npos ? m_text.size() : end + 1;
                }
            } else {
                ++m_at;
            }
        }
        const std::string_view text = m_text.substr(start, std::min(m_at, m_text.size()) - start);
        // After "." or "#" a word names a property or a private field.
        if (!escaped && m_previous != '.' && m_previous != '#' && (text == "import" || text == "export") &&
            beginsDeclaration(text == "import")) {
            return true;
        }
        operandEnded('a');
        m_afterOperand = !precedesExpression(text);
        return false;
    }

    // What follows an import or export keyword: a declaration of a module (import x from …, import {…}, import *,
    // import "…", import.meta; export followed by a word, "{" or "*"), or a dynamic import(…), a property name
    // ("import:", "import()" as a method) and the like.
    bool beginsDeclaration(bool import) const
    {
        const std::size_t next = afterSpace(m_at);
        const auto c = static_cast<unsigned char>(charAt(next));
        if (c == '{' || c == '*' || isIdentifierStart(c)) {
            return true;
        }
        if (!import) {
            return false;
        }
        if (c == '\'' || c == '"') {
            return true;
        }
        if (c == '.') {
            const std::size_t property = afterSpace(next + 1);
            return m_text.substr(property, 4) == "meta" &&
                   !isIdentifierPart(static_cast<unsigned char>(charAt(property + 4)));
        }
        return false;
    }

    void other(char c)
    {
        ++m_at;
        if (c == '{') {
            ++m_depth;
        } else if (c == '}') {
            if (!m_substitutions.empty() && m_substitutions.back() == m_depth) {
                m_substitutions.pop_back();
                skipTemplateText();
                return;
            }
            if (m_depth > 0) {
                --m_depth;
            }
        } else if ((c == '+' || c == '-') && charAt(m_at) == c) {
            ++m_at; // an increment leaves the operand before it as it was
            m_previous = c;
            return;
        }
        punctuator(c, c == ')' || c == ']' || c == '}');
    }

    void punctuator(char c, bool endsOperand)
    {
        m_previous = c;
        m_afterOperand = endsOperand;
    }

    void operandEnded(char kind)
    {
        m_previous = kind;
        m_afterOperand = true;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    bool m_afterOperand = false; // a slash now divides
    char m_previous = '\0';      // the last punctuator, or a stand-in for the kind of the last token
    int m_depth = 0;
    std::vector<int> m_substitutions; // the brace depths at which open template substitutions end
};

} // namespace

bool isModuleScript(std::string_view text)
{
    return Scanner(text).findsModuleSyntax();
}

} // namespace quorvel
