#pragma once

#include <string>

namespace quorvel::test {

// A script shaped like a large bundled package: renderers whose templates hold further templates inside their
// interpolations, long templates of embedded style sheets, and ordinary code between them.
inline std::string bundleShapedScript(int units)
{
    std::string text = "(function (modules) {\n";
    for (int unit = 0; unit < units; ++unit) {
        const auto n = std::to_string(unit);
        text += "  function render" + n +
                "(items, options) {\n"
                "    return `<ul class=\"${options.cls}\">${items.map((item) => `<li data-id=\"${item.id}\">"
                "${item.label ? `<b>${escape(item.label)}</b>` : ''}</li>`).join(\"\")}</ul>`;\n"
                "  }\n"
                "  const styles" +
                n + " = `\n";
        for (int line = 0; line < 400; ++line) {
            text += "    .item-" + std::to_string(line) + " { color: red; margin: ${gap * " + std::to_string(line) +
                    "}px; }\n";
        }
        text += "  `;\n"
                "  modules[" +
                n + "] = { render: render" + n + ", styles: styles" + n + ", size: 0x" + n + " };\n";
    }
    return text + "})([]);\nconst last = true;\n";
}

} // namespace quorvel::test
