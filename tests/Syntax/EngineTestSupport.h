#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Syntax/BlockScanner.h"
#include "Syntax/QuorvelEditorFile.h"

namespace quorvel::test {

// Fixture definition files, read by the real definition reader from the raw texts in EngineTestSupport.cpp.
// "script": a script language with block comments (continuation and end), multi-line strings, brace frames and
//           indentation rules.
// "doc":    here-documents and code fences whose end expressions refer to captured texts (plain and length).
// "page":   a markup language with element frames closed by "</" + the captured tag name, whose script elements
//           hold "script" code (a nested language), and style elements coloured by the file that their type names.
// "words":  words, property names and closing braces matched without parts (they colour nothing), keywords,
//           strings, brace frames, and block comments whose continuation also matches words without parts.
const QuorvelEditorFile &scriptDefinition();
const QuorvelEditorFile &docDefinition();
const QuorvelEditorFile &pageDefinition();
const QuorvelEditorFile &wordsDefinition(); // not in allDefinitions()
const std::vector<QuorvelEditorFile> &allDefinitions();

// Builds a definition file from its head (meta entries and script blocks).
QuorvelEditorFile definitionFile(const std::string &fileName, const std::string &head);

// The body syntax of a definition file.
std::shared_ptr<const BlockSyntax> bodySyntax(const QuorvelEditorFile &file);

// The invariants every scan keeps: blocks tile the text, only the last block may be empty, frame counts grow and
// end at the frame table's size, stack and parent indices point backwards, depths follow parents.
testing::AssertionResult scanIsConsistent(const BlockScanner &scanner);

// Equal blocks (lengths, parts, capture names, stacks, frame counts) and frames.
testing::AssertionResult sameScan(const BlockScanner &patched, const BlockScanner &fresh);

// A new scanner over `text`.
std::unique_ptr<BlockScanner> freshScan(const std::shared_ptr<const BlockSyntax> &syntax, std::u16string_view text);

// "plain|match" rendering of the blocks, for readable expectations: each block as its plain text, then the
// match in brackets, e.g. "a [if] b [{]".
std::string describeBlocks(const BlockScanner &scanner);

} // namespace quorvel::test
