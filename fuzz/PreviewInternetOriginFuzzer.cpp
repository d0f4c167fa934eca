/*
 * Turns the input into an origin and ends early when there is none. The address is then taken
 * apart, fed back to make, which must give an equal origin, and used to try the compiled URL
 * filter. Nothing is kept between inputs.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <unicode/regex.h>

#include "Preview/PreviewInternetOrigin.h"

// Whatever text gives an origin gives a plain "http(s)://host[:port]" address that builds the same origin again,
// and its URL filter matches the address followed by a path but not a longer host or port.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quorvel;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto origin = PreviewInternetOrigin::make(input);
    if (!origin) {
        return 0;
    }
    const std::string &address = origin->address();
    const auto separator = address.find("://");
    const std::string scheme = address.substr(0, separator);
    // Without a separator, substr above returns the whole address, so a bare "http" would pass the
    // scheme test alone; stopping here also keeps npos + 3 from wrapping to 2 below.
    if ((scheme != "http" && scheme != "https") || separator == std::string::npos) {
        std::abort();
    }
    const std::string rest = address.substr(separator + 3);
    if (rest.empty() || rest.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.:[]") != std::string::npos) {
        std::abort();
    }
    const auto again = PreviewInternetOrigin::make(address);
    if (!again || *again != *origin) {
        std::abort();
    }

    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const std::string filter = origin->urlFilter();
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(filter), 0, parseError, status));
    if (U_FAILURE(status)) {
        std::abort();
    }
    // lookingAt anchors at the start but need not reach the end, so a path may follow the match.
    // The matcher refers to the text without copying it, so the text is declared first and
    // outlives it.
    const auto matches = [&](const std::string &url) {
        const icu::UnicodeString text = icu::UnicodeString::fromUTF8(url);
        UErrorCode matchStatus = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, matchStatus));
        return matcher->lookingAt(matchStatus) && U_SUCCESS(matchStatus);
    };
    if (!matches(address + "/") || !matches(address + "/a?b#c") || matches(address + "0/") || matches(address + "a/") ||
        matches(address)) {
        std::abort();
    }
    return 0;
}
