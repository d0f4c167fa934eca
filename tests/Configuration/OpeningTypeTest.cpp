/*
 * Tests how openingType settles the type a file opens as, or refuses it by throwing an Error. A
 * fixed extension decides first, then the content type, and only then a probe of the first bytes;
 * size limits differ by the kind of file. The tests write real files to a temporary folder and
 * compare the returned type with the reason in the "openingViewChosen" log event, or the code and
 * text of the error. PDF opening is a process-wide switch, so the test that turns it on has to
 * turn it off again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Configuration/AppConfiguration.h"
#include "Platform/FileError.h"
#include "Platform/FileReading.h"
#include "Platform/Logger.h"
#include "Platform/TypeRegistry.h"
#include "Support/TemporaryFolder.h"

namespace quorvel {
namespace {

using AppConfiguration::openingType;

// The reason is kept beside the type because different rules can give the same type: plain text
// may come from knownText or from textByteProbe.
struct Outcome
{
    std::string type;
    std::string reason;
};

// Runs openingType with logging on and cuts the reason out of the single event it must log. An
// Error from a refused file passes through to the caller.
Outcome decide(const std::filesystem::path &path)
{
    LogCapture log;
    const auto type = openingType(path);
    const auto events = log.events("openingViewChosen");
    // An ASSERT can't be used in a function that returns a value, so the run continues after a
    // mismatch and the next line has to cope with no events.
    EXPECT_EQ(events.size(), 1u);
    // Both branches give a temporary string, which the const reference keeps alive to the end of
    // the function.
    const auto &message = events.empty() ? std::string() : events.front().message;
    const auto at = message.find("reason=");
    // 7 is the length of "reason=". The value then runs to the next comma or the end of the
    // message, so "reason=knownText, type=x" gives "knownText"; a message without the key gives an
    // empty reason.
    std::string reason = at == std::string::npos ? "" : message.substr(at + 7);
    reason = reason.substr(0, reason.find(','));
    return {type, reason};
}

// Returns 0 when the file opens without an error, so a refusal that fails to happen shows up as a
// wrong code. Exceptions of other types are not caught and fail the test.
int errorCode(const std::filesystem::path &path)
{
    try {
        openingType(path);
    } catch (const Error &error) {
        return error.code();
    }
    return 0;
}

TEST(OpeningTypeTest, ExtensionTableAndContentTypes)
{
    test::TemporaryFolder folder;

    struct Case
    {
        const char *name;
        std::string type;
        const char *reason;
    };

    // The length is given because the literal starts with a zero byte, at which a plain conversion
    // would stop. The probe would call these bytes data, so a row that gets another type shows
    // that the probe had no say.
    const std::string binary("\x00\x01\x02", 3);
    const Case cases[] = {
        {"a.html", UTType::html, "assignedExtension"},
        {"a.HTM", UTType::html, "assignedExtension"},
        {"a.mp4", UTType::mpeg4Movie, "assignedExtension"},
        {"a.mov", UTType::quickTimeMovie, "assignedExtension"},
        {"a.qt", UTType::quickTimeMovie, "assignedExtension"},
        {"a.json", UTType::json, "assignedExtension"},
        {"a.swift", UTType::swiftSource, "assignedExtension"},
        {"a.pyi", UTType::pythonScript, "assignedExtension"},
        {"a.js", UTType::javaScript, "assignedExtension"},
        {"a.css", AppConfiguration::cssType, "assignedExtension"},
        {"a.h", UTType::cSource, "assignedExtension"},
        {"Main.CPP", UTType::cPlusPlusSource, "assignedExtension"},
        {"a.hxx", UTType::cPlusPlusSource, "assignedExtension"},
        {"a.csx", AppConfiguration::cSharpType, "assignedExtension"},
        {"a.java", AppConfiguration::javaType, "assignedExtension"},
        {"a.xtalk", AppConfiguration::hyperTalkType, "assignedExtension"},
        {"a.markdown", AppConfiguration::markdownType, "assignedExtension"},
        {"a.checkers", AppConfiguration::checkersType, "assignedExtension"},
        {"a.modeleditor", AppConfiguration::modelEditorType, "assignedExtension"},
        {"a.hexeditor", AppConfiguration::hexEditorType, "assignedExtension"},
        {"a.png", UTType::png, "supportedImage"},
        {"a.wav", UTType::wav, "audioContentType"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes never matter once the extension or content type decides.
        const auto outcome = decide(folder.write(c.name, binary));
        EXPECT_EQ(outcome.type, c.type);
        EXPECT_EQ(outcome.reason, c.reason);
    }
}

TEST(OpeningTypeTest, ByteProbeTellsTextFromData)
{
    test::TemporaryFolder folder;
    // Exactly the length of the probe's sample, so whatever is appended falls just outside it.
    const std::string a64k(65536, 'a');

    struct Case
    {
        const char *name;
        // A std::string and not a C string, since some rows hold zero bytes.
        std::string bytes;
        std::string type;
        const char *reason;
    };

    // Tab, newline, form feed, carriage return and DEL pass as text; NUL, vertical tab and escape
    // do not. UTF-16 is recognised only by its byte order mark. In "cut" the sample ends with the
    // first of two bytes of a character, in "cut4" with two of four, and both are dropped before
    // decoding. The NUL in "last" is byte 65536, the final one sampled, while the one in "after"
    // comes a byte later and goes unseen.
    const Case cases[] = {
        {"empty", "", UTType::plainText, "textByteProbe"},
        {"notes.txt", "hello\n", UTType::plainText, "knownText"},
        {"controls", "a\tb\nc\fd\re\x7F", UTType::plainText, "textByteProbe"},
        {"nul", std::string("a\0b", 3), UTType::data, "hexFallback"},
        {"vtab", "a\vb", UTType::data, "hexFallback"},
        {"escape", "a\x1B[0m", UTType::data, "hexFallback"},
        {"latin1", "caf\xE9", UTType::data, "hexFallback"},
        {"utf16bom", std::string("\xFF\xFEh\0i\0", 6), UTType::plainText, "textByteProbe"},
        {"utf16plain", std::string("h\0i\0", 4), UTType::data, "hexFallback"},
        {"utf8bom", "\xEF\xBB\xBFok", UTType::plainText, "textByteProbe"},
        // The sample ends inside a two-byte character: trailing bytes are dropped until it decodes.
        {"cut", std::string(65535, 'a') + "\xC3\xA9" + "tail", UTType::plainText, "textByteProbe"},
        {"cut4", std::string(65534, 'a') + "\xF0\x9F\x98\x80", UTType::plainText, "textByteProbe"},
        // Whatever follows the 64 KiB sample is never looked at.
        {"after", a64k + std::string("\0", 1), UTType::plainText, "textByteProbe"},
        {"last", std::string(65535, 'a') + std::string("\0", 1), UTType::data, "hexFallback"},
        // A short file cut inside a character is not repaired.
        {"short", "ab\xC3", UTType::data, "hexFallback"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = decide(folder.write(c.name, c.bytes));
        EXPECT_EQ(outcome.type, c.type);
        EXPECT_EQ(outcome.reason, c.reason);
    }
}

TEST(OpeningTypeTest, RefusesFoldersMissingFilesSpecialFilesAndPDF)
{
    test::TemporaryFolder folder;
    // A folder, a pipe and a device share one code, while a path that doesn't exist has its own.
    EXPECT_EQ(errorCode(folder.path()), FileError::readUnsupportedScheme);
    EXPECT_EQ(errorCode(folder / "missing.txt"), FileError::readNoSuchFile);
    const auto fifo = folder / "pipe";
    // Opening a pipe for reading normally blocks until a writer appears, and there is none here,
    // so the kind of file has to be settled before any such open or the test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(errorCode(fifo), FileError::readUnsupportedScheme);
    EXPECT_EQ(errorCode("/dev/null"), FileError::readUnsupportedScheme);

    // Capturing starts only now, so the check after the loop concerns the two PDF files alone.
    LogCapture log;
    for (const char *name : {"a.pdf", "B.PDF"}) {
        SCOPED_TRACE(name);
        try {
            openingType(folder.write(name, "%PDF-1.7"));
            // Reached only if the call above returned instead of throwing.
            ADD_FAILURE() << "PDF opened";
        } catch (const Error &error) {
            EXPECT_EQ(error.description(), "PDF opening is disabled in this build of QuorvelApp.");
            EXPECT_EQ(error.code(), FileError::readUnknown);
        }
    }
    EXPECT_TRUE(log.events("openingViewChosen").empty());
    // The type that is passed in counts even when the name says otherwise; without a type, the
    // name x.bin gives no ground for refusal.
    EXPECT_TRUE(AppConfiguration::isPDFOpeningDisabled("x.bin", std::string(UTType::pdf)));
    EXPECT_FALSE(AppConfiguration::isPDFOpeningDisabled("x.bin", std::nullopt));
}

TEST(OpeningTypeTest, WithPDFOpeningOnAPDFOpensAsPDFAndGetsThePDFViewer)
{
    test::TemporaryFolder folder;
    // The switch holds for the whole process and other tests expect PDF to be refused, so it is
    // put back below. The checks in between are EXPECTs, so a failed one doesn't skip the reset.
    AppConfiguration::setAllowsPDFOpeningForTesting(true);
    EXPECT_FALSE(AppConfiguration::isPDFOpeningDisabled("a.pdf", std::string(UTType::pdf)));
    EXPECT_EQ(openingType(folder.write("B.PDF", "%PDF-1.7\n")), UTType::pdf);
    EXPECT_EQ(AppConfiguration::viewer(UTType::pdf, "pdf", false),
              (AppConfiguration::Viewer{AppConfiguration::Viewer::Kind::pdfPreview, {}}));
    EXPECT_TRUE(AppConfiguration::canPresentFile("a.pdf", UTType::pdf));
    AppConfiguration::setAllowsPDFOpeningForTesting(false);
    EXPECT_EQ(AppConfiguration::viewer(UTType::pdf, "pdf", false),
              (AppConfiguration::Viewer{AppConfiguration::Viewer::Kind::unavailable, {}}));
}

// Sparse files: a probe's worth of text or zeros, then holes up to the size.
TEST(OpeningTypeTest, FilesLargerThanTheirKindAllowsAreRefusedBeforeTheyAreRead)
{
    test::TemporaryFolder folder;

    // Each of these sentences starts with a space because it is appended straight after the full
    // stop of the general refusal.
    const std::string textLimit = " Quorvel opens text documents of up to 128 MB.";
    const std::string fileLimit = " Quorvel opens files of up to 1 GB.";
    const std::string dataLimit =
        " Its contents aren\u2019t text, and Quorvel shows such files byte by byte, up to 16 MB.";

    struct Case
    {
        const char *name;
        // Fills only the part that the probe reads; the rest of the file is a hole and reads as
        // zeros.
        char fill;
        uint64_t size;
        const char *type;       // nullptr: refused as too large
        std::string limitShown; // the refusal's second sentence
    };

    // Limits are tested at the exact size and one byte above. At 200 MiB, zeros.txt is past the
    // text limit too, but its contents were probed, so the refusal speaks of data. At 2 GiB
    // nothing is probed, so sparse.txt gets the text refusal from its name whatever it is filled
    // with. The casts to uint64_t are needed because 2 << 30 doesn't fit a 32-bit int.
    const Case cases[] = {
        {"notes.txt", 'a', FileReading::largestTextDocument, UTType::plainText, ""},
        {"notes.txt", 'a', FileReading::largestTextDocument + 1, nullptr, textLimit},
        {"zeros.bin", '\0', FileReading::largestDataDocument, UTType::data, ""},
        {"zeros.bin", '\0', FileReading::largestDataDocument + 1, nullptr, dataLimit},
        // Named as text, but the probe finds bytes that are not.
        {"zeros.txt", '\0', FileReading::largestDataDocument + 1, nullptr, dataLimit},
        {"zeros.txt", '\0', uint64_t(200) << 20, nullptr, dataLimit},
        // Terminal colour codes keep the probe from calling a log text, but the viewer shows it: past the data
        // limit it opens as text.
        {"colours.txt", '\x1b', FileReading::largestDataDocument, UTType::data, ""},
        {"colours.txt", '\x1b', FileReading::largestDataDocument + 1, UTType::plainText, ""},
        // Named as source: below the data limit the name decides; above it, the first bytes must be showable text.
        {"zeros.c", '\0', FileReading::largestDataDocument, UTType::cSource, ""},
        {"zeros.c", '\0', FileReading::largestDataDocument + 1, nullptr, dataLimit},
        {"code.c", 'a', FileReading::largestDataDocument + 1, UTType::cSource, ""},
        // Nothing is read of a file too large for any kind, so nothing is said of its contents.
        {"zeros.bin", '\0', FileReading::largestBinaryDocument + 1, nullptr, fileLimit},
        {"movie.mp4", '\0', FileReading::largestDataDocument + 1, UTType::mpeg4Movie, ""},
        {"movie.mp4", '\0', FileReading::largestBinaryDocument + 1, nullptr, fileLimit},
        {"sparse.txt", 'a', uint64_t(2) << 30, nullptr, textLimit},
        {"sparse.txt", '\0', uint64_t(2) << 30, nullptr, textLimit},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(std::string(entry.name) + " of " + std::to_string(entry.size));
        const auto path = folder.write(entry.name, std::string(AppConfiguration::openingProbeLength, entry.fill));
        // Extending the file this way writes no data, so on a file system with sparse files even
        // the 2 GiB rows take little time or space.
        std::filesystem::resize_file(path, entry.size);
        if (entry.type) {
            // The second argument turns logging off; these rows compare only the type or the
            // error.
            EXPECT_EQ(openingType(path, false), entry.type);
            continue;
        }
        try {
            openingType(path, false);
            ADD_FAILURE() << "opened";
        } catch (const Error &error) {
            EXPECT_EQ(error.code(), FileError::readTooLarge);
            // The whole message is compared: the general sentence with the file name in curly
            // quotes, then the limit that applied.
            EXPECT_EQ(error.description(), "The file \u201c" + std::string(entry.name) +
                                               "\u201d couldn\u2019t be opened because it is too large." +
                                               entry.limitShown);
        }
    }
}

TEST(OpeningTypeTest, SilentDecisionsGiveTheSameResult)
{
    test::TemporaryFolder folder;
    // Without an extension the name decides nothing, so the silent call still has to go through
    // the byte probe.
    const auto path = folder.write("readme", "text");
    LogCapture log;
    EXPECT_EQ(openingType(path, false), UTType::plainText);
    // No message of any kind is allowed, not just no "openingViewChosen" event.
    EXPECT_TRUE(log.messages().empty());
}

} // namespace
} // namespace quorvel
