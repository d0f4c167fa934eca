// Closing the window of an edited untitled document: the user saves it first, gives it up, or keeps it; nothing
// but "Close Without Saving" loses the text. Recording viewers, answered alerts and Save panel, no display.

#include <gtest/gtest.h>

#include "Documents/Document.h"
#include "DocumentsFixture.h"
#include "Platform/Alert.h"
#include "Platform/SavePanel.h"
#include "Platform/TypeRegistry.h"

namespace quorvel {
namespace {

using Choice = platform::Alert::Choice;

class DocumentWindowClosingTest
    : public ::testing::Test
    , public test::DocumentsFixture
{
public:
    ~DocumentWindowClosingTest() override
    {
        platform::Alert::setPresenter({});
        platform::SavePanel::setResponderForTesting(nullptr);
    }

    // Every alert is recorded as "message [buttons]"; a question is answered with `choice`, a message alert is
    // left as shown.
    void answerAlerts(Choice choice)
    {
        platform::Alert::setPresenter(
            {[this](const platform::Alert::Shown &shown, const std::string &button, std::function<void(bool)>) {
                 alerts.push_back(shown.messageText + " [" + button + "]");
             },
             nullptr, nullptr,
             [this, choice](const platform::Alert::Shown &shown, const std::string &primary,
                            const std::string &alternate, std::function<void(Choice)> answered) {
                 alerts.push_back(shown.messageText + " [" + primary + "|" + alternate + "]");
                 answered(choice);
             }});
    }

    // Typing as the text viewer reports it: new bytes, one more change.
    static void type(quorvel::Document &document, const std::string &bytes)
    {
        document.acceptData(bytes);
        document.updateChangeCount(platform::ChangeKind::Done);
    }

    std::vector<std::string> alerts;
};

TEST_F(DocumentWindowClosingTest, AnEditedUntitledWindowClosesOnlyOnceSavedOrGivenUp)
{
    struct Case
    {
        const char *name;
        Choice choice;
        // The Save panel's answer, under the test's folder; absent: the user cancels it.
        std::optional<std::filesystem::path> saveTo;
        bool closes;
        bool failureShown;
    };

    const Case cases[] = {
        {"save", Choice::primary, "kept.txt", true, false},
        {"save-panel-cancelled", Choice::primary, std::nullopt, false, false},
        {"save-fails", Choice::primary, "no-such-folder/kept.txt", false, true},
        {"cancel", Choice::cancel, "kept.txt", false, false},
        {"close-without-saving", Choice::alternate, "kept.txt", true, false},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        alerts.clear();
        std::filesystem::remove(folder / "kept.txt");
        answerAlerts(row.choice);
        int panels = 0;
        platform::SavePanel::setResponderForTesting([&](const platform::SavePanel::Options &options) {
            ++panels;
            EXPECT_EQ(options.nameFieldValue, "Untitled.txt");
            return row.saveTo ? std::optional(folder / *row.saveTo) : std::nullopt;
        });
        auto document = std::dynamic_pointer_cast<quorvel::Document>(
            controller->showUntitledDocument(UTType::plainText, nullptr, {}, false));
        ASSERT_TRUE(document);
        auto owner = controllerOf(*document);
        ASSERT_TRUE(owner);
        type(*document, "typed text");
        ASSERT_TRUE(document->isDocumentEdited());

        owner->window().performClose();
        const size_t alertsShown = row.failureShown ? 2 : 1;
        test::spinUntil([&] { return owner->window().isClosed() == row.closes && alerts.size() == alertsShown; });
        test::spinFor(std::chrono::milliseconds(50)); // nothing more follows

        ASSERT_FALSE(alerts.empty());
        EXPECT_EQ(alerts.front(), "Do you want to save the changes you made to “Untitled.txt”? [Save…|Close "
                                  "Without Saving]");
        EXPECT_EQ(panels, row.choice == Choice::primary ? 1 : 0);
        EXPECT_EQ(owner->window().isClosed(), row.closes);
        EXPECT_EQ(alerts.size(), alertsShown) << "a failed save is shown; nothing else asks again";
        const bool saved = row.choice == Choice::primary && row.closes;
        EXPECT_EQ(std::filesystem::exists(folder / "kept.txt"), saved);
        if (saved) {
            EXPECT_EQ(test::readFile(folder / "kept.txt"), "typed text");
        }
        if (row.closes) {
            EXPECT_TRUE(test::spinUntil([&] { return controller->documents().empty(); }))
                << "the document goes with its window";
        } else {
            EXPECT_EQ(document->data(), "typed text");
            EXPECT_TRUE(document->isDocumentEdited());
            EXPECT_FALSE(document->fileURL());
            controller->closeDocument(document);
        }
    }
}

// A file's edits are written before its window goes; its document goes too, so opening the file again shows it.
TEST_F(DocumentWindowClosingTest, AnEditedFileIsSavedInPlaceThenItsWindowAndDocumentGo)
{
    answerAlerts(Choice::cancel);
    const auto path = file("a.txt", "one\n");
    auto document =
        std::dynamic_pointer_cast<quorvel::Document>(controller->openDocumentWithContentsOfURL(path, true).document);
    ASSERT_TRUE(document);
    auto owner = controllerOf(*document);
    type(*document, "typed one\n");

    owner->window().performClose();
    ASSERT_TRUE(test::spinUntil([&] { return controller->documents().empty(); }));
    EXPECT_TRUE(owner->window().isClosed());
    EXPECT_EQ(test::readFile(path), "typed one\n");
    EXPECT_TRUE(alerts.empty()) << "nothing to ask";

    const auto again = controller->openDocumentWithContentsOfURL(path, true);
    EXPECT_FALSE(again.documentWasAlreadyOpen);
    ASSERT_TRUE(again.document);
    auto reopened = controllerOf(*again.document);
    ASSERT_TRUE(reopened);
    EXPECT_FALSE(reopened->window().isClosed());
}

// A question nobody can answer keeps the window and its text.
TEST_F(DocumentWindowClosingTest, WithoutAnyoneToAnswerTheWindowStays)
{
    platform::Alert::setPresenter({});
    auto document = std::dynamic_pointer_cast<quorvel::Document>(
        controller->showUntitledDocument(UTType::plainText, nullptr, {}, false));
    auto owner = controllerOf(*document);
    type(*document, "typed text");
    owner->window().performClose();
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(owner->window().isClosed());
    EXPECT_EQ(document->data(), "typed text");
    ASSERT_EQ(platform::Alert::visibleAlerts().size(), 1u);
    controller->closeDocument(document);
}

} // namespace
} // namespace quorvel
