/*
 * Drives the document controller against real GTK windows and checks what the user would see:
 * toplevels, tabs, titles and alerts. The main function sets up one application and one tab
 * renderer for the whole run, and each test gets a fresh controller and temporary folder from the
 * fixture. Opening and closing finish in the main loop, so tests spin it until a condition holds
 * before they look at widgets. Without a display the renderer stays null and every test is
 * skipped.
 */
#include <chrono>
#include <functional>
#include <memory>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/notebook.h>
#include <gtkmm/overlay.h>

#include "Documents/DocumentContentView.h"
#include "Documents/DocumentController.h"
#include "Documents/DocumentWindowController.h"
#include "Platform/Alert.h"
#include "Platform/DialogPresenters.h"
#include "Platform/OpenPanel.h"
#include "Platform/TabGroupRenderer.h"
#include "Platform/Window.h"
#include "Support/MainLoop.h"
#include "Support/TemporaryFolder.h"

namespace quorvel {
namespace {

using test::spinUntil;

using platform::Window;
using platform::WindowSystem;

// Both stay null when GTK can't start or the application can't register; the fixture reads the
// renderer as the sign that a display is there.
Glib::RefPtr<Gtk::Application> g_application;
std::unique_ptr<platform::TabGroupRenderer> g_renderer;

// The shown document toplevels, whatever their order.
std::vector<Gtk::ApplicationWindow *> shownToplevels()
{
    // Message dialogs are not application windows, so an open alert does not change the count the
    // tests wait for.
    std::vector<Gtk::ApplicationWindow *> result;
    for (Gtk::Window *window : Gtk::Window::list_toplevels()) {
        if (auto *toplevel = dynamic_cast<Gtk::ApplicationWindow *>(window); toplevel && toplevel->get_visible()) {
            result.push_back(toplevel);
        }
    }
    return result;
}

// Gives the first visible message dialog, or null while there is none, so that a wait can use it
// directly as its condition.
Gtk::MessageDialog *shownAlert()
{
    for (Gtk::Window *window : Gtk::Window::list_toplevels()) {
        if (auto *dialog = dynamic_cast<Gtk::MessageDialog *>(window); dialog && dialog->get_visible()) {
            return dialog;
        }
    }
    return nullptr;
}

std::vector<std::string> tabTitles(Gtk::Notebook &notebook)
{
    std::vector<std::string> titles;
    for (int index = 0; index < notebook.get_n_pages(); ++index) {
        // A tab's title is the label that comes first in its box. A tab built otherwise yields
        // "?", which keeps the list as long as the number of pages and makes the comparison fail
        // readably.
        auto *tab = dynamic_cast<Gtk::Box *>(notebook.get_tab_label(*notebook.get_nth_page(index)));
        auto *label = tab ? dynamic_cast<Gtk::Label *>(tab->get_first_child()) : nullptr;
        titles.push_back(label ? std::string(label->get_text()) : "?");
    }
    return titles;
}

class DocumentWindowsUi : public ::testing::Test
{
protected:
    // A skip here keeps the test body from running, but TearDown still follows, with a controller
    // that was never made.
    void SetUp() override
    {
        if (!g_renderer) {
            GTEST_SKIP() << "no display";
        }
        DocumentContentView::install();
        controller = std::make_unique<DocumentController>();
    }

    void TearDown() override
    {
        // Alerts go first, then the controller with its documents. The wait lets the toplevels
        // really disappear, since the next test counts all visible ones in the process.
        platform::Alert::dismissAll();
        controller.reset();
        spinUntil([] { return shownToplevels().empty(); });
        DocumentWindowContent::setMaker(nullptr);
    }

    std::filesystem::path file(const std::string &name, const std::string &bytes = "text\n")
    {
        return folder.write(name, bytes);
    }

    // Null when no document is open for the path or none of its controllers is a document window
    // controller, so it also serves as a check that a file was opened.
    Window *windowOf(const std::filesystem::path &path) const
    {
        auto document = controller->documentForURL(path);
        if (!document) {
            return nullptr;
        }
        for (const auto &candidate : document->windowControllers()) {
            if (auto windowController = std::dynamic_pointer_cast<DocumentWindowController>(candidate)) {
                return &windowController->window();
            }
        }
        return nullptr;
    }

    // A null window or one without a tab group gives null, so the result of windowOf can be passed
    // on unchecked.
    Gtk::Notebook *notebookOf(Window *window) const
    {
        return window && window->tabGroup() ? g_renderer->notebook(*window->tabGroup()) : nullptr;
    }

    test::TemporaryFolder folder;
    std::unique_ptr<DocumentController> controller;
};

TEST_F(DocumentWindowsUi, FilesHandedOverTogetherOpenAsOneToplevelWithTabsInOrder)
{
    const auto a = file("a.txt"), b = file("b.txt"), c = file("c.txt");
    controller->openExternalURLs({a, b, c});
    // Being mapped is part of the condition because a toplevel can be visible before it is on the
    // screen.
    ASSERT_TRUE(spinUntil([&] { return shownToplevels().size() == 1 && shownToplevels()[0]->get_mapped(); }));
    Gtk::Notebook *notebook = notebookOf(windowOf(a));
    ASSERT_TRUE(notebook);
    EXPECT_EQ(tabTitles(*notebook), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    // The first file stays selected although two more tabs were added after it.
    EXPECT_EQ(notebook->get_current_page(), 0);
    EXPECT_TRUE(notebook->get_show_tabs());
    EXPECT_EQ(shownToplevels()[0]->get_title(), "a.txt");

    // The user picks the third tab: it becomes the selected, key and main window.
    notebook->set_current_page(2);
    // No spinning is needed here: the page switch reaches the window model before set_current_page
    // returns.
    EXPECT_EQ(windowOf(a)->tabGroup()->selectedWindow(), windowOf(c));
    EXPECT_TRUE(windowOf(c)->isMainWindow());
    EXPECT_EQ(shownToplevels()[0]->get_title(), "c.txt");

    // A tab the user drags to the front reorders the group.
    notebook->reorder_child(*notebook->get_nth_page(2), 0);
    // The third of a, b, c moved to position 0, which gives c, a, b in the model as well.
    EXPECT_EQ(windowOf(a)->tabGroup()->windows(), (std::vector<Window *>{windowOf(c), windowOf(a), windowOf(b)}));

    // Closing a tab through its window removes the page and the document.
    windowOf(b)->performClose();
    // The document leaves the controller only some time after the close, hence the wait. The
    // remaining tabs must keep the dragged order, c before a.
    ASSERT_TRUE(spinUntil([&] { return controller->documents().size() == 2; }));
    EXPECT_EQ(tabTitles(*notebook), (std::vector<std::string>{"c.txt", "a.txt"}));
}

TEST_F(DocumentWindowsUi, ShortTabTitlesAreShownWholeAndLongOnesAreCut)
{
    // Wide letters are where a width counted in average characters falls short.
    const auto wide = file("mmmwww.mp4"), narrow = file("ill.txt");
    const auto longName = file("a-title-much-longer-than-any-tab-gives-room-for.txt");
    controller->openExternalURLs({wide, narrow, longName});
    ASSERT_TRUE(spinUntil([&] { return shownToplevels().size() == 1 && shownToplevels()[0]->get_mapped(); }));
    Gtk::Notebook *notebook = notebookOf(windowOf(wide));
    ASSERT_TRUE(notebook);
    // Asks the label's own text layout whether it was cut. The answer is also false for a label
    // that is not on the screen yet.
    auto ellipsized = [&](int index) {
        auto *tab = dynamic_cast<Gtk::Box *>(notebook->get_tab_label(*notebook->get_nth_page(index)));
        auto *label = tab ? dynamic_cast<Gtk::Label *>(tab->get_first_child()) : nullptr;
        return label && label->get_mapped() && pango_layout_is_ellipsized(label->get_layout()->gobj());
    };
    // The long title is awaited first: once it is cut, the labels have been laid out, and a false
    // for the two short ones means that they fit.
    ASSERT_TRUE(spinUntil([&] { return ellipsized(2); }));
    EXPECT_FALSE(ellipsized(0));
    EXPECT_FALSE(ellipsized(1));
}

TEST_F(DocumentWindowsUi, AnAlreadyOpenFileRaisesItsWindow)
{
    const auto a = file("a.txt"), b = file("b.txt");
    controller->openExternalURLs({a});
    controller->activeWindowController()->consumeDisposableDocument();
    controller->openExternalURLs({b});
    ASSERT_TRUE(spinUntil([&] { return shownToplevels().size() == 2; }));
    // The second window must be active before the first file is opened again; otherwise the first
    // could still be active from before and the check would prove nothing.
    ASSERT_TRUE(spinUntil([&] { return g_renderer->toplevel(*windowOf(b))->is_active(); }));
    controller->openExternalURLs({a});
    EXPECT_TRUE(spinUntil([&] { return g_renderer->toplevel(*windowOf(a))->is_active(); }));
    EXPECT_TRUE(windowOf(a)->isKeyWindow());
    // Still two documents and two toplevels: the second request for the file reused what was open.
    EXPECT_EQ(controller->documents().size(), 2u);
    EXPECT_EQ(shownToplevels().size(), 2u);
}

TEST_F(DocumentWindowsUi, AnUntouchedUntitledWindowIsReplaced)
{
    const auto a = file("a.txt");
    controller->newWindow();
    ASSERT_TRUE(spinUntil([&] { return shownToplevels().size() == 1; }));
    EXPECT_EQ(shownToplevels()[0]->get_title(), "Untitled.txt");
    controller->openUserSelectedURLs({a});
    // The count alone would not do, as it was already 1 with the untitled window; the title shows
    // that the replacement took place.
    ASSERT_TRUE(spinUntil([&] { return shownToplevels().size() == 1 && shownToplevels()[0]->get_title() == "a.txt"; }));
    EXPECT_EQ(controller->documents().size(), 1u);
}

TEST_F(DocumentWindowsUi, NewWindowAndNewTab)
{
    controller->newWindow();
    controller->newWindowForTab();
    ASSERT_TRUE(spinUntil([&] { return shownToplevels().size() == 1; }));
    Gtk::Notebook *notebook = notebookOf(&controller->activeWindowController()->window());
    EXPECT_EQ(tabTitles(*notebook), (std::vector<std::string>{"Untitled.txt", "Untitled 2.txt"}));
    // A new tab is selected at once, so the current page is the second one, index 1.
    EXPECT_EQ(notebook->get_current_page(), 1);
    controller->newWindow();
    EXPECT_TRUE(spinUntil([&] { return shownToplevels().size() == 2; }));
}

TEST_F(DocumentWindowsUi, TheItemsNotOpenedAlertListsWhatFailed)
{
    const auto a = file("a.txt");
    const auto missing = folder / "gone.txt";
    controller->openExternalURLs({a, missing});
    Gtk::MessageDialog *alert = nullptr;
    // The assignment inside the condition keeps the dialog that ended the wait for the checks
    // below.
    ASSERT_TRUE(spinUntil([&] { return (alert = shownAlert()) != nullptr; }));
    EXPECT_EQ(std::string(alert->property_text().get_value()), "Items Not Opened");
    // Only the path that failed is listed; the file beside it in the same request opens all the
    // same.
    EXPECT_EQ(std::string(alert->property_secondary_text().get_value()), missing.string());
    EXPECT_TRUE(windowOf(a));
    // Answering the dialog stands for a click on its button and must also remove the alert from
    // the platform layer's list.
    alert->response(Gtk::ResponseType::OK);
    EXPECT_TRUE(spinUntil([] { return platform::Alert::visibleAlerts().empty(); }));
}

// An error alert has no informative text: its message is still shown as the alert's headline, not as small print.
TEST_F(DocumentWindowsUi, AnAlertWithOnlyAMessageShowsItAsItsHeadline)
{
    platform::Alert::run("The file couldn\u2019t be saved.", "");
    Gtk::MessageDialog *alert = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (alert = shownAlert()) != nullptr; }));
    // The first child of the message area is the headline label; its style class tells it from the
    // smaller secondary text.
    auto *message = dynamic_cast<Gtk::Label *>(alert->get_message_area()->get_first_child());
    ASSERT_TRUE(message);
    EXPECT_EQ(std::string(message->get_text()), "The file couldn\u2019t be saved.");
    EXPECT_TRUE(message->has_css_class("title"));
}

TEST_F(DocumentWindowsUi, TheOpenPanelsChoiceOpensAsOneGroup)
{
    const auto a = file("a.txt"), b = file("b.txt");
    // The responder answers in place of the real panel. It refers to the local paths a and b, so
    // it is taken out again before they go out of scope.
    platform::OpenPanel::setResponderForTesting([&](const platform::OpenPanel::Options &) {
        return std::optional<std::vector<std::filesystem::path>>({a, b});
    });
    controller->openDocumentFromPanel();
    // The last file of the choice is awaited too, since a single toplevel could already be there
    // with only the first tab.
    ASSERT_TRUE(spinUntil([&] { return windowOf(b) && shownToplevels().size() == 1; }));
    platform::OpenPanel::setResponderForTesting(nullptr);
    EXPECT_EQ(tabTitles(*notebookOf(windowOf(a))), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(DocumentWindowsUi, AFolderOpensAsAnUntitledWindowShowingIt)
{
    std::filesystem::create_directories(folder / "project");
    controller->openExternalURLs({folder / "project"});
    ASSERT_TRUE(spinUntil([&] { return shownToplevels().size() == 1; }));
    EXPECT_EQ(shownToplevels()[0]->get_title(), "Untitled.txt");
    auto active = controller->activeWindowController();
    ASSERT_TRUE(active);
    // The root is compared in canonical form because the temporary folder's path may lead through
    // a symbolic link.
    EXPECT_EQ(active->pinnedFolderBrowserRoot(), std::filesystem::canonical(folder / "project"));
    EXPECT_EQ(active->folderBrowserVisibility(), true);
}

} // namespace
} // namespace quorvel

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Once, before GTK starts threads that read the environment: changing it later races with their getenv calls.
    quorvel::test::IsolatedEnvironment environment;
    // Without a display GTK must not be initialised through gtkmm (it would exit): every test skips instead.
    if (gtk_init_check() && (quorvel::g_application = Gtk::Application::create("org.quorvel.DocumentWindowsUiTests",
                                                                               Gio::Application::Flags::NON_UNIQUE))
                                ->register_application()) {
        quorvel::g_renderer = std::make_unique<quorvel::platform::TabGroupRenderer>(*quorvel::g_application);
        // The window system gets a plain pointer; the global keeps the ownership.
        quorvel::platform::WindowSystem::shared().setRenderer(quorvel::g_renderer.get());
        quorvel::platform::installDialogPresenters();
    }
    // The result is kept so that the window system can let go of the renderer before it is
    // destroyed, and both happen before the process ends.
    const int result = RUN_ALL_TESTS();
    quorvel::platform::WindowSystem::shared().setRenderer(nullptr);
    quorvel::g_renderer.reset();
    return result;
}
