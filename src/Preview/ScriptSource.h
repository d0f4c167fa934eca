#pragma once

#include <string_view>

namespace quorvel {

// Whether a script's text (UTF-8) is a module: it holds an import or export declaration, or reads import.meta,
// outside comments, strings, template texts and regular expressions. Those are syntax errors in a classic script,
// so a text that has one runs only as a module; a dynamic import(…) runs in either and does not count. The scan
// reads the text once, token by token, without building anything.
bool isModuleScript(std::string_view text);

} // namespace quorvel
