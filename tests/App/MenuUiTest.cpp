// The application's menu bar and shortcuts for real: the application object, its delegate and document windows in
// this process on a private X server, driven by real key and pointer events (XTEST). Set QUORVEL_SCREENSHOT_DIR
// to keep the screenshots of the open menus.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/aboutdialog.h>
#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/notebook.h>
#include <poppler.h>

#include "App/AppDelegate.h"
#include "App/TextViewerHooks.h"
#include "Configuration/AppConfiguration.h"
#include "Documents/DocumentContentView.h"
#include "Documents/DocumentController.h"
#include "Documents/DocumentWindowController.h"
#include "Platform/Alert.h"
#include "Platform/Application.h"
#include "Platform/FindBar.h"
#include "Platform/SavePanel.h"
#include "Platform/TabGroupRenderer.h"
#include "Platform/UTF16.h"
#include "Platform/Window.h"
#include "Platform/Workspace.h"
#include "Support/MainLoop.h"
#include "Support/PDFFixtures.h"
#include "Support/TemporaryFolder.h"
#include "TextEditor/TextViewController.h"
#include "TextEditor/TextViewUiSupport.h"
#include "TextEditor/ViewportTextView.h"
#include "Viewers/PDFDocument.h"
#include "Viewers/PDFViewController.h"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/x11/gdkx.h>

namespace quorvel {
namespace {

using test::spinFor;
using test::spinUntil;

using namespace std::chrono_literals;

struct Shared
{
    std::unique_ptr<DocumentController> controller;
    std::unique_ptr<Application> application;
    std::unique_ptr<AppDelegate> delegate;
};

// Never destroyed: the program's objects live across the tests, and at exit the statics they unregister from as
// they go (the window system, the document layer's hooks) may be gone before them.
Shared &shared()
{
    static auto *value = new Shared;
    return *value;
}

Display *xDisplay()
{
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// A real key press (with Shift or Ctrl) sent without turning the main loop.
void sendKey(unsigned long keysym, bool shift = false, bool control = false)
{
    Display *display = xDisplay();
    const auto key = [&](unsigned long symbol, bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), down, CurrentTime);
    };
    if (control) {
        key(XK_Control_L, true);
    }
    if (shift) {
        key(XK_Shift_L, true);
    }
    key(keysym, true);
    key(keysym, false);
    if (shift) {
        key(XK_Shift_L, false);
    }
    if (control) {
        key(XK_Control_L, false);
    }
    XFlush(display);
}

void collect(GtkWidget *widget, const std::function<bool(GtkWidget *)> &wanted, std::vector<GtkWidget *> &found)
{
    if (wanted(widget)) {
        found.push_back(widget);
    }
    for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        collect(child, wanted, found);
    }
}

std::vector<GtkWidget *> find(GtkWidget *root, const std::function<bool(GtkWidget *)> &wanted)
{
    std::vector<GtkWidget *> found;
    collect(root, wanted, found);
    return found;
}

// The bytes of a PDF once its writer has finished it (they end with its end-of-file marker); none before. A print
// job on a loaded machine takes seconds, and a file read half written can still parse.
std::optional<std::string> finishedPDF(const std::filesystem::path &path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return std::nullopt;
    }
    std::string bytes = test::readFile(path);
    const auto end = bytes.find_last_not_of(" \r\n");
    if (end == std::string::npos || end < 4 || bytes.compare(end - 4, 5, "%%EOF") != 0) {
        return std::nullopt;
    }
    return bytes;
}

bool isType(GtkWidget *widget, const char *name)
{
    return std::string(G_OBJECT_TYPE_NAME(widget)) == name;
}

std::string rowText(GtkWidget *row)
{
    gchar *text = nullptr;
    g_object_get(row, "text", &text, nullptr);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// Moves the real pointer to the middle of a widget (which may lie in a menu's own surface) and clicks.
void clickWidget(GtkWidget *widget)
{
    GtkNative *native = gtk_widget_get_native(widget);
    ASSERT_TRUE(native);
    graphene_point_t center = GRAPHENE_POINT_INIT(static_cast<float>(gtk_widget_get_width(widget)) / 2,
                                                  static_cast<float>(gtk_widget_get_height(widget)) / 2);
    graphene_point_t inNative;
    ASSERT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(native), &center, &inNative));
    double sx = 0;
    double sy = 0;
    gtk_native_get_surface_transform(native, &sx, &sy);
    Display *display = xDisplay();
    const ::Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
    int rx = 0;
    int ry = 0;
    ::Window child;
    XTranslateCoordinates(display, xid, DefaultRootWindow(display), static_cast<int>(inNative.x + sx),
                          static_cast<int>(inNative.y + sy), &rx, &ry, &child);
    XTestFakeMotionEvent(display, -1, rx, ry, CurrentTime);
    XFlush(display);
    test::pump(30ms);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    test::pump(80ms);
}

// The whole screen as a PNG file, menus included (they are windows of their own).
void screenshot(const std::string &name)
{
    const char *folder = std::getenv("QUORVEL_SCREENSHOT_DIR");
    if (!folder) {
        return;
    }
    Display *display = xDisplay();
    XWindowAttributes attributes;
    XGetWindowAttributes(display, DefaultRootWindow(display), &attributes);
    XImage *image =
        XGetImage(display, DefaultRootWindow(display), 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    ASSERT_TRUE(image);
    std::vector<guchar> rgb(static_cast<size_t>(attributes.width) * static_cast<size_t>(attributes.height) * 3);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            guchar *out =
                &rgb[(static_cast<size_t>(y) * static_cast<size_t>(attributes.width) + static_cast<size_t>(x)) * 3];
            out[0] = static_cast<guchar>((pixel >> 16) & 0xFF);
            out[1] = static_cast<guchar>((pixel >> 8) & 0xFF);
            out[2] = static_cast<guchar>(pixel & 0xFF);
        }
    }
    XDestroyImage(image);
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, attributes.width,
                                                 attributes.height, attributes.width * 3, nullptr, nullptr);
    const std::string path = std::string(folder) + "/" + name + ".png";
    EXPECT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
}

class MenuUi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto &app = shared();
        if (!app.application) {
            app.controller = std::make_unique<DocumentController>();
            app.application = std::make_unique<Application>();
            app.delegate = std::make_unique<AppDelegate>(*app.application, *app.controller);
            app.application->setDelegate(app.delegate.get());
            DocumentContentView::install();
            installTextViewerHooks();
            // Registering starts the application: the renderer, the menu bar and the key dispatch. Not as the
            // single instance: a program another test left running must not turn this one into its remote.
            auto &gtkApplication = app.application->gtkApplication();
            gtkApplication.set_flags(gtkApplication.get_flags() | Gio::Application::Flags::NON_UNIQUE);
            ASSERT_TRUE(gtkApplication.register_application());
        }
        ASSERT_TRUE(app.application->windowRenderer()) << "the application did not start";
        controller = app.controller.get();
    }

    void TearDown() override
    {
        platform::Alert::dismissAll();
        for (const auto &document : std::vector(controller->documents())) {
            controller->closeDocument(document);
        }
        spinUntil([] { return visibleToplevels().empty(); });
        for (Gtk::Window *window : Gtk::Window::list_toplevels()) {
            if (!dynamic_cast<Gtk::ApplicationWindow *>(window) && window->get_visible()) {
                window->close();
            }
        }
        test::pump(50ms);
    }

    static std::vector<Gtk::ApplicationWindow *> visibleToplevels()
    {
        std::vector<Gtk::ApplicationWindow *> result;
        for (Gtk::Window *window : Gtk::Window::list_toplevels()) {
            if (auto *toplevel = dynamic_cast<Gtk::ApplicationWindow *>(window); toplevel && toplevel->get_visible()) {
                result.push_back(toplevel);
            }
        }
        return result;
    }

    platform::TabGroupRenderer &renderer() const { return *shared().application->windowRenderer(); }

    // Opens a file as the file manager would and waits until its window has the keyboard focus in its text.
    DocumentWindowController &open(const std::filesystem::path &path)
    {
        controller->openExternalURLs({path});
        EXPECT_TRUE(spinUntil([&] { return controller->documentForURL(path) != nullptr; }));
        auto document = controller->documentForURL(path);
        DocumentWindowController *window = nullptr;
        for (const auto &candidate : document->windowControllers()) {
            window = dynamic_cast<DocumentWindowController *>(candidate.get());
        }
        focus(*window);
        return *window;
    }

    void focus(DocumentWindowController &window)
    {
        EXPECT_TRUE(spinUntil([&] {
            auto *toplevel = renderer().toplevel(window.window());
            return toplevel && toplevel->get_mapped() && window.viewerIsReady();
        }));
        auto *toplevel = renderer().toplevel(window.window());
        Display *display = xDisplay();
        XSetInputFocus(display, gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(toplevel->gobj()))),
                       RevertToParent, CurrentTime);
        XFlush(display);
        text(window).textView().grab_focus();
        EXPECT_TRUE(spinUntil([&] { return toplevel->is_active() && window.window().isKeyWindow(); }));
        spinFor(50ms);
    }

    static TextViewController &text(DocumentWindowController &window)
    {
        return dynamic_cast<TextViewController &>(*window.source());
    }

    // The row of an open menu (a button of the menu's popover that is on screen).
    GtkWidget *openMenu(DocumentWindowController &window, const std::string &title)
    {
        auto *toplevel = GTK_WIDGET(renderer().toplevel(window.window())->gobj());
        const auto items = find(toplevel, [&](GtkWidget *widget) {
            if (!isType(widget, "GtkPopoverMenuBarItem")) {
                return false;
            }
            GtkWidget *label = gtk_widget_get_first_child(widget);
            return label && GTK_IS_LABEL(label) && gtk_label_get_text(GTK_LABEL(label)) == title;
        });
        EXPECT_EQ(items.size(), 1u) << title;
        if (items.empty()) {
            return nullptr;
        }
        clickWidget(items[0]);
        const auto popovers = find(items[0], [](GtkWidget *widget) { return GTK_IS_POPOVER(widget); });
        EXPECT_TRUE(!popovers.empty() && spinUntil([&] { return gtk_widget_get_mapped(popovers[0]); }));
        test::pump(100ms);
        return popovers.empty() ? nullptr : popovers[0];
    }

    static GtkWidget *row(GtkWidget *popover, const std::string &label)
    {
        const auto rows = find(popover, [&](GtkWidget *widget) {
            return isType(widget, "GtkModelButton") && gtk_widget_get_mapped(widget) && rowText(widget) == label;
        });
        return rows.empty() ? nullptr : rows[0];
    }

    struct RowState
    {
        bool enabled;
        bool checked;

        bool operator==(const RowState &) const = default;
    };

    static std::optional<RowState> state(GtkWidget *popover, const std::string &label)
    {
        GtkWidget *widget = row(popover, label);
        if (!widget) {
            return std::nullopt;
        }
        int role = 0;
        gboolean active = FALSE;
        g_object_get(widget, "role", &role, "active", &active, nullptr);
        // A check mark shows for a row in the check role that is active.
        return RowState{gtk_widget_is_sensitive(widget) != FALSE, role == 1 && active};
    }

    // Escape until no menu is open (a submenu first goes back to its menu), and once more in the text.
    static void closeMenus()
    {
        for (int count = 0; count < 3; ++count) {
            test::pressKey(XK_Escape);
            test::pump(50ms);
        }
    }

    test::TemporaryFolder folder;
    DocumentController *controller = nullptr;
};

TEST_F(MenuUi, CtrlSSavesTheTypedTextAndUndoAndRedoFollowTheKeys)
{
    const auto path = folder.write("a.txt", "hello\n");
    auto &window = open(path);
    test::typeText("XY");
    EXPECT_TRUE(spinUntil([&] { return text(window).text() == u"XYhello\n"; }));
    test::pressKey(XK_s, false, true);
    EXPECT_TRUE(spinUntil([&] { return test::readFile(path) == "XYhello\n"; })) << test::readFile(path);
    EXPECT_TRUE(spinUntil([&] { return !window.document()->isDocumentEdited(); }));

    test::pressKey(XK_z, false, true);
    EXPECT_TRUE(spinUntil([&] { return text(window).text() == u"hello\n"; })) << utf8(text(window).text());
    test::pressKey(XK_z, true, true);
    EXPECT_TRUE(spinUntil([&] { return text(window).text() == u"XYhello\n"; })) << utf8(text(window).text());
    test::pressKey(XK_z, false, true);
    test::pressKey(XK_s, false, true);
    EXPECT_TRUE(spinUntil([&] { return test::readFile(path) == "hello\n"; })) << test::readFile(path);

    // With Caps Lock on, Ctrl+S is still Ctrl+S.
    test::pressKey(XK_Caps_Lock);
    test::pressKey(XK_q);
    test::pressKey(XK_s, false, true);
    test::pressKey(XK_Caps_Lock);
    EXPECT_TRUE(spinUntil([&] { return test::readFile(path) == "Qhello\n"; })) << test::readFile(path);
}

TEST_F(MenuUi, CtrlNOpensAWindowCtrlTATabAndCtrlWClosesIt)
{
    auto &first = open(folder.write("a.txt", "a\n"));
    test::pressKey(XK_n, false, true);
    ASSERT_TRUE(spinUntil([&] { return visibleToplevels().size() == 2; }));
    auto active = controller->activeWindowController();
    ASSERT_TRUE(active && active.get() != &first);
    EXPECT_EQ(active->window().title(), "Untitled.txt");
    focus(*active);

    test::pressKey(XK_t, false, true);
    ASSERT_TRUE(spinUntil([&] { return active->window().tabGroup()->windows().size() == 2; }));
    EXPECT_EQ(visibleToplevels().size(), 2u) << "a tab, not a window";
    auto tab = controller->activeWindowController();
    EXPECT_EQ(tab->window().title(), "Untitled 2.txt");
    EXPECT_EQ(renderer().notebook(*tab->window().tabGroup())->get_n_pages(), 2);

    focus(*tab);
    test::pressKey(XK_w, false, true);
    EXPECT_TRUE(
        spinUntil([&] { return active->window().tabGroup() && active->window().tabGroup()->windows().size() == 1; }));
    EXPECT_EQ(controller->documents().size(), 2u);
}

TEST_F(MenuUi, CtrlTabAndCtrlShiftTabGoRoundTheTabsFromTheTextAndTypingFollows)
{
    const auto path = folder.write("a.txt", "a\n");
    auto &first = open(path);
    test::pressKey(XK_t, false, true);
    ASSERT_TRUE(spinUntil([&] { return first.window().tabGroup()->windows().size() == 2; }));
    focus(*controller->activeWindowController());
    test::pressKey(XK_t, false, true);
    ASSERT_TRUE(spinUntil([&] { return first.window().tabGroup()->windows().size() == 3; }));
    const auto last = controller->activeWindowController();
    focus(*last);
    platform::TabGroup &group = *first.window().tabGroup();
    const std::vector<platform::Window *> tabs = group.windows();
    ASSERT_EQ(tabs.back(), &last->window());
    Gtk::Notebook &notebook = *renderer().notebook(group);

    // Each key goes from the selected tab's text, which keeps Ctrl+Page Down for itself.
    const struct
    {
        bool shift;
        size_t selected;
    } steps[] = {{false, 0}, {true, 2}, {true, 1}, {false, 2}};

    for (const auto &step : steps) {
        test::pressKey(XK_Tab, step.shift, true);
        EXPECT_TRUE(spinUntil([&] { return group.selectedWindow() == tabs[step.selected]; }))
            << (step.shift ? "Ctrl+Shift+Tab" : "Ctrl+Tab") << " should select tab " << step.selected;
        EXPECT_TRUE(spinUntil([&] { return notebook.get_current_page() == static_cast<int>(step.selected); }));
        EXPECT_TRUE(tabs[step.selected]->isKeyWindow());
    }

    // The keys reach the text of the tab they chose.
    test::pressKey(XK_Tab, false, true);
    ASSERT_TRUE(spinUntil([&] { return group.selectedWindow() == tabs[0]; }));
    test::typeText("Z");
    EXPECT_TRUE(spinUntil([&] { return text(first).text() == u"Za\n"; })) << utf8(text(first).text());
    screenshot("ctrl-tab");
}

TEST_F(MenuUi, CtrlOShowsTheOpenPanel)
{
    open(folder.write("a.txt", "a\n"));
    test::pressKey(XK_o, false, true);
    Gtk::Window *panel = nullptr;
    EXPECT_TRUE(spinUntil([&] {
        for (Gtk::Window *window : Gtk::Window::list_toplevels()) {
            if (GTK_IS_FILE_CHOOSER(window->gobj()) && window->get_visible()) {
                panel = window;
            }
        }
        return panel != nullptr;
    }));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->get_title(), "Open");
    screenshot("open-panel");
}

TEST_F(MenuUi, RevertToSavedFromTheFileMenuReadsTheFileAgain)
{
    const auto path = folder.write("a.txt", "on disk\n");
    auto &window = open(path);
    test::typeText("typed ");
    ASSERT_TRUE(spinUntil([&] { return window.document()->isDocumentEdited(); }));
    // The file changes on disk meanwhile: whatever autosave tried, the file keeps the other program's text.
    folder.write("a.txt", "changed outside\n");

    GtkWidget *file = openMenu(window, "File");
    ASSERT_TRUE(file);
    EXPECT_EQ(state(file, "Revert to Saved"), (RowState{true, false}));
    screenshot("file-menu");
    clickWidget(row(file, "Revert to Saved"));
    // The alert asks first; Revert needs a click (Return would cancel).
    GtkWidget *revert = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (Gtk::Window *toplevel : Gtk::Window::list_toplevels()) {
            if (!toplevel->get_visible() || dynamic_cast<Gtk::ApplicationWindow *>(toplevel)) {
                continue;
            }
            const auto buttons = find(GTK_WIDGET(toplevel->gobj()), [](GtkWidget *widget) {
                return GTK_IS_BUTTON(widget) && gtk_widget_get_mapped(widget) &&
                       GTK_IS_LABEL(gtk_button_get_child(GTK_BUTTON(widget))) &&
                       std::string(gtk_label_get_text(GTK_LABEL(gtk_button_get_child(GTK_BUTTON(widget))))) == "Revert";
            });
            if (!buttons.empty()) {
                revert = buttons[0];
            }
        }
        return revert != nullptr;
    }));
    screenshot("revert-alert");
    clickWidget(revert);
    EXPECT_TRUE(spinUntil([&] { return text(window).text() == u"changed outside\n"; })) << utf8(text(window).text());
    EXPECT_FALSE(window.document()->isDocumentEdited());
    EXPECT_EQ(test::readFile(path), "changed outside\n");
}

TEST_F(MenuUi, OpeningMenusWithThePointerShowsEnabledStatesAndCheckMarks)
{
    AppConfiguration::setIndentationUnit("    ");
    AppConfiguration::setIndentationMode(IndentationMode::fragment);
    const auto recent = folder.write("recent.txt", "r\n");
    open(recent);
    auto &window = open(folder.write("a.txt", "first line\nsecond line\nthird line\n"));
    text(window).addBookmark(2);
    test::pump(50ms);

    GtkWidget *script = openMenu(window, "Script");
    ASSERT_TRUE(script);
    EXPECT_EQ(state(script, "Reload File"), (RowState{false, false}));
    EXPECT_EQ(state(script, "No Script"), (RowState{false, false}));
    EXPECT_EQ(state(script, "Force Reload"), (RowState{false, false})) << "off as Reload File is";
    EXPECT_EQ(state(script, "Pause"), (RowState{false, false}));
    EXPECT_EQ(state(script, "Bookmarks"), (RowState{true, false}));
    EXPECT_EQ(state(script, "Indentation"), (RowState{true, false}));
    screenshot("script-menu");

    clickWidget(row(script, "Bookmarks"));
    EXPECT_TRUE(spinUntil([&] { return row(script, "2: second line") != nullptr; }));
    EXPECT_EQ(state(script, "2: second line"), (RowState{true, false}));
    screenshot("bookmarks-menu");
    clickWidget(row(script, "2: second line"));
    EXPECT_TRUE(spinUntil([&] { return text(window).textBuffer().selectedRange().location == 11; }));
    EXPECT_EQ(text(window).textBuffer().selectedRange().length, 11);

    script = openMenu(window, "Script");
    clickWidget(row(script, "Indentation"));
    EXPECT_TRUE(spinUntil([&] { return row(script, "Automatically Indent") != nullptr; }));
    EXPECT_EQ(state(script, "Automatically Indent"), (RowState{true, true}));
    EXPECT_EQ(state(script, "Indent All"), (RowState{false, false})) << "plain text has no indentation rules";
    clickWidget(row(script, "Indent By"));
    EXPECT_TRUE(spinUntil([&] { return row(script, "4 Spaces") != nullptr; }));
    EXPECT_EQ(state(script, "4 Spaces"), (RowState{true, true}));
    EXPECT_EQ(state(script, "1 Tab"), (RowState{true, false}));
    screenshot("indent-by-menu");
    // Choosing "2 Tabs" moves the check mark there.
    clickWidget(row(script, "2 Tabs"));
    EXPECT_TRUE(spinUntil([] { return AppConfiguration::indentationUnit() == "\t\t"; }));

    GtkWidget *file = openMenu(window, "File");
    clickWidget(row(file, "Open Recent"));
    EXPECT_TRUE(spinUntil([&] { return row(file, "recent.txt") != nullptr; }));
    EXPECT_EQ(state(file, "recent.txt"), (RowState{true, false}));
    EXPECT_EQ(state(file, "Clear Menu"), (RowState{true, false}));
    screenshot("open-recent-menu");
    closeMenus();

    // After the menu closed, the keyboard focus is back in the text, although the pointer rests on the bar.
    test::typeText("Z");
    EXPECT_TRUE(spinUntil([&] { return text(window).text().find(u'Z') != std::u16string::npos; }));
}

TEST_F(MenuUi, SaveToPDFFromTheFileMenuWritesThePrintedDocument)
{
    auto &window = open(folder.write("page.html", "<p class=\"x\">Printed words</p>\n"));
    const auto pdf = folder / "page.pdf";
    std::string proposed;
    platform::SavePanel::setResponderForTesting([&](const platform::SavePanel::Options &options) {
        proposed = options.nameFieldValue;
        return std::optional(pdf);
    });
    GtkWidget *file = openMenu(window, "File");
    ASSERT_TRUE(file);
    clickWidget(row(file, "Save to PDF…"));
    EXPECT_TRUE(spinUntil([&] { return finishedPDF(pdf).has_value(); }, 30s));
    platform::SavePanel::setResponderForTesting(nullptr);
    EXPECT_EQ(proposed, "page.pdf");
    EXPECT_EQ(test::readFile(pdf).substr(0, 5), "%PDF-");
    EXPECT_TRUE(platform::Alert::visibleAlerts().empty()) << "no failure to show";
}

// A coloured source goes to paper as its text alone: black, in the system's monospaced font at 10 points, without
// line numbers.
TEST_F(MenuUi, SaveToPDFOfASourceWritesItsPlainTextInTheMonospacedFontAtTenPoints)
{
    const std::string source = "// printed words\nint answer = 42;\nchar *name = \"quorvel\";\n";
    auto &window = open(folder.write("answer.c", source));
    const auto pdf = folder / "answer.pdf";
    platform::SavePanel::setResponderForTesting(
        [&](const platform::SavePanel::Options &) { return std::optional(pdf); });
    GtkWidget *file = openMenu(window, "File");
    ASSERT_TRUE(file);
    clickWidget(row(file, "Save to PDF…"));
    std::unique_ptr<PopplerDocument, decltype(&g_object_unref)> document(nullptr, g_object_unref);
    EXPECT_TRUE(spinUntil(
        [&] {
            const auto bytes = finishedPDF(pdf);
            if (!bytes) {
                return false;
            }
            GBytes *data = g_bytes_new(bytes->data(), bytes->size());
            document.reset(poppler_document_new_from_bytes(data, nullptr, nullptr));
            g_bytes_unref(data);
            return document != nullptr;
        },
        30s));
    platform::SavePanel::setResponderForTesting(nullptr);
    ASSERT_TRUE(document);
    ASSERT_EQ(poppler_document_get_n_pages(document.get()), 1);
    PopplerPage *page = poppler_document_get_page(document.get(), 0);
    gchar *text = poppler_page_get_text(page);
    EXPECT_EQ(std::string(text) + "\n", source) << "the text and nothing else";
    g_free(text);
    GList *attributes = poppler_page_get_text_attributes(page);
    ASSERT_TRUE(attributes);
    for (GList *item = attributes; item; item = item->next) {
        const auto *run = static_cast<PopplerTextAttributes *>(item->data);
        SCOPED_TRACE(std::to_string(run->start_index) + " to " + std::to_string(run->end_index));
        EXPECT_NE(std::string(run->font_name).find("Mono"), std::string::npos) << run->font_name;
        EXPECT_NEAR(run->font_size, 10, 0.01);
        EXPECT_EQ(run->color.red | run->color.green | run->color.blue, 0) << "black";
    }
    poppler_page_free_text_attributes(attributes);
    g_object_unref(page);
    EXPECT_TRUE(platform::Alert::visibleAlerts().empty()) << "no failure to show";
}

TEST_F(MenuUi, SaveToPDFOfAPDFDocumentWritesItsPagesThroughThePDFViewer)
{
    AppConfiguration::setAllowsPDFOpeningForTesting(true);
    auto &window = open(folder.write("three.pdf", test::makePDF(3)));
    auto *viewer = dynamic_cast<PDFViewController *>(window.viewController().get());
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(spinUntil([&] { return viewer->isReady(); }));
    const auto pdf = folder / "saved.pdf";
    platform::SavePanel::setResponderForTesting(
        [&](const platform::SavePanel::Options &) { return std::optional(pdf); });
    GtkWidget *file = openMenu(window, "File");
    ASSERT_TRUE(file);
    clickWidget(row(file, "Save to PDF…"));
    std::shared_ptr<PDFDocument> saved;
    EXPECT_TRUE(spinUntil(
        [&] {
            const auto bytes = finishedPDF(pdf);
            saved = bytes ? PDFDocument::load(*bytes) : nullptr;
            return saved != nullptr;
        },
        30s));
    platform::SavePanel::setResponderForTesting(nullptr);
    AppConfiguration::setAllowsPDFOpeningForTesting(false);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->pageCount(), 3);
    EXPECT_TRUE(platform::Alert::visibleAlerts().empty()) << "no failure to show";
}

// This test's session bus has no file manager on it, and no application takes the folder either: the user is told
// where to look, as the folder browser tells it.
TEST_F(MenuUi, ShowInFileManagerWithoutAFileManagerSaysWhereTheFileIs)
{
    const auto path = folder.write("notes/a.txt", "a\n");
    auto &window = open(path);
    std::vector<std::string> launched;
    platform::Workspace::ScopedLauncher launcher([&](const std::string &url) {
        launched.push_back(url);
        return false;
    });
    GtkWidget *file = openMenu(window, "File");
    ASSERT_TRUE(file);
    EXPECT_EQ(state(file, "Show In File Manager"), (RowState{true, false}));
    clickWidget(row(file, "Show In File Manager"));
    ASSERT_TRUE(spinUntil([] { return !platform::Alert::visibleAlerts().empty(); }, 30s));
    const auto alerts = platform::Alert::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].messageText, "Couldn’t Show Item in File Manager");
    EXPECT_EQ(alerts[0].informativeText, "No file manager answered. Open “" + (folder / "notes").string() +
                                             "” in a file manager of your choice to see “a.txt”.");
    EXPECT_EQ(launched, (std::vector<std::string>{"file://" + (folder / "notes").string()}))
        << "the folder was offered to the application for folders first";
    spinFor(200ms);
    screenshot("show-in-file-manager-failed");
}

TEST_F(MenuUi, TheApplicationMenuShowsTheAboutPanel)
{
    auto &window = open(folder.write("a.txt", "a\n"));
    GtkWidget *appMenu = openMenu(window, "Quorvel");
    ASSERT_TRUE(appMenu);
    EXPECT_EQ(state(appMenu, "Quit Quorvel"), (RowState{true, false}));
    EXPECT_FALSE(row(appMenu, "Services")) << "no desktop service menu";
    clickWidget(row(appMenu, "About Quorvel"));
    Gtk::AboutDialog *about = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (Gtk::Window *toplevel : Gtk::Window::list_toplevels()) {
            if (auto *dialog = dynamic_cast<Gtk::AboutDialog *>(toplevel); dialog && dialog->get_visible()) {
                about = dialog;
            }
        }
        return about != nullptr;
    }));
    EXPECT_EQ(about->get_program_name(), "Quorvel");
    EXPECT_EQ(about->get_version(), "Version 0.1.0");
    spinFor(200ms);
    screenshot("about-panel");
    about->close();
}

TEST_F(MenuUi, FindAndFindNextInALargeFileLeaveTypingFree)
{
    // About 20 MB: the word near the start and near the end only.
    std::string bytes = "first needle here\n";
    const std::string line = "function filler(value) { return value * 2 + 1; } // no match on this line\n";
    while (bytes.size() < 20'000'000) {
        bytes += line;
    }
    bytes += "last needle there\n";
    const auto path = folder.write("large.txt", bytes);
    auto &window = open(path);
    auto &viewer = text(window);

    sendKey(XK_f, false, true);
    ASSERT_TRUE(spinUntil([&] { return viewer.findBar().isShown(); }));
    for (char letter : std::string("needle")) {
        sendKey(static_cast<unsigned long>(letter));
    }
    ASSERT_TRUE(spinUntil([&] { return viewer.textBuffer().selectedRange().location == 6; }));
    screenshot("find-bar");

    // Find Next has 20 MB to search: it runs in steps between the main loop's events, so a key typed right after
    // it is handled before the search ends.
    sendKey(XK_Escape);
    ASSERT_TRUE(spinUntil([&] { return !viewer.findBar().isShown(); }));
    sendKey(XK_Right);
    ASSERT_TRUE(spinUntil([&] { return viewer.textBuffer().selectedRange() == TextRange{12, 0}; }));
    bool typedBeforeTheEnd = false;
    bool found = false;
    viewer.findBar().searchDidEnd = [&](bool success) {
        typedBeforeTheEnd = viewer.text().find(u'Q') != std::u16string::npos;
        found = success;
    };
    sendKey(XK_g, false, true);
    sendKey(XK_q, true);
    ASSERT_TRUE(spinUntil([&] { return found; }, 20s));
    EXPECT_TRUE(typedBeforeTheEnd);
    EXPECT_EQ(utf8(viewer.text().substr(0, 18)), "first needleQ here");
    EXPECT_EQ(viewer.textBuffer().selectedRange().location, static_cast<int64_t>(viewer.text().rfind(u"needle")));

    // Find Previous goes back to the first match.
    viewer.findBar().searchDidEnd = nullptr;
    sendKey(XK_g, true, true);
    EXPECT_TRUE(spinUntil([&] { return viewer.textBuffer().selectedRange().location == 6; }, 20s));
}

TEST_F(MenuUi, FindAndReplaceByKeysReplacesAMatchThenAllAsOneUndoStepAndSavesTheBytes)
{
    // A Windows line end and non-ASCII letters: the saved bytes change only where the matches were.
    const std::string original = "one cat, two cats\r\nCat nap \xC3\xA9t\xC3\xA9\n";
    const auto path = folder.write("pets.txt", original);
    auto &window = open(path);
    auto &viewer = text(window);
    auto *toplevel = GTK_WIDGET(renderer().toplevel(window.window())->gobj());

    test::pressKey(XK_f, false, true, true);
    ASSERT_TRUE(spinUntil([&] { return viewer.findBar().isShown() && viewer.findBar().showsReplace(); }));
    test::typeText("cat");
    ASSERT_TRUE(spinUntil([&] { return viewer.textBuffer().selectedRange() == TextRange{4, 3}; }));
    const auto fields = find(toplevel, [](GtkWidget *widget) {
        const char *placeholder = GTK_IS_ENTRY(widget) ? gtk_entry_get_placeholder_text(GTK_ENTRY(widget)) : nullptr;
        return placeholder && std::string(placeholder) == "Replace" && gtk_widget_get_mapped(widget);
    });
    ASSERT_EQ(fields.size(), 1u);
    clickWidget(fields[0]);
    test::typeText("dog");
    // Return replaces the selected match and selects the next one.
    test::pressKey(XK_Return);
    const std::u16string afterOne = utf16("one dog, two cats\r\nCat nap \xC3\xA9t\xC3\xA9\n");
    ASSERT_TRUE(spinUntil([&] { return viewer.text() == afterOne; })) << utf8(viewer.text());
    EXPECT_EQ(viewer.textBuffer().selectedRange(), (TextRange{13, 3}));
    EXPECT_TRUE(spinUntil([&] { return window.document()->isDocumentEdited(); }));
    spinFor(100ms);
    screenshot("find-and-replace-bar");

    const auto all = find(toplevel, [](GtkWidget *widget) {
        GtkWidget *label = GTK_IS_BUTTON(widget) ? gtk_button_get_child(GTK_BUTTON(widget)) : nullptr;
        return label && GTK_IS_LABEL(label) && std::string(gtk_label_get_text(GTK_LABEL(label))) == "All" &&
               gtk_widget_get_mapped(widget);
    });
    ASSERT_EQ(all.size(), 1u);
    clickWidget(all[0]);
    const std::string replaced = "one dog, two dogs\r\ndog nap \xC3\xA9t\xC3\xA9\n";
    ASSERT_TRUE(spinUntil([&] { return viewer.text() == utf16(replaced); })) << utf8(viewer.text());

    // One Undo takes back all of Replace All, the next the first Replace: the text is as it was, unedited.
    test::pressKey(XK_z, false, true);
    EXPECT_TRUE(spinUntil([&] { return viewer.text() == afterOne; })) << utf8(viewer.text());
    test::pressKey(XK_z, false, true);
    EXPECT_TRUE(spinUntil([&] { return viewer.text() == utf16(original); })) << utf8(viewer.text());
    EXPECT_TRUE(spinUntil([&] { return !window.document()->isDocumentEdited(); }));

    test::pressKey(XK_z, true, true);
    test::pressKey(XK_z, true, true);
    EXPECT_TRUE(spinUntil([&] { return viewer.text() == utf16(replaced); })) << utf8(viewer.text());
    EXPECT_TRUE(spinUntil([&] { return window.document()->isDocumentEdited(); }));
    test::pressKey(XK_s, false, true);
    EXPECT_TRUE(spinUntil([&] { return test::readFile(path) == replaced; })) << test::readFile(path);
    EXPECT_TRUE(spinUntil([&] { return !window.document()->isDocumentEdited(); }));

    // Ctrl+F is Find alone; the Edit menu's Find and Replace… shows the replacement row again.
    test::pressKey(XK_f, false, true);
    EXPECT_TRUE(spinUntil([&] { return viewer.findBar().isShown() && !viewer.findBar().showsReplace(); }));
    GtkWidget *edit = openMenu(window, "Edit");
    ASSERT_TRUE(edit);
    EXPECT_EQ(state(edit, "Find and Replace…"), (RowState{true, false}));
    screenshot("edit-menu");
    clickWidget(row(edit, "Find and Replace…"));
    EXPECT_TRUE(spinUntil([&] { return viewer.findBar().isShown() && viewer.findBar().showsReplace(); }));
}

} // namespace
} // namespace quorvel
