#include "Preview/PreviewInternetOrigin.h"

#include <unordered_set>

#include <gtest/gtest.h>
#include <unicode/regex.h>

namespace quorvel {
namespace {

std::optional<std::string> addressOf(std::string_view url)
{
    const auto origin = PreviewInternetOrigin::make(url);
    return origin ? std::optional(origin->address()) : std::nullopt;
}

TEST(PreviewInternetOriginTest, NormalisesHttpOriginsAndRefusesEverythingElse)
{
    const std::string host253 = std::string(249, 'a') + ".com";

    struct Case
    {
        std::string url;
        std::optional<std::string> address;
    };

    // clang-format off
    const Case cases[] = {
        {"HTTPS://Example.COM/Path?q=1#frag",  "https://example.com"},
        {"http://example.com:8080/",           "http://example.com:8080"},
        {"http://example.com:80/",             "http://example.com:80"},   // written out: kept
        {"https://example.com:0443/",          "https://example.com:443"},
        {"http://example.com:/",               "http://example.com"},
        {"http://example.com",                 "http://example.com"},
        {"http://[::1]:8080/x",                "http://[::1]:8080"},
        {"http://[FE80::A]/",                  "http://[fe80::a]"},
        {"http://192.168.0.1:3000/",           "http://192.168.0.1:3000"},
        {"http://" + host253 + "/",            "http://" + host253},
        {"http://a" + host253 + "/",           std::nullopt},              // 254 bytes
        {"ftp://example.com/",                 std::nullopt},
        {"file:///etc/passwd",                 std::nullopt},
        {"data:text/plain,hi",                 std::nullopt},
        {"about:blank",                        std::nullopt},
        {"http:///path",                       std::nullopt},
        {"http:example.com",                   std::nullopt},
        {"//example.com/",                     std::nullopt},
        {"http://user@example.com/",           std::nullopt},
        {"http://user:secret@example.com/",    std::nullopt},
        {"http://@example.com/",               std::nullopt},              // empty user: still a user
        {"http://:@example.com/",              std::nullopt},
        {"http://exa_mple.com/",               std::nullopt},
        {"http://ex%41mple.com/",              std::nullopt},
        {"http://b\xC3\xBC" "cher.example/",   std::nullopt},              // not in its ASCII form
        {"http://[fe80::1%25eth0]/",           std::nullopt},
        {"http://[::1/",                       std::nullopt},
        {"http://ex]ample.com/",               std::nullopt},
        {"http://example.com:99999/",          std::nullopt},
        {"http://example.com:8o/",             std::nullopt},
        {"http://exa mple.com/",               std::nullopt},
        {"http://example.com\n/",              std::nullopt},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(addressOf(c.url), c.address);
        if (c.address) {
            EXPECT_EQ(addressOf(*c.address), c.address) << "an address builds the same origin again";
        }
    }
}

TEST(PreviewInternetOriginTest, OneOriginPerSchemeHostAndWrittenPort)
{
    const auto a = PreviewInternetOrigin::make("https://example.com/a?x=1#f");
    const auto b = PreviewInternetOrigin::make("https://EXAMPLE.com/b/c");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(std::hash<PreviewInternetOrigin>()(*a), std::hash<PreviewInternetOrigin>()(*b));
    EXPECT_EQ((std::unordered_set<PreviewInternetOrigin>{*a, *b}).size(), 1u);
    EXPECT_NE(PreviewInternetOrigin::make("http://example.com:80/"),
              PreviewInternetOrigin::make("http://example.com/"));
    EXPECT_NE(PreviewInternetOrigin::make("http://example.com/"), PreviewInternetOrigin::make("https://example.com/"));
}

TEST(PreviewInternetOriginTest, TheURLFilterMatchesTheOriginLiterally)
{
    EXPECT_EQ(PreviewInternetOrigin::make("http://a.b/")->urlFilter(), R"(^http:\/\/a\.b/)");
    EXPECT_EQ(PreviewInternetOrigin::make("http://[::1]:8080/")->urlFilter(), R"(^http:\/\/\[::1\]:8080/)");

    struct Case
    {
        const char *origin;
        const char *url;
        bool matches;
    };

    // clang-format off
    const Case cases[] = {
        {"http://a.b/",         "http://a.b/",               true},
        {"http://a.b/",         "http://a.b/x/y?q=1#f",      true},
        {"http://a.b/",         "http://aXb/",               false},
        {"http://a.b/",         "http://a.b.c/",             false},
        {"http://a.b/",         "http://a.b:81/",            false},
        {"http://a.b/",         "https://a.b/",              false},
        {"http://a.b:8/",       "http://a.b:80/",            false},
        {"http://[::1]:8080/",  "http://[::1]:8080/api",     true},
        {"http://[::1]:8080/",  "http://[::11]:8080/",       false},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.origin) + " " + c.url);
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        const std::string filter = PreviewInternetOrigin::make(c.origin)->urlFilter();
        std::unique_ptr<icu::RegexPattern> pattern(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(filter), 0, parseError, status));
        ASSERT_TRUE(U_SUCCESS(status));
        const icu::UnicodeString url = icu::UnicodeString::fromUTF8(c.url);
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(url, status));
        EXPECT_EQ(matcher->lookingAt(status), c.matches);
    }
}

} // namespace
} // namespace quorvel
