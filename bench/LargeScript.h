#pragma once

#include <string>

namespace quorvel::bench {

// About 20 MB of JavaScript in 432,000 lines: eight-line functions with keywords, strings, numbers, comments and
// templates.
inline std::string largeScript()
{
    std::string text;
    text.reserve(20'500'000);
    for (int i = 0; i < 54'000; ++i) {
        const auto n = std::to_string(i);
        text += "// Helper " + n + " returns a formatted summary of its arguments (for the start-up benchmark).\n";
        text += "function helper" + n + "(first, second, options) {\n";
        text += "    const label = \"item-" + n + "\", limit = " + n + " * 0x1F;\n";
        text += "    if (first > limit && options.strict !== false) {\n";
        text += "        return `${label}: ${first - second} of ${limit}`;\n";
        text += "    }\n";
        text += "    return new Array(second).fill(null).length + 3.5;\n";
        text += "}\n";
    }
    return text;
}

// About 20 MB of HTML in 400,000 lines: sections of paragraphs, lists and links, each with a small script whose
// keywords show the colouring.
inline std::string largePage()
{
    std::string text = "<!DOCTYPE html>\n<html>\n<head><title>Large page</title></head>\n<body>\n";
    text.reserve(20'500'000);
    for (int i = 0; text.size() < 20'000'000; ++i) {
        const auto n = std::to_string(i);
        text +=
            "<script>\nfunction section" + n + "() { return document.getElementById(\"s" + n + "\"); }\n</script>\n";
        text += "<section id=\"s" + n + "\" class=\"part\">\n  <h2>Section " + n + "</h2>\n";
        for (int line = 0; line < 8; ++line) {
            text += "  <p class=\"text\">Paragraph " + std::to_string(line) + " of section " + n +
                    " with <a href=\"#s" + n + "\">a link</a> &amp; <em>some emphasis</em>.</p>\n";
        }
        text += "  <ul>\n    <li data-n=\"" + n + "\">one</li>\n    <li>two</li>\n  </ul>\n</section>\n";
    }
    return text + "</body>\n</html>\n";
}

} // namespace quorvel::bench
