/*
 * Checks what beginRun() does to a page and what it sets up for the run: the inserted element, the
 * host, the base URL and the list of parser-blocking scripts. It then checks how candidate() turns
 * URLs of that run back into file paths. A base URL has one marker for each folder level, and
 * candidate() reads these markers to find the folder again, so the two must agree. The handler is
 * used directly, without tasks or reads, and text goes through UTF-16 on the way in and out.
 */
#include <gtest/gtest.h>

#include "Platform/Logger.h"
#include "Platform/UTF16.h"
#include "Preview/PreviewFilePermissions.h"
#include "PreviewTestSupport.h"

namespace quorvel {
namespace {

using Policy = PreviewFilePermissions::Policy;
using Scope = PreviewFilePermissions::Scope;

// Stands for one folder level in a base URL. Because the levels are real path segments, "../" in a
// page removes one of them instead of stopping at the root of the URL.
const std::string marker = "_quorvel_folder/";

// Starts a new run as well as returning the page, so the handler's host, base URL and script list
// change with each call. Values read from the handler before the call belong to the previous run.
std::string rewritten(PreviewFilePermissions &handler, const std::filesystem::path &document, std::string_view html)
{
    return utf8(handler.beginRun(document, utf16(html)));
}

// The page with the inserted element written as "@".
std::string shown(const PreviewFilePermissions &handler, std::string page)
{
    // Built from the handler's current base URL, so the page must come from that handler's latest
    // run. If the element is absent the page is returned unchanged, and a comparison with an
    // expected "@" then fails.
    const std::string element = "<base href=\"" + handler.baseURL() + "\">";
    if (const auto at = page.find(element); at != std::string::npos) {
        page.replace(at, element.size(), "@");
    }
    return page;
}

// A page that brings its own base element would resolve its links there, so the handler inserts
// nothing and opens no run: no host, no folder and no file for any URL tried.
TEST(PreviewRunTest, APageWithItsOwnBaseElementIsLeftAloneAndGetsNoRun)
{
    // The search works on the text, not on parsed elements: a base tag inside a comment or a
    // script string counts as well. Letter case is ignored, and a line break may follow the name.
    const char *const pages[] = {
        "<html><head><BASE HREF=\"https://example.com/\"></head></html>",
        "<!-- <base href=x> --><p>",
        "<script>const s = '<base/>';</script>",
        "<base\n>",
    };
    for (const char *page : pages) {
        SCOPED_TRACE(page);
        LogCapture log;
        auto handler = PreviewFilePermissions::create(Policy::preview, true);
        EXPECT_EQ(rewritten(*handler, "/Users/a/site/index.html", page), page);
        EXPECT_EQ(log.events("previewPermissionExistingBaseSkipped").size(), 1u);
        EXPECT_FALSE(handler->host());
        EXPECT_FALSE(handler->folder());
        EXPECT_FALSE(handler->candidate("quorvel-resource://any/x.css"));
    }
    LogCapture log;
    auto handler = PreviewFilePermissions::create(Policy::preview, true);
    // "basefont" merely starts with the same letters. The name must end after "base" for the page
    // to be skipped.
    EXPECT_EQ(shown(*handler, rewritten(*handler, "/Users/a/site/index.html", "<basefont size=3><p>")),
              "@<basefont size=3><p>");
    EXPECT_TRUE(log.events("previewPermissionExistingBaseSkipped").empty());
}

// A page without a file, or with a relative path, has no folder to serve from. This is an ordinary
// case, so the log must stay empty.
TEST(PreviewRunTest, WithoutADocumentFileThePageIsUnchangedAndNothingIsLogged)
{
    LogCapture log;
    auto handler = PreviewFilePermissions::create(Policy::preview, true);
    EXPECT_EQ(utf8(handler->beginRun(std::nullopt, u"<p>hi")), "<p>hi");
    EXPECT_EQ(utf8(handler->beginRun(std::filesystem::path("relative/index.html"), u"<p>hi")), "<p>hi");
    EXPECT_FALSE(handler->host());
    EXPECT_TRUE(log.messages().empty());
}

TEST(PreviewRunTest, TheBaseURLCarriesOneMarkerPerFolderLevelUnderAFreshHost)
{
    auto handler = PreviewFilePermissions::create(Policy::preview, true);
    // A document directly in the root has no folder levels, so the base URL ends right after the
    // host, without a marker.
    rewritten(*handler, "/index.html", "");
    const std::string rootHost = *handler->host();
    EXPECT_EQ(handler->baseURL(), "quorvel-resource://" + rootHost + "/");
    EXPECT_EQ(rootHost.size(), 36u);
    ASSERT_TRUE(Uuid::fromString(rootHost));
    // The host must already be in the lower-case form of a UUID, because URLs are matched against
    // it in their exact form.
    EXPECT_EQ(Uuid::fromString(rootHost)->lowercaseString(), rootHost);

    // The path is normalized before its levels are counted: "./" and "c/../" drop out, which
    // leaves /a/b/c and therefore three markers.
    rewritten(*handler, "/a/b/./c/../c/index.html", "");
    EXPECT_EQ(handler->folder(), std::filesystem::path("/a/b/c"));
    EXPECT_NE(*handler->host(), rootHost);
    EXPECT_EQ(handler->baseURL(), "quorvel-resource://" + *handler->host() + "/" + marker + marker + marker);
}

// Beginning at the top, a byte order mark, comments, the doctype and the html and head tags are
// passed over, and the element goes in after them. A ">" inside a quoted attribute doesn't end a
// tag. After a head tag the element follows directly, before the line break; without one the white
// space is passed over too. "<header>" is not a head tag, and an empty page still gets the
// element.
TEST(PreviewRunTest, TheElementLandsAtTheEndOfTheHeadPrefix)
{
    struct Case
    {
        const char *page;
        const char *expected;
    };

    // clang-format off
    const Case cases[] = {
        {"\xEF\xBB\xBF<!DOCTYPE html>\n<!-- note -->\n<html lang=\"en\">\n<head data-x=\"a>b\">\n<title>",
         "\xEF\xBB\xBF<!DOCTYPE html>\n<!-- note -->\n<html lang=\"en\">\n<head data-x=\"a>b\">@\n<title>"},
        {"<HTML><HEAD><title>", "<HTML><HEAD>@<title>"},
        {"<html class='a>b'>\n  <body>", "<html class='a>b'>\n  @<body>"},
        {"  <!-- x --> <!doctype html> <p>hi", "  <!-- x --> <!doctype html> @<p>hi"},
        {"<p>hi", "@<p>hi"},
        {"<header>x</header>", "@<header>x</header>"},
        {"", "@"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        auto handler = PreviewFilePermissions::create(Policy::preview, true);
        // rewritten() runs before the body of shown(), so the base URL that shown() looks for is
        // the one just inserted.
        EXPECT_EQ(shown(*handler, rewritten(*handler, "/Users/a/site/index.html", c.page)), c.expected);
    }
}

// Image policy pages get a meta element that only carries the base URL. Unlike a base element it
// leaves the page's relative links as they are.
TEST(PreviewRunTest, EditorPagesGetTheImageBaseAndNoScriptScan)
{
    auto handler = PreviewFilePermissions::create(Policy::rasterImages, true);
    const auto page = rewritten(*handler, "/Users/a/site/x.png", "<head><script src=\"app.js\"></script>");
    EXPECT_EQ(page, "<head><meta name=\"quorvel-image-base\" content=\"" + handler->baseURL() +
                        "\"><script src=\"app.js\"></script>");
    // The page does contain a plain script, so an empty list shows that the scan was left out and
    // not that nothing matched.
    EXPECT_TRUE(handler->parserScripts().empty());
}

TEST(PreviewRunTest, ParserBlockingScriptsAreFoundWithTheirLines)
{
    // A name of 73 characters, longer than a prompt should show; the expected entry has only its
    // first 60.
    const std::string longName = std::string(70, 'n') + ".js";
    // clang-format off
    const std::string page = "<!doctype html>\r\n"                                                 // 1
                             "<html><head><script src=\"app.js\"></script>\r\n"                    // 2
                             "<script type=\" Text/JavaScript \" src=\" lib/t.js \"></script>\r\n" // 3
                             "<script type=module src=m.js></script><script async=false src=a.js>" // 4
                             "</script><script defer src=d.js></script><script nomodule src=n.js>" // 4
                             "</script>\r\n"                                                       // 4
                             "<script src=\"x.js?a&b\"></script><script src=\"x.js#f\"></script>"  // 5
                             "<script src=\"\"></script><script src=\"https://cdn.example/c.js\">" // 5
                             "</script>\n"                                                         // 5
                             "<!-- <script src=\"comment.js\"></script> -->\r"                     // 6
                             "<textarea><script src=\"ta.js\"></script></textarea>\u2028"          // 7
                             "<SCRIPT SRC='first.js' src='second.js'></SCRIPT>\n"                  // 8
                             "<script src=\"app.js\"></script>\n"                                  // 9
                             "<script src=../up.js></script>\n"                                    // 10
                             "<script src=\"" + longName + "\"></script>\n"                        // 11
                             "<script src=\"/abs.js\"></script>";                                 // 12
    // clang-format on
    auto handler = PreviewFilePermissions::create(Policy::preview, true);
    rewritten(*handler, "/Users/a/site/index.html", page);

    // The handler's map is keyed by full URL, which contains a random host. Sorting by name gives
    // keys that can be written down in advance.
    std::map<std::string, PreviewFilePermissions::ParserScript> byName;
    for (const auto &[url, script] : handler->parserScripts()) {
        byName.emplace(script.name, script);
    }
    using Script = PreviewFilePermissions::ParserScript;
    const std::map<std::string, Script> expected = {
        {"app.js", {"app.js", 2}},
        {"t.js", {"t.js", 3}},
        {"first.js", {"first.js", 8}},
        {"up.js", {"up.js", 10}},
        {std::string(60, 'n'), {std::string(60, 'n'), 11}},
        {"abs.js", {"abs.js", 12}},
    };
    EXPECT_EQ(byName, expected);
    // The keys are the URLs the page will really request. For "../up.js" one of the three markers
    // is gone, so two remain.
    EXPECT_TRUE(handler->parserScripts().contains(handler->baseURL() + "app.js"));
    EXPECT_TRUE(
        handler->parserScripts().contains("quorvel-resource://" + *handler->host() + "/" + marker + marker + "up.js"));
}

// Past 524,288 units the page still gets its base element, but the script scan is skipped and the
// list stays empty.
TEST(PreviewRunTest, LongPagesAreRewrittenWithoutAScan)
{
    auto handler = PreviewFilePermissions::create(Policy::preview, true);
    std::string page = "<head><script src=\"app.js\"></script>";
    // Pads the page with spaces to exactly the limit, so that the single character added later is
    // what goes over it.
    page += std::string(524288 - page.size(), ' ');
    rewritten(*handler, "/Users/a/site/index.html", page);
    EXPECT_EQ(handler->parserScripts().size(), 1u) << "exactly at the limit the page is still scanned";

    page.push_back(' ');
    const auto longer = rewritten(*handler, "/Users/a/site/index.html", page);
    EXPECT_TRUE(longer.starts_with("<head><base href="));
    EXPECT_TRUE(handler->parserScripts().empty());

    // The limit counts UTF-16 units, not bytes: 700 KB of two-byte letters is 350,000 units.
    std::string accented = "<head><script src=\"app.js\"></script>";
    while (accented.size() < 700'000) {
        accented += "\u00e9";
    }
    rewritten(*handler, "/Users/a/site/index.html", accented);
    EXPECT_EQ(handler->parserScripts().size(), 1u);
}

TEST(PreviewRunTest, AScanThatReachesItsLimitCountsAsEmpty)
{
    // Tags that never close make every search walk to the end of the page from each "<": without the limit this
    // page (30 KB) keeps the scan busy for seconds. (Much longer runs overflow ICU's backtracking stack instead,
    // which fails the search as well.)
    std::string page = "<head><script src=\"app.js\"></script><p>";
    for (int i = 0; i < 10000; ++i) {
        page += "<a ";
    }
    auto handler = PreviewFilePermissions::create(Policy::preview, true);
    const auto result = rewritten(*handler, "/Users/a/site/index.html", page);
    // The rewriting must work even when the scan gives up. The list is then empty although app.js
    // stands at the very start, so a partly finished scan leaves no entries.
    EXPECT_TRUE(result.starts_with("<head><base href="));
    EXPECT_TRUE(handler->parserScripts().empty());
}

// Each marker at the start of the path adds back one level of the document's folder. With
// /Users/a/site three markers give that folder, two give /Users/a, and none gives the file system
// root.
TEST(PreviewRunTest, SchemeURLsMapToFilesOnlyInTheirExactForm)
{
    auto handler = PreviewFilePermissions::create(Policy::preview, true);
    rewritten(*handler, "/Users/a/site/index.html", "");
    const std::string root = "quorvel-resource://" + *handler->host();
    const std::string m = "_quorvel_folder/";

    // No expected path means that the URL must name no file at all. The path is decoded once and
    // then split, so "%2F" separates folders and "%5Fquorvel%5Ffolder" counts as a marker. For the
    // same reason encoded dots are rejected like plain ones.
    struct Case
    {
        std::string url;
        std::optional<std::string> expected;
    };

    // clang-format off
    const Case cases[] = {
        {root + "/" + m + m + m + "img/x.png",           "/Users/a/site/img/x.png"},
        {root + "/" + m + m + "x.css",                   "/Users/a/x.css"},
        {root + "/img/x.png",                            "/img/x.png"},       // no markers: below the root
        {root + "/" + m + m + m + "x.png?_quorvel_retry=1#top", "/Users/a/site/x.png"},
        {root + "//" + m + m + "/" + m + "x%20y.png",    "/Users/a/site/x y.png"},
        {root + "/" + m + m + m + "x%2Fy.png",           "/Users/a/site/x/y.png"},
        {root + "/" + m + m + m + "%C3%A9.png",          "/Users/a/site/\xC3\xA9.png"},
        {root + "/" + m + m + m + m + "x.png",           std::nullopt},       // more markers than levels
        {root + "/" + m + m + m + "img/" + m + "x.png",  std::nullopt},       // a marker past the start
        {root + "/" + m + m + m,                         std::nullopt},       // only markers
        {root + "/" + m + m + m + "img/",                std::nullopt},       // a folder
        {root + "/" + m + m + m + "../x.png",            std::nullopt},
        {root + "/" + m + m + m + "%2E%2E/x.png",        std::nullopt},
        {root + "/" + m + m + m + "%2e/x.png",           std::nullopt},
        {root + "/" + m + m + m + "img%2F..%2Fx.png",    std::nullopt},
        {root + "/" + m + m + "%5Fquorvel%5Ffolder/x.png", "/Users/a/site/x.png"}, // decoded, then split
        {root + "/" + m + m + m + "%5Fquorvel%5Ffolder/x.png", std::nullopt},
        {root + "/" + m + m + m + "x%00.png",            std::nullopt},
        {root + "/" + m + m + m + "x%5C..%5Cy.png",      std::nullopt},
        {root + "/" + m + m + m + "x\\y.png",            std::nullopt},
        {root + "/" + m + m + m + "x%zz.png",            std::nullopt},
        {root + "/" + m + m + m + "x%2.png",             std::nullopt},
        {root + "/" + m + m + m + "x%FF.png",            std::nullopt},       // not UTF-8 once decoded
        {root,                                           std::nullopt},
        {"quorvel-resource://user@" + *handler->host() + "/x.png",   std::nullopt},
        {"quorvel-resource://:@" + *handler->host() + "/x.png",      std::nullopt},
        {"quorvel-resource://" + *handler->host() + ":80/x.png",     std::nullopt},
        {"quorvel-resource://" + *handler->host() + ":/x.png",       std::nullopt},
        {"quorvel-resource://other-host/x.png",                      std::nullopt},
        {"QUORVEL-RESOURCE://" + *handler->host() + "/x.png",        std::nullopt},
        {"file:///Users/a/site/x.png",                               std::nullopt},
        {"quorvel-resource:" + *handler->host() + "/x.png",          std::nullopt},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        const auto file = handler->candidate(c.url);
        if (c.expected) {
            // Stops the test here if there is no path, because the next line reads through the
            // result.
            ASSERT_TRUE(file);
            EXPECT_EQ(file->string(), *c.expected);
        } else {
            EXPECT_EQ(file, std::nullopt);
        }
    }
    handler->reset(true);
    // The URL would have been accepted a moment ago, as the table's third row shows. Only the end
    // of the run makes it invalid.
    EXPECT_FALSE(handler->candidate(root + "/img/x.png")) << "between runs no URL names a file";
}

TEST(PreviewRunTest, ResetForgetsTheRunAndDropsDecisionsOnlyWhenAsked)
{
    auto handler = PreviewFilePermissions::create(Policy::preview, false);
    PreviewFilePermissions::Decisions decisions;
    // The decisions are restored before any run exists; beginRun must carry them over unchanged,
    // and only reset() without an argument clears them.
    decisions.grants = {Scope::subfolders};
    handler->restoreDecisions(decisions);
    test::CallbackCounts counts;
    test::countCallbacks(*handler, counts);

    rewritten(*handler, "/Users/a/site/index.html", "<script src=app.js></script>");
    EXPECT_EQ(handler->decisions(), decisions);
    EXPECT_EQ(handler->parserScripts().size(), 1u);
    EXPECT_TRUE(handler->hasFileRequests()) << "restored decisions are listed before any request";

    handler->reset();
    EXPECT_EQ(handler->decisions(), PreviewFilePermissions::Decisions());
    EXPECT_TRUE(handler->parserScripts().empty());
    EXPECT_FALSE(handler->host());
    EXPECT_FALSE(handler->hasFileRequests());
    // Counting began after the decisions were restored, so the two permission callbacks come from
    // starting the run and resetting it. No decision callback may fire, since the user decided
    // nothing.
    EXPECT_EQ(counts, (test::CallbackCounts{.permissions = 2, .decisions = 0}));
}

} // namespace
} // namespace quorvel
