/*
 * Reads the input as a UTF-16 page and passes it through beginRun of two handlers that live as
 * long as the process, one for each policy. After that call, host() picks the check: without a
 * host the page must come back untouched, with one, cutting out the element built from baseURL()
 * must give the page again. parserScripts() is then held against the line count of the same page.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "Platform/Logger.h"
#include "Preview/PreviewFilePermissions.h"

// Any page (as UTF-16, lone surrogates included) comes back unchanged or with exactly one element inserted, and
// the parser-script table holds plausible lines and names of at most 60 characters.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quorvel;
    static const auto handler = PreviewFilePermissions::create(PreviewFilePermissions::Policy::preview, true);
    static const auto editor = PreviewFilePermissions::create(PreviewFilePermissions::Policy::rasterImages, true);
    static LogCapture quiet; // pages with a base element of their own are logged
    quiet.clear();

    // An odd last byte is dropped, and pairs are read low byte first: 3C 00 gives '<'.
    std::u16string page(size / 2, u'\0');
    for (size_t i = 0; i + 1 < size; i += 2) {
        page[i / 2] = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    }
    // An upper bound rather than an exact count, since CR LF adds two: "a\r\nb" gives 3.
    std::size_t lines = 1;
    for (char16_t c : page) {
        lines += (c == u'\n' || c == u'\r' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029') ? 1 : 0;
    }

    for (const auto &target : {handler, editor}) {
        const std::u16string result = target->beginRun(std::filesystem::path("/Users/a/site/index.html"), page);
        if (!target->host()) {
            if (result != page) {
                std::abort();
            }
            continue;
        }
        const std::string base = target->baseURL();
        const std::string element = target->policy() == PreviewFilePermissions::Policy::preview
                                        ? "<base href=\"" + base + "\">"
                                        : "<meta name=\"quorvel-image-base\" content=\"" + base + "\">";
        const std::u16string inserted(element.begin(), element.end());
        const auto at = result.find(inserted);
        if (at == std::u16string::npos || result.size() != page.size() + inserted.size() ||
            result.substr(0, at) + result.substr(at + inserted.size()) != page) {
            std::abort();
        }
        for (const auto &[url, script] : target->parserScripts()) {
            if (!url.starts_with(base.substr(0, base.find('/', 20))) || script.line < 1 ||
                static_cast<std::size_t>(script.line) > lines || script.name.empty()) {
                std::abort();
            }
            const icu::UnicodeString name = icu::UnicodeString::fromUTF8(script.name);
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::BreakIterator> characters(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            characters->setText(name);
            int count = 0;
            // Counts user-perceived characters, not code units: "e" with a combining accent is
            // one. The boundary at 0 is not counted, so "ab" gives 2.
            while (characters->next() != icu::BreakIterator::DONE) {
                ++count;
            }
            if (count > 60) {
                std::abort();
            }
        }
    }
    return 0;
}
