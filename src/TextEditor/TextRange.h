#pragma once

#include "Syntax/UTF16Range.h"

namespace quorvel {

// A range of a text in UTF-16 code units: the text view speaks the engine's ranges.
using TextRange = UTF16Range;

} // namespace quorvel
