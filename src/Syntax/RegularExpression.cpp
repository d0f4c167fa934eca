/*
 * Compiles ICU regular expressions and turns ICU's status codes into a thrown Error or, for the
 * program's own fixed expressions, into a message on stderr and an abort.
 */
#include "Syntax/RegularExpression.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/Error.h"

namespace quorvel {

std::unique_ptr<icu::RegexPattern> compileRegularExpression(std::u16string_view pattern, uint32_t flags)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    const icu::UnicodeString text(false, pattern.data(), static_cast<int32_t>(pattern.size()));
    std::unique_ptr<icu::RegexPattern> compiled;
    // ICU counts string lengths in int32_t, so a longer pattern is refused here with a status of
    // its own and takes the same error path as a syntax fault.
    if (pattern.size() > static_cast<size_t>(INT32_MAX)) {
        status = U_INDEX_OUTOFBOUNDS_ERROR;
    } else {
        compiled.reset(icu::RegexPattern::compile(text, flags, where, status));
    }
    if (U_FAILURE(status) || !compiled) {
        std::string description = "The regular expression is invalid (";
        description += u_errorName(status);
        // The size refusal leaves `where` zeroed, so its message names no offset.
        if (where.line > 0 || where.offset > 0) {
            description += " at offset " + std::to_string(where.offset);
        }
        description += ").";
        throw Error(std::string(regularExpressionErrorDomain), static_cast<int>(status), description);
    }
    return compiled;
}

std::unique_ptr<icu::RegexPattern> compileFixedExpression(std::u16string_view pattern, uint32_t flags)
{
    try {
        return compileRegularExpression(pattern, flags);
    } catch (const Error &error) {
        std::fprintf(stderr, "fixed expression does not compile: %s\n", error.what());
        std::abort();
    }
}

} // namespace quorvel
