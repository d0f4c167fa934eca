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

} // namespace quorvel::bench
