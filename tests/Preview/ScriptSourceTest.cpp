/*
 * Runs `isModuleScript` over a table of short scripts, each paired with the answer expected. The
 * table holds real declarations beside look-alikes, so a plain search for the keywords would fail
 * it.
 */
#include "Preview/ScriptSource.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct Case
{
    const char *text;
    bool module;
};

TEST(ScriptSource, AScriptIsAModuleOnlyWhenItsCodeDeclaresImportsOrExports)
{
    // The false rows put the keywords where they declare nothing: in comments, strings, template
    // text, regular expressions and member names, or as the call `import(...)`. Some true rows
    // hide a real declaration behind such text. The unterminated string ends at its line break, so
    // the export on the next line still counts.
    const std::vector<Case> cases = {
        {"import { add } from './math.js';\nconsole.log(add(1, 2));", true},
        {"import add from './math.js'", true},
        {"import * as math from './math.js'", true},
        {"import './side-effects.js';", true},
        {"import\n  {\n a }\n from 'x'", true},
        {"export const answer = 42;", true},
        {"export default function () {}", true},
        {"export { a as b };", true},
        {"export * from './all.js';", true},
        {"console.log(import.meta.url);", true},
        {"#!/usr/bin/env node\nexport const x = 1;", true},
        {"const a = 1; /* comment */ export { a };", true},
        {"const t = `a ${`b ${1}`} c`;\nexport const u = t;", true},
        {"if (x) { const re = /[/]import x from/g; }\nexport {};", true},
        {"document.body.append('x'); // export default nothing", false},
        {"/* import x from 'y' */ run();", false},
        {"const s = 'import x from \"y\"'; const d = \"export const a\";", false},
        {"const t = `\nimport x from 'y'\n${'export { z }'}\n`;", false},
        {"const re = /export default/; const half = total / 2 / count;", false},
        {"import('./lazy.js').then((m) => m.run());", false},
        {"const o = { import: 1, export: 2 }; o.import = o.export;", false},
        {"class Loader { import() {} export() {} #import = 1; }", false},
        {"loader?.import?.(url); loader.export", false},
        {"const importer = 1, exports = {}; module.exports = exports;", false},
        {"\\u0065xport", false},
        {"'unterminated\nexport const x = 1;", true},
        {"", false},
    };
    for (const auto &item : cases) {
        // The text is printed with a failure, because every row fails on this same line, and
        // EXPECT lets the remaining rows run.
        EXPECT_EQ(isModuleScript(item.text), item.module) << item.text;
    }
}

} // namespace
} // namespace quorvel
