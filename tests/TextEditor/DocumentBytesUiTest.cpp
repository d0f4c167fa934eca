// A document whose text viewer can make its bytes again lets go of its own copy. Whatever reads the bytes
// afterwards (a save, a second window, printing, a revert, the viewer going away) gets exactly the bytes that
// were read, and letting go is never a change.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Documents/Document.h"
#include "Platform/PrintOperation.h"
#include "Platform/UndoManager.h"
#include "Support/TemporaryFolder.h"
#include "TextEditor/TextViewUiSupport.h"
#include "Viewers/TextCodecs.h"

namespace quorvel {
namespace {

using test::pump;
using test::ViewerWindow;

// Takes the viewer's reports as the document window does.
class DocumentOwner final : public ViewControllerDelegate
{
public:
    explicit DocumentOwner(std::shared_ptr<quorvel::Document> document)
        : document(std::move(document))
    {}

    platform::UndoManager *undoManager() const override { return document->undoManager(); }

    void viewerBegin(Gtk::Widget *, bool) override {}

    void viewerSetData(const std::string &data, const std::optional<std::string> &) override
    {
        document->acceptData(data);
    }

    void viewerSetPendingData(const std::shared_ptr<PendingViewerData> &data) override
    {
        lastEdit = data;
        document->acceptPendingData(data);
    }

    void viewerCanReproduceData(const std::shared_ptr<PendingViewerData> &data) override
    {
        offered = data;
        if (passesOffers) {
            document->holdDataThrough(data);
        }
    }

    void viewerSetScroll(double, double) override {}

    void viewerSetSelection(int64_t, int64_t, bool) override {}

    void viewerSetRestorationValue(const std::string &) override {}

    void viewerDidBecomeReady(const std::optional<Error> &) override {}

    std::shared_ptr<quorvel::Document> document;
    std::weak_ptr<PendingViewerData> lastEdit;
    std::shared_ptr<PendingViewerData> offered;
    bool passesOffers = true;
};

// Saves the document into `file` as the window does (the viewer hears of a save that left the document clean);
// the save's error, if any.
std::optional<Error> save(DocumentOwner &owner, ViewerWindow &window, const std::filesystem::path &file)
{
    std::optional<std::optional<Error>> result;
    owner.document->saveToURL(file, "public.plain-text", platform::SaveOperation::Save,
                              [&](const std::optional<Error> &error) { result = error; });
    for (int i = 0; i < 5000 && !result; ++i) {
        pump(std::chrono::milliseconds(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(result);
    if (result && !*result && !owner.document->isDocumentEdited()) {
        window.viewer->viewerDataWasSaved();
    }
    pump();
    return result.value_or(std::nullopt);
}

// A viewer window owned by `document`, showing its bytes, once the main loop has gone idle.
std::unique_ptr<ViewerWindow> show(DocumentOwner &owner, bool expectReadable = true)
{
    auto window = std::make_unique<ViewerWindow>();
    window->viewer->setDelegate(&owner);
    try {
        window->viewer->viewerReceiveData(owner.document->data());
    } catch (const Error &) {
        EXPECT_FALSE(expectReadable);
    }
    pump();
    return window;
}

struct Case
{
    const char *name;
    std::string bytes;
    bool heldByViewer; // the viewer reads the bytes and can make them again
};

std::vector<Case> roundTripCases()
{
    const std::u16string text = u"first \u00e9\U0001F600 line\r\nsecond\rthird\nlast";
    return {
        {"UTF-8", encodePlainText(text, TextEncoding::utf8, ""), true},
        {"UTF-8 with a byte-order mark", encodePlainText(text, TextEncoding::utf8, "\xEF\xBB\xBF"), true},
        {"UTF-16 LE with a mark", encodePlainText(text, TextEncoding::utf16LittleEndian, "\xFF\xFE"), true},
        {"UTF-16 BE with a mark", encodePlainText(text, TextEncoding::utf16BigEndian, "\xFE\xFF"), true},
        {"CRLF lines", "one\r\ntwo\r\nthree\r\n", true},
        {"mixed line endings", "one\r\ntwo\nthree\rfour\n\r\n", true},
        {"no final newline", "int main() { return 0; }", true},
        {"Latin-1", "caf\xE9 cr\xE8me\n", false},
        {"invalid UTF-8", "ok \xC3\x28 \xED\xA0\x80 \xF8\x88\x80\x80\x80\n", false},
        {"U+0000", std::string("a\0b\n", 4), false},
        {"empty", "", false},
    };
}

TEST(DocumentBytes, EveryReaderGetsTheBytesThatWereReadAfterTheViewerHoldsThem)
{
    for (const auto &c : roundTripCases()) {
        SCOPED_TRACE(c.name);
        test::TemporaryFolder folder;
        const auto file = folder.write("file.txt", c.bytes);
        auto document = std::make_shared<quorvel::Document>();
        document->readFromURL(file, "public.plain-text");
        DocumentOwner owner(document);
        const int64_t changeCount = document->changeCount();
        auto first = show(owner, c.heldByViewer);
        EXPECT_EQ(document->bytesAreHeldByViewer(), c.heldByViewer);
        // Letting go of the copy is not a change.
        EXPECT_FALSE(document->isDocumentEdited());
        EXPECT_FALSE(document->hasUnautosavedChanges());
        EXPECT_EQ(document->changeCount(), changeCount);
        EXPECT_FALSE(document->undoManager()->canUndo());
        EXPECT_EQ(document->isEmpty(), c.bytes.empty());
        EXPECT_TRUE(document->hasData(c.bytes));

        // A save writes exactly the bytes read, and the viewer still holds them afterwards.
        EXPECT_EQ(document->data("public.plain-text"), c.bytes);
        EXPECT_EQ(document->bytesAreHeldByViewer(), c.heldByViewer);
        // Printing without a viewer's own job prints the bytes as they are.
        if (toUTF8(c.bytes)) {
            EXPECT_EQ(document->printOperation({})->text(), c.bytes);
        } else {
            EXPECT_THROW(document->printOperation({}), Error);
        }
        // A second window gets the bytes and shows the same text.
        DocumentOwner secondOwner(document);
        auto second = show(secondOwner, c.heldByViewer);
        EXPECT_EQ(second->text(), first->text());
        EXPECT_EQ(document->data(), c.bytes);
        EXPECT_FALSE(document->isDocumentEdited());

        // Reading the file again (a revert) replaces what the viewers hold; the bytes are the file's.
        second.reset();
        document->readFromURL(file, "public.plain-text");
        EXPECT_FALSE(document->bytesAreHeldByViewer());
        try {
            first->viewer->viewerReceiveData(document->data()); // as the window delivers a revert
        } catch (const Error &) {
            EXPECT_FALSE(c.heldByViewer);
        }
        pump();
        EXPECT_EQ(document->bytesAreHeldByViewer(), c.heldByViewer);
        EXPECT_EQ(document->data("public.plain-text"), c.bytes);

        // The viewer going away hands the bytes back first.
        first.reset();
        EXPECT_FALSE(document->bytesAreHeldByViewer());
        EXPECT_EQ(document->data(), c.bytes);
        EXPECT_EQ(document->data("public.plain-text"), c.bytes);
        EXPECT_EQ(document->changeCount(), changeCount);
    }
}

TEST(DocumentBytes, AViewerThatIsDisconnectedOrGivenOtherBytesHandsTheBytesBack)
{
    const std::string bytes = "\xFF\xFE" + std::string("a\0\r\0\n\0b\0", 8);
    auto document = std::make_shared<quorvel::Document>();
    document->read(bytes, "public.plain-text");
    DocumentOwner owner(document);
    auto window = show(owner);
    ASSERT_TRUE(document->bytesAreHeldByViewer());
    window->viewer->viewerDisconnect();
    EXPECT_FALSE(document->bytesAreHeldByViewer());
    EXPECT_EQ(document->data(), bytes);

    // Given other bytes, the viewer first makes the ones it held.
    window->viewer->setDelegate(&owner);
    window->viewer->viewerReceiveData(document->data());
    pump();
    ASSERT_TRUE(document->bytesAreHeldByViewer());
    window->viewer->viewerReceiveData("replaced\n");
    EXPECT_FALSE(document->bytesAreHeldByViewer());
    EXPECT_EQ(document->data(), bytes);
}

TEST(DocumentBytes, TypingAfterTheViewerHoldsTheBytesIsAnEditAndUndoReturnsToThem)
{
    const std::string bytes = "\xEF\xBB\xBF"
                              "alpha\r\nbeta\r\n";
    auto document = std::make_shared<quorvel::Document>();
    document->read(bytes, "public.plain-text");
    DocumentOwner owner(document);
    auto window = show(owner);
    ASSERT_TRUE(document->bytesAreHeldByViewer());
    window->viewer->viewerReceiveSelection(5, 0, false);
    test::typeText("Z");
    pump();
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_FALSE(document->bytesAreHeldByViewer()) << "the edit is pending, not held";
    EXPECT_EQ(document->data(), "\xEF\xBB\xBF"
                                "alphaZ\r\nbeta\r\n");
    document->undoManager()->undo();
    pump();
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(document->data(), bytes);
}

TEST(DocumentBytes, TextKeptAsCanonicallyEqualIsNotTakenForTheBytes)
{
    // The viewer keeps a text it already shows when new bytes decode to a canonically equal one; that text does
    // not encode to the new bytes, so the document keeps them.
    const std::string composed = "caf\xC3\xA9\n";
    const std::string decomposed = "cafe\xCC\x81\n";
    auto document = std::make_shared<quorvel::Document>();
    document->read(composed, "public.plain-text");
    DocumentOwner owner(document);
    auto window = show(owner);
    ASSERT_TRUE(document->bytesAreHeldByViewer());
    document->read(decomposed, "public.plain-text");
    window->viewer->viewerReceiveData(document->data());
    pump();
    EXPECT_FALSE(document->bytesAreHeldByViewer());
    EXPECT_EQ(document->data("public.plain-text"), decomposed);
}

// After a save, the viewer holds the saved bytes in place of those made for the save, in every encoding, and
// whatever reads the document afterwards (undo, redo, another save, a second window, the viewer going away) gets
// exactly the text. A save that fails leaves the document edited with its bytes.
TEST(DocumentBytes, AfterASaveTheViewerHoldsTheSavedBytesAndEveryLaterReaderGetsExactlyTheText)
{
    const std::u16string text = u"caf\u00e9 \U0001F600 one\r\ntwo\r\n";

    struct Format
    {
        const char *name;
        TextEncoding encoding;
        std::string marker;
    };

    const Format formats[] = {
        {"UTF-8", TextEncoding::utf8, ""},
        {"UTF-8 with a byte-order mark", TextEncoding::utf8, "\xEF\xBB\xBF"},
        {"UTF-16 LE with a mark", TextEncoding::utf16LittleEndian, "\xFF\xFE"},
        {"UTF-16 BE with a mark", TextEncoding::utf16BigEndian, "\xFE\xFF"},
    };
    for (const auto &format : formats) {
        SCOPED_TRACE(format.name);
        const auto encoded = [&](std::u16string_view shown) {
            return encodePlainText(shown, format.encoding, format.marker);
        };
        const std::string original = encoded(text);
        const std::string edited = encoded(u"Z" + text);
        test::TemporaryFolder folder;
        const auto file = folder.write("file.txt", original);
        auto document = std::make_shared<quorvel::Document>();
        document->readFromURL(file, "public.plain-text");
        DocumentOwner owner(document);
        auto first = show(owner);
        ASSERT_TRUE(document->bytesAreHeldByViewer());
        first->viewer->viewerReceiveSelection(0, 0, false);
        test::typeText("Z");
        pump();
        ASSERT_TRUE(document->isDocumentEdited());

        // A save that fails keeps the edit and its bytes.
        EXPECT_TRUE(save(owner, *first, folder.path() / "missing" / "file.txt"));
        EXPECT_TRUE(document->isDocumentEdited());
        first->viewer->viewerDataWasSaved(); // even if the viewer heard of it
        pump();
        EXPECT_FALSE(document->bytesAreHeldByViewer());

        EXPECT_FALSE(save(owner, *first, file));
        EXPECT_EQ(test::readFile(file), edited);
        EXPECT_FALSE(document->isDocumentEdited());
        EXPECT_TRUE(document->bytesAreHeldByViewer());
        EXPECT_TRUE(owner.lastEdit.expired()) << "the bytes made for the save are gone";
        EXPECT_TRUE(document->hasData(edited));
        EXPECT_EQ(document->data("public.plain-text"), edited);
        EXPECT_TRUE(document->bytesAreHeldByViewer());

        // Undo after the save is an edit back to the bytes read, redo one back to the saved bytes.
        document->undoManager()->undo();
        pump();
        EXPECT_TRUE(document->isDocumentEdited());
        EXPECT_FALSE(document->bytesAreHeldByViewer());
        EXPECT_EQ(document->data(), original);
        document->undoManager()->redo();
        pump();
        EXPECT_FALSE(document->isDocumentEdited());
        EXPECT_EQ(document->data(), edited);
        EXPECT_FALSE(save(owner, *first, file));
        EXPECT_EQ(test::readFile(file), edited);
        EXPECT_TRUE(document->bytesAreHeldByViewer());

        // A second window shows the saved text; the viewer going away hands the bytes back.
        DocumentOwner secondOwner(document);
        auto second = show(secondOwner);
        EXPECT_EQ(second->text(), first->text());
        second.reset();
        first.reset();
        EXPECT_FALSE(document->bytesAreHeldByViewer());
        EXPECT_EQ(document->data("public.plain-text"), edited);
    }
}

// The viewer's text is compared with the bytes a piece at a time on several turns; an edit or new data in between
// ends the comparison with "different", and nothing is encoded for it.
TEST(DocumentBytes, AComparisonWithTheViewersTextGoesInPiecesAndEndsWhenTheTextChanges)
{
    std::string bytes;
    for (int line = 0; bytes.size() < 400'000; ++line) {
        bytes += "line " + std::to_string(line) + " \xC3\xA9\n";
    }
    auto document = std::make_shared<quorvel::Document>();
    document->read(bytes, "public.plain-text");
    DocumentOwner owner(document);
    owner.passesOffers = false;
    auto window = show(owner);
    ASSERT_TRUE(owner.offered);
    const auto shared = std::make_shared<const std::string>(bytes);
    enum class Change
    {
        none,
        edit,
        newData
    };
    for (const auto change : {Change::none, Change::edit, Change::newData}) {
        SCOPED_TRACE(static_cast<int>(change));
        if (change == Change::newData) {
            owner.offered.reset();
            window->viewer->viewerReceiveData(bytes);
            pump();
        }
        const auto offered = owner.offered;
        ASSERT_TRUE(offered);
        std::optional<bool> answer;
        ReproductionCheck check(
            offered, shared, [&](bool reproduces) { answer = reproduces; }, std::chrono::microseconds(0));
        g_main_context_iteration(nullptr, FALSE);
        EXPECT_FALSE(answer) << "one piece a turn";
        if (change == Change::edit) {
            window->viewer->textBuffer().replace({0, 0}, u"x");
        } else if (change == Change::newData) {
            window->viewer->viewerReceiveData("other\n");
        }
        int turns = 1;
        for (; !answer && turns < 1000; ++turns) {
            g_main_context_iteration(nullptr, FALSE);
        }
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, change == Change::none);
        EXPECT_FALSE(offered->isProduced() && change != Change::newData) << "nothing encoded for the comparison";
        if (change == Change::none) {
            EXPECT_GE(turns, static_cast<int>(window->text().size() >> 16)) << "one 64 K piece a turn";
        }
        pump();
        if (change == Change::edit) {
            window->viewer->textBuffer().replace({0, 1}, u"");
            pump();
        }
    }
}

} // namespace
} // namespace quorvel
