#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <unicode/regex.h>

namespace quorvel {

// The error domain of expressions ICU refuses to compile; the code is ICU's UErrorCode.
inline constexpr std::string_view regularExpressionErrorDomain = "QuorvelApp.RegularExpression";

// Compiles an ICU expression. Throws Error (regularExpressionErrorDomain) with ICU's reason and the place of
// the fault when it does not compile.
std::unique_ptr<icu::RegexPattern> compileRegularExpression(std::u16string_view pattern, uint32_t flags = 0);

// Compiles one of the program's own fixed expressions; a failure there is a programming error and aborts.
std::unique_ptr<icu::RegexPattern> compileFixedExpression(std::u16string_view pattern, uint32_t flags = 0);

} // namespace quorvel
