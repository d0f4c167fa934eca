// Feeds arbitrary bytes to the definition-file reader and to its pattern, assignment and indentation readers and
// the compiled syntax. The first byte picks the entry point, so each reader is reached without the fuzzer first
// having to discover the head syntax that leads to it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/UTF16.h"
#include "Platform/UptimeClock.h"
#include "Syntax/QuorvelEditorFile.h"

using namespace quorvel;

namespace {

const QuorvelEditorFile &emptyFile()
{
    static const QuorvelEditorFile file("/fuzz/Fuzz.quorveleditor.html", "");
    return file;
}

void exerciseSyntax(const std::string &text)
{
    const size_t cut = text.find('\n');
    const std::string pattern = text.substr(0, cut);
    const std::string subject = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    const std::u16string subject16 = utf16(subject);
    try {
        const auto syntax = BlockSyntax::create("fuzz", utf16(pattern), QuorvelEditorFile::captureNames(pattern));
        BlockSyntax::FrameCaptures captures;
        for (const auto &reference : syntax->frameReferences()) {
            captures[reference.capture] = subject16.substr(0, 64);
        }
        const auto bound = syntax->bound(captures);
        const size_t start = subject16.size() / 3;
        const auto match = bound->firstMatch(subject16, {start, subject16.size() - start}, UptimeClock::now() + 0.05);
        if (match) {
            for (size_t group = 0; group < match->numberOfRanges(); ++group) {
                (void)match->range(group);
            }
        }
    } catch (const Error &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    LogCapture quiet; // keeps the diagnostics out of the fuzzer's output
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 5) {
        case 0:
            try {
                const QuorvelEditorFile file("/fuzz/Fuzz.quorveleditor.html", text);
                file.logDefinition();
                (void)file.editorIdentifier();
                (void)file.namedSyntax("Body");
            } catch (const Error &) {
                // Not UTF-8.
            }
            break;
        case 1:
            if (utf16FromUTF8(text)) {
                emptyFile().readSyntaxPatterns(text, "fuzz");
            }
            break;
        case 2:
            if (utf16FromUTF8(text)) {
                emptyFile().readIndentation(text, "fuzz");
            }
            break;
        case 3:
            if (utf16FromUTF8(text)) {
                (void)QuorvelEditorFile::assignment(text);
                (void)QuorvelEditorFile::color(text);
                (void)QuorvelEditorFile::captureNames(text);
            }
            break;
        default:
            if (utf16FromUTF8(text)) {
                exerciseSyntax(text);
            }
            break;
    }
    return 0;
}
