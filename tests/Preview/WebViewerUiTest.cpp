// Web viewers on real WebKit web views under Xvfb: the page's script errors with their lines, the content rules
// that keep a page to its own files, Internet origins approved and withdrawn, links handed to the browser, script
// previews, and a document window whose web content process is killed and whose Reload brings the page back.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>
#include <gtkmm/window.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include "App/TextViewerHooks.h"
#include "App/WebViewerHooks.h"
#include "App/WebViewerModule.h"
#include "Documents/DocumentContentView.h"
#include "Documents/DocumentController.h"
#include "Documents/DocumentWindowController.h"
#include "Platform/Alert.h"
#include "Platform/DialogPresenters.h"
#include "Platform/GLibPtr.h"
#include "Platform/PrintOperation.h"
#include "Platform/TabGroupRenderer.h"
#include "Platform/Window.h"
#include "Platform/Workspace.h"
#include "Preview/LocalHTMLViewController.h"
#include "Support/MainLoop.h"
#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"
#include "Viewers/ViewerFakes.h"
#include "Viewers/X11Pointer.h"

namespace quorvel {
namespace {

using test::spinFor;
using test::spinUntil;

namespace fs = std::filesystem;
using test::RunningProgram;

// main fills both before the tests run. The renderer is made after GTK has started and the
// application has registered, so a null g_renderer tells the fixture that no window can be shown.
// g_application says less, because it is assigned before registration is tried.
Glib::RefPtr<Gtk::Application> g_application;
std::unique_ptr<platform::TabGroupRenderer> g_renderer;

// A 2×2 red PNG.
constexpr const char *pngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==";

std::string png()
{
    gsize length = 0;
    // GLib allocates the decoded buffer as guchar, so the cast lets GCharPtr own and free it. PNG
    // data contains zero bytes, which is why the string is built from the decoded length and not
    // up to the first terminator.
    GCharPtr bytes(reinterpret_cast<gchar *>(g_base64_decode(pngBase64, &length)));
    return std::string(bytes.get(), length);
}

// The widget named `name` in the tree below `root`, or null.
GtkWidget *findNamed(GtkWidget *root, const std::string &name)
{
    // The search goes depth first and starts with the root itself, so of several widgets with the
    // same name the first in tree order wins. GTK's child list also includes the inner parts of
    // composite widgets.
    if (gtk_widget_get_name(root) == name) {
        return root;
    }
    for (GtkWidget *child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget *found = findNamed(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// Clicks the middle of a mapped widget with the real pointer.
bool click(Gtk::Window &window, GtkWidget *widget)
{
    graphene_rect_t bounds;
    // A null widget is refused here, so callers can pass findNamed's result straight in and assert
    // on the returned bool.
    if (!widget || !gtk_widget_get_mapped(widget) ||
        !gtk_widget_compute_bounds(widget, GTK_WIDGET(window.gobj()), &bounds)) {
        return false;
    }
    int x = 0, y = 0;
    if (!test::x11::clientOrigin(GTK_WINDOW(window.gobj()), x, y)) {
        return false;
    }
    // The bounds are relative to the window and the pointer needs screen positions, so the
    // window's origin is added. With an origin of 100, a widget at 10 and a width of 40, the
    // centre is 100 + 10 + 20 = 130.
    const int centreX = x + int(bounds.origin.x + bounds.size.width / 2);
    const int centreY = y + int(bounds.origin.y + bounds.size.height / 2);
    // A drag that starts and ends at the same point is a plain click.
    return test::x11::dragPointer(centreX, centreY, centreX, centreY, 1);
}

std::string shownText(const LocalHTMLViewController &viewer)
{
    // No status reads as an empty text, so waits can compare strings without checking the optional
    // first. A test that needs the two cases apart must look at shownStatus itself.
    return viewer.shownStatus() ? viewer.shownStatus()->text : std::string();
}

// A viewer shown in a window of its own.
class ShownViewer
{
public:
    // The delegate is set before the window is presented and the restoration finished, so calls
    // made during those steps are recorded in owner, where waitUntilReady looks for them.
    explicit ShownViewer(LocalHTMLViewController::Arguments arguments)
        : viewer(LocalHTMLViewController::create(std::move(arguments)))
    {
        viewer->setDelegate(&owner);
        window.set_default_size(800, 600);
        window.set_child(*viewer->webView());
        window.present();
        viewer->finishInitialRestoration();
    }

    ~ShownViewer()
    {
        // owner and window are declared after viewer and so are destroyed before it. The viewer is
        // therefore disconnected here, while both still exist. The short spin lets the main loop
        // handle the hiding before the next test opens its window.
        viewer->viewerDisconnect();
        window.unset_child();
        window.hide();
        spinFor(std::chrono::milliseconds(50));
    }

    bool waitUntilReady()
    {
        // A ready page is not enough: the delegate must also have been called. Before a step that
        // loads the page again, clear owner first, or the old page's ready state and old calls can
        // satisfy this at once.
        return spinUntil([&] { return viewer->pageIsReady() && !owner.calls.empty(); });
    }

    // Runs `body` as an async function in the page's own world and gives its result as JSON.
    std::optional<std::string> run(const std::string &body)
    {
        // The answer arrives on the main loop, so this spins until the callback has filled the
        // result. A timeout and a script error both give nullopt. Since the value is JSON, a
        // returned string keeps its quotes: 'blocked' comes back as "\"blocked\"".
        std::optional<ScriptResult> result;
        viewer->webViewPort().callAsyncJavaScript(body, ScriptWorld::page,
                                                  [&](ScriptResult answer) { result = std::move(answer); });
        spinUntil([&] { return result.has_value(); });
        if (!result || std::holds_alternative<Error>(*result)) {
            return std::nullopt;
        }
        return std::get<std::optional<std::string>>(*result);
    }

    std::shared_ptr<LocalHTMLViewController> viewer;
    test::RecordingDelegate owner;
    Gtk::Window window;
};

class WebViewerUi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so the tests below can use windows
        // without checking for a display.
        if (!g_renderer) {
            GTEST_SKIP() << "no display";
        }
    }

    test::TemporaryFolder folder;
};

TEST_F(WebViewerUi, AScriptErrorOfThePageIsShownWithItsLine)
{
    ShownViewer shown({.bridgeEnabled = false, .previewName = "page.html"});
    shown.viewer->viewerReceiveData("<!doctype html>\n<html><body style='background: rgb(250, 250, 250)'>\n"
                                    "<p>before</p>\n<script>\nlet ok = 1;\nnoSuchFunction();\n</script>\n"
                                    "</body></html>\n");
    ASSERT_TRUE(shown.waitUntilReady());
    ASSERT_TRUE(spinUntil([&] { return shown.viewer->pageExceptionMessage().has_value(); }));
    EXPECT_EQ(shown.viewer->pageExceptionMessage(), "Line 6: ReferenceError: Can't find variable: noSuchFunction");
    EXPECT_EQ(shown.viewer->pageExceptionLine(), 6);
    // The message can be set before the bubble is drawn, so the pixels are counted after a pause.
    // The page's near-white background differs from the bubble's colour and adds nothing to the
    // count.
    spinFor(std::chrono::milliseconds(300));
    EXPECT_GT(RunningProgram::pixelsOfColour(255, 209, 209), 200) << "the error's bubble is shown";
    RunningProgram::screenshotForReview("webviewer-page-error");

    // An unhandled rejection has no line.
    shown.viewer->loadHTML("<p>x</p><script>Promise.reject(new TypeError('gone'))</script>");
    // The message of the first page may still be there, so the wait is for the exact new text and
    // not just for some message.
    ASSERT_TRUE(spinUntil([&] { return shown.viewer->pageExceptionMessage() == "Script: TypeError: gone"; }));
}

TEST_F(WebViewerUi, APageLoadsOnlyItsOwnFilesUntilTheUserApprovesAnOrigin)
{
    // A local server the page may reach only once its origin is approved.
    int requests = 0;
    const std::string image = png();
    // The server answers on the main loop of this same thread, so it responds while the test
    // spins, and the request counter needs no lock.
    GObjectPtr<SoupServer> server(soup_server_new(nullptr, nullptr));

    // libsoup takes a plain function pointer, which cannot capture, so the handler gets its state
    // through the user data pointer. The struct only borrows the counter and the image, and both
    // must outlive the serving.
    struct Served
    {
        int *requests;
        const std::string *image;
    } served{&requests, &image};

    soup_server_add_handler(
        server.get(), nullptr,
        +[](SoupServer *, SoupServerMessage *message, const char *, GHashTable *, gpointer data) {
            auto *state = static_cast<Served *>(data);
            ++*state->requests;
            soup_server_message_set_response(message, "image/png", SOUP_MEMORY_COPY, state->image->data(),
                                             state->image->size());
            soup_server_message_set_status(message, 200, nullptr);
        },
        &served, nullptr);
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The port
    // chosen is then read back from the server's own URI list, which the caller has to free along
    // with its elements.
    ASSERT_TRUE(soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
    GSList *uris = soup_server_get_uris(server.get());
    const int port = g_uri_get_port(static_cast<GUri *>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);

    folder.write("outside/secret.png", image);
    folder.write("site/near.png", image);
    // The file on disk stays empty: it gives the page its place in the site folder, while the text
    // comes through viewerReceiveData. near.png lies beside it and secret.png in a sibling folder,
    // outside the page's own.
    const fs::path document = folder.write("site/index.html", "");
    const std::string page = "<!doctype html><html><head></head><body>"
                             "<img id=outside src='file://" +
                             (folder.path() / "outside/secret.png").string() +
                             "'><img id=near src='near.png'>"
                             "<img id=inline src='data:image/png;base64," +
                             pngBase64 +
                             "'>"
                             "<img id=remote src='" +
                             origin + "/pic.png'></body></html>";
    // A page file whose name needs escaping still matches its own rule.
    ShownViewer shown({.bridgeEnabled = false, .previewName = "my page (1)+é.html", .documentURL = document});
    shown.viewer->viewerReceiveData(page);
    ASSERT_TRUE(shown.waitUntilReady());
    // onload and onerror both settle the promise, so a blocked image ends the wait as a loaded one
    // does. The result maps each id to its natural width: 2 for a loaded test image, 0 for one
    // that failed.
    const std::string widths = R"(
        await Promise.all([...document.images].map((image) => image.complete ? 0
            : new Promise((done) => { image.onload = image.onerror = done; })));
        return Object.fromEntries([...document.images].map((image) => [image.id, image.naturalWidth]));)";
    // If the script fails, the fallback is an empty object, so the comparison reports a mismatch
    // and the parser does not throw.
    auto loaded = nlohmann::json::parse(shown.run(widths).value_or("{}"));
    EXPECT_EQ(loaded, (nlohmann::json{{"outside", 0}, {"near", 2}, {"inline", 2}, {"remote", 0}}));
    EXPECT_EQ(requests, 0) << "a blocked origin is never asked";
    const std::string outsideURL = "file://" + (folder.path() / "outside/secret.png").string();
    // The rejection is caught inside the script, so a blocked fetch comes back as a value. If run
    // itself failed, it would give nullopt and the check would fail.
    EXPECT_EQ(
        shown.run("try { await fetch('" + outsideURL + "'); return 'read'; } catch (error) { return 'blocked'; }"),
        "\"blocked\"")
        << "no other local file reaches the page, by any way of loading";
    // The blocked request still leaves its origin in the list of requested origins, which gives
    // the user something to approve.
    ASSERT_TRUE(spinUntil([&] { return !shown.viewer->requestedInternetOrigins().empty(); }));
    EXPECT_EQ(shown.viewer->requestedInternetOrigins().front().address(), origin);

    const auto approved = *PreviewInternetOrigin::make(origin);
    // The recorded calls are cleared before the approval changes, so the following wait needs a
    // new call from the viewer.
    shown.owner.clear();
    shown.viewer->setInternetApproval({approved});
    ASSERT_TRUE(shown.waitUntilReady());
    loaded = nlohmann::json::parse(shown.run(widths).value_or("{}"));
    EXPECT_EQ(loaded["remote"], 2);
    // Approving an Internet origin opens that origin alone; the file outside the page's folder
    // stays blocked.
    EXPECT_EQ(loaded["outside"], 0);
    // The count is a lower bound, because the web view may ask for the image more than once.
    EXPECT_GE(requests, 1);

    shown.owner.clear();
    // An empty list withdraws every approval.
    shown.viewer->setInternetApproval({});
    ASSERT_TRUE(shown.waitUntilReady());
    const int before = requests;
    loaded = nlohmann::json::parse(shown.run(widths).value_or("{}"));
    EXPECT_EQ(loaded["remote"], 0) << "withdrawn: blocked again";
    EXPECT_EQ(requests, before);
    // The server is stopped by hand because served is declared after it and would be destroyed
    // first, leaving the handler with a dangling pointer.
    soup_server_disconnect(server.get());
}

TEST_F(WebViewerUi, AClickedLinkGoesToTheBrowserAndThePageStays)
{
    std::vector<std::string> opened;
    // The launcher records the address, so no real browser starts, and returns true to report the
    // link as opened. opened is declared first and so outlives the callback that writes to it.
    platform::Workspace::ScopedLauncher launcher([&](const std::string &url) {
        opened.push_back(url);
        return true;
    });
    ShownViewer shown({.bridgeEnabled = false,
                       .externalLinkBehavior = LocalHTMLViewController::ExternalLinkBehavior::defaultBrowser,
                       .previewName = "page.html"});
    // The link is a block of the full viewport height with no body margin, so it fills the page
    // and a click at the window's centre is sure to hit it.
    shown.viewer->viewerReceiveData(
        "<html><body style='margin:0'><a id=link href='https://example.com/next' "
        "style='display:block;height:100vh;font-size:80px;background:rgb(30,200,120)'>LINK</a></body></html>");
    ASSERT_TRUE(shown.waitUntilReady());
    spinFor(std::chrono::milliseconds(300));
    // The navigation's ID is kept from before the click. An equal ID afterwards shows that the
    // viewer began no new navigation.
    const NavigationID navigation = shown.viewer->navigation();
    int x = 0, y = 0;
    ASSERT_TRUE(test::x11::clientOrigin(GTK_WINDOW(shown.window.gobj()), x, y));
    const int centreX = x + shown.window.get_width() / 2, centreY = y + shown.window.get_height() / 2;
    ASSERT_TRUE(test::x11::dragPointer(centreX, centreY, centreX, centreY, 1));
    ASSERT_TRUE(spinUntil([&] { return !opened.empty(); }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/next"});
    // An unwanted navigation could start a little after the launcher is called, so it is given
    // time to show itself before the checks.
    spinFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(shown.viewer->pageIsReady());
    EXPECT_EQ(shown.viewer->navigation(), navigation);
    EXPECT_EQ(shown.run("return document.getElementById('link') !== null;"), "true") << "the page stays";
}

TEST_F(WebViewerUi, AScriptPreviewRunsTheScriptInAPageOfItsOwn)
{
    ShownViewer shown({.bridgeEnabled = false, .javaScriptPreview = true, .previewName = "run.js"});
    // The page's script ends at the first closing tag, in any letter case: what follows never runs.
    shown.viewer->viewerReceiveData("document.documentElement.dataset.ran = String(6 * 7);\n// </SCRIPT>\n"
                                    "document.documentElement.dataset.ran = 'past the tag';");
    ASSERT_TRUE(shown.waitUntilReady());
    EXPECT_EQ(shown.run("return document.documentElement.dataset.ran;"), "\"42\"");
    EXPECT_EQ(shown.viewer->previewFile().filename(), "run.js.html");
}

TEST_F(WebViewerUi, AWaitingImageLoadsWhenTheUserPressesLoadAllAndStopBlocksFurtherLoads)
{
    const std::string image = png();
    // The page names a.png alone at first. b.png is kept for the end, where it has to be a file
    // the page has not loaded before Stop is pressed.
    folder.write("site/pictures/a.png", image);
    folder.write("site/pictures/b.png", image);
    const fs::path document = folder.write("site/index.html", "");
    ShownViewer shown({.bridgeEnabled = false, .previewName = "index.html", .documentURL = document});
    shown.viewer->viewerReceiveData("<!doctype html><html><body style='background: white'>"
                                    "<img id=a src='pictures/a.png'></body></html>");
    // The waiting image holds the page's load back.
    ASSERT_TRUE(spinUntil([&] { return shownText(*shown.viewer) == "Waiting for 1 local request"; }))
        << shownText(*shown.viewer);
    EXPECT_EQ(shown.viewer->shownStatus()->scheme, LocalHTMLWebView::Status::Scheme::slate);
    EXPECT_EQ(shown.viewer->shownStatus()->buttonTitle, "Load All");
    spinFor(std::chrono::milliseconds(200));
    EXPECT_GT(RunningProgram::pixelsOfColour(232, 240, 247), 300) << "the slate bubble";
    RunningProgram::screenshotForReview("preview-status-waiting");

    // The whole text row unfolds the list of requests.
    GtkWidget *root = GTK_WIDGET(shown.window.gobj());
    ASSERT_TRUE(click(shown.window, findNamed(root, "previewStatusBubble")));
    ASSERT_TRUE(spinUntil([&] { return shown.viewer->expandedPermissions(); }, std::chrono::milliseconds(5000)));
    // The expanded flag and the widgets of the list are waited for separately, since the flag
    // alone does not show that the rows have been built.
    ASSERT_TRUE(spinUntil([&] { return findNamed(root, "previewPermissionGroup.subfolders") != nullptr; },
                          std::chrono::milliseconds(5000)));
    spinFor(std::chrono::milliseconds(200));
    RunningProgram::screenshotForReview("preview-status-requests-expanded");
    EXPECT_EQ(shown.viewer->shownStatus()->rows.at(0).title, "1 request in subfolders");
    EXPECT_FALSE(shown.viewer->shownStatus()->rows.at(0).offersStop);
    EXPECT_FALSE(shown.viewer->shownStatus()->buttonTitle) << "no button while the list is unfolded";
    // The list is folded again because the status has no button while it is unfolded, and the next
    // step has to press that button.
    ASSERT_TRUE(click(shown.window, findNamed(root, "previewPermissionDisclosure")));
    ASSERT_TRUE(spinUntil([&] { return !shown.viewer->expandedPermissions(); }, std::chrono::milliseconds(5000)));
    spinFor(std::chrono::milliseconds(100));

    // Unfolding and folding the list grants nothing: the image is still held back and the page is
    // still loading.
    EXPECT_FALSE(shown.viewer->pageIsReady());
    ASSERT_TRUE(click(shown.window, findNamed(root, "previewPermissionButton")));
    // The grant comes first, and then the released image lets the page's load finish. Waiting for
    // each in turn shows which step failed.
    ASSERT_TRUE(
        spinUntil([&] { return !shown.viewer->filePermissions().grants().empty(); }, std::chrono::milliseconds(5000)))
        << shownText(*shown.viewer);
    ASSERT_TRUE(shown.waitUntilReady()) << shownText(*shown.viewer);
    ASSERT_TRUE(spinUntil([&] { return shownText(*shown.viewer) == "Completed"; }, std::chrono::milliseconds(5000)))
        << shownText(*shown.viewer);
    EXPECT_EQ(shown.viewer->shownStatus()->scheme, LocalHTMLWebView::Status::Scheme::green);
    EXPECT_FALSE(shown.viewer->shownStatus()->capturesClicks);
    // This pause is kept short because the badge disappears after about a second, and both the
    // pixel count and the screenshot need it.
    spinFor(std::chrono::milliseconds(150));
    EXPECT_GT(RunningProgram::pixelsOfColour(227, 245, 227), 300) << "the green badge";
    RunningProgram::screenshotForReview("preview-status-completed");
    // This version also gives up on an image after 1.5 seconds, so one that fires neither event
    // cannot hang the script. Its width is then read as it stands, 0 if nothing has loaded.
    const std::string widths = R"(
        await Promise.all([...document.images].map((image) => image.complete ? 0
            : new Promise((done) => { image.onload = image.onerror = done; setTimeout(done, 1500); })));
        return Object.fromEntries([...document.images].map((image) => [image.id, image.naturalWidth]));)";
    EXPECT_EQ(nlohmann::json::parse(shown.run(widths).value_or("{}")), (nlohmann::json{{"a", 2}}));

    // The badge goes after a second; the requests stay offered with "Stop".
    ASSERT_TRUE(spinUntil([&] { return shownText(*shown.viewer) == "Requests"; }, std::chrono::milliseconds(5000)))
        << shownText(*shown.viewer);
    EXPECT_EQ(shown.viewer->shownStatus()->buttonTitle, "Stop");
    spinFor(std::chrono::milliseconds(200));
    // Load All and Stop are the same named widget with a different title, so the title is checked
    // above before the click.
    ASSERT_TRUE(click(shown.window, findNamed(root, "previewPermissionButton")));
    ASSERT_TRUE(spinUntil([&] { return !shown.viewer->filePermissions().stoppedScopes().empty(); },
                          std::chrono::milliseconds(5000)));
    // Setting src on the new image starts a load after the scope was stopped. The image already
    // shown keeps its width of 2, so the expected result is a at 2 and b at 0.
    shown.run("const b = document.createElement('img'); b.id = 'b'; b.src = 'pictures/b.png'; "
              "document.body.append(b); return 0;");
    EXPECT_EQ(nlohmann::json::parse(shown.run(widths).value_or("{}")), (nlohmann::json{{"a", 2}, {"b", 0}}))
        << "a stopped scope loads nothing further";
}

TEST_F(WebViewerUi, ABusyScriptShowsHowLongItHasBeenProcessing)
{
    ShownViewer shown({.bridgeEnabled = false, .previewName = "busy.html"});
    shown.viewer->viewerReceiveData("<!doctype html><html><body>busy</body></html>");
    ASSERT_TRUE(shown.waitUntilReady());
    spinFor(std::chrono::milliseconds(300));
    // This call is not waited for, unlike run, because the status has to be watched while the
    // script is still busy. The loop blocks the page's scripts for 2.5 seconds, while the test's
    // own main loop keeps turning.
    shown.viewer->webViewPort().evaluateJavaScript("const end = Date.now() + 2500; while (Date.now() < end) {}",
                                                   ScriptWorld::page, [](ScriptResult) {});
    ASSERT_TRUE(
        spinUntil([&] { return shownText(*shown.viewer).ends_with("s processing"); }, std::chrono::milliseconds(5000)))
        << shownText(*shown.viewer);
    const std::string text = shownText(*shown.viewer);
    // The shortest text accepted is of the form "1.0s processing": 3 characters for the number and
    // 12 for the ending make 15. A first digit of at least 1 means that the status waits a full
    // second before it appears.
    EXPECT_TRUE(text.size() >= 15 && text[0] >= '1' && text[1] == '.') << text;
    EXPECT_EQ(shown.viewer->shownStatus()->scheme, LocalHTMLWebView::Status::Scheme::red);
    spinFor(std::chrono::milliseconds(150));
    RunningProgram::screenshotForReview("preview-status-processing");
    // Once the script has ended, the processing text must go away by itself.
    ASSERT_TRUE(spinUntil([&] { return !shownText(*shown.viewer).ends_with("s processing"); },
                          std::chrono::milliseconds(5000)));
}

// A document window, as the program makes it, whose web content process dies.
class WebViewerWindowUi : public WebViewerUi
{
protected:
    void SetUp() override
    {
        WebViewerUi::SetUp();
        // GTEST_SKIP in the base class leaves just the base's SetUp, so this one has to check for
        // the skip itself before it creates documents.
        if (IsSkipped()) {
            return;
        }
        DocumentContentView::install();
        controller = std::make_unique<DocumentController>();
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown after a skipped SetUp too, when controller is still null;
        // resetting it is then harmless. Alerts are dismissed first and the main loop gets a
        // moment after the controller has gone, before the maker is cleared.
        platform::Alert::dismissAll();
        controller.reset();
        spinFor(std::chrono::milliseconds(100));
        DocumentWindowContent::setMaker(nullptr);
    }

    // Opens the file in a document window and gives the first controller of that type. The result
    // is null if the document did not open or has no such window, so callers assert on it before
    // use.
    std::shared_ptr<DocumentWindowController> open(const fs::path &path)
    {
        auto document = controller->openDocumentWithContentsOfURL(path, true).document;
        if (!document) {
            return nullptr;
        }
        for (const auto &candidate : document->windowControllers()) {
            if (auto window = std::dynamic_pointer_cast<DocumentWindowController>(candidate)) {
                // A window installs its viewer once it is on screen, on the main loop's next turn.
                spinUntil([&] { return !window->viewerWaitsForShow(); });
                return window;
            }
        }
        return nullptr;
    }

    std::unique_ptr<DocumentController> controller;
};

TEST_F(WebViewerWindowUi, AKilledWebContentProcessIsReportedAndReloadBringsThePageBack)
{
    const auto path = folder.write("page.html", "<!doctype html><html><body style='background: rgb(20, 160, 90)'>"
                                                "<h1>Hello preview</h1></body></html>\n");
    auto window = open(path);
    ASSERT_TRUE(window);
    // The cast gives null when the window's preview is of another kind. The pointer is borrowed
    // from the window.
    auto *preview = dynamic_cast<LocalHTMLViewController *>(window->webPreview());
    ASSERT_TRUE(preview);
    ASSERT_TRUE(spinUntil([&] { return preview->pageIsReady() && window->viewerIsReady(); }));
    spinFor(std::chrono::milliseconds(400));
    // The threshold is far above what text or an icon in this colour could cover, so passing means
    // that the page's background is painted.
    EXPECT_GT(RunningProgram::pixelsOfColour(20, 160, 90), 20000) << "the page in the split's bottom pane";
    RunningProgram::screenshotForReview("webviewer-html-preview");

    const auto processes = RunningProgram::webContentProcessesOf(::getpid());
    ASSERT_FALSE(processes.empty());
    // There may be more than one content process, and the test does not know which one holds this
    // page, so it kills them all. SIGKILL cannot be caught, so the process has no chance to shut
    // down in order.
    for (const pid_t pid : processes) {
        ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(spinUntil([&] { return window->viewerError().has_value(); }));
    EXPECT_EQ(window->viewerError()->code(), 4864);
    EXPECT_FALSE(preview->pageIsReady());

    window->reloadWebPreview();
    ASSERT_TRUE(spinUntil([&] {
        // The preview is asked for anew on each turn, so the check holds even if Reload puts
        // another viewer in place of the one in preview.
        auto *current = dynamic_cast<LocalHTMLViewController *>(window->webPreview());
        return current && current->pageIsReady() && !window->viewerError();
    }));
    spinFor(std::chrono::milliseconds(400));
    EXPECT_GT(RunningProgram::pixelsOfColour(20, 160, 90), 20000) << "the page is back";
}

TEST_F(WebViewerWindowUi, BesideItsSourceThePreviewsStatusSitsInTheSourcesCornerAndThePagePrints)
{
    const auto path = folder.write("broken.html", "<!doctype html><html><body style='background: rgb(20, 160, 90)'>\n"
                                                  "<script>\nnoSuchFunction();\n</script></body></html>\n");
    auto window = open(path);
    ASSERT_TRUE(window);
    auto *preview = dynamic_cast<LocalHTMLViewController *>(window->webPreview());
    ASSERT_TRUE(preview);
    ASSERT_TRUE(spinUntil([&] { return preview->pageIsReady() && preview->shownStatus().has_value(); }))
        << shownText(*preview);
    spinFor(std::chrono::milliseconds(400));
    // The script's call is on the third line of the file, after the doctype line and the script
    // tag. Just the start is compared, so the status may carry further text.
    EXPECT_TRUE(shownText(*preview).starts_with("Line 3: ReferenceError: Can't find variable: noSuchFunction"))
        << shownText(*preview);
    EXPECT_TRUE(preview->webViewPort().statusIsOnAnchor());

    // The bubble's bottom-right corner is the source pane's, outside the page.
    ASSERT_TRUE(window->window().contentView());
    // The search starts at the window's root because the bubble is expected outside the web view's
    // own widgets.
    auto *toplevel = GTK_WIDGET(gtk_widget_get_root(window->window().contentView()->gobj()));
    GtkWidget *bubble = findNamed(toplevel, "previewStatusBubble");
    ASSERT_TRUE(bubble && gtk_widget_get_mapped(bubble));
    GtkWidget *pane = gtk_widget_get_parent(bubble);
    EXPECT_FALSE(gtk_widget_is_ancestor(bubble, GTK_WIDGET(preview->webView()->gobj()))) << "not over the page";
    graphene_rect_t bubbleBounds, paneBounds;
    // Both bounds are taken relative to the same toplevel, so the right and bottom edges, each
    // origin plus size, can be compared directly. One pixel of tolerance allows for rounding.
    ASSERT_TRUE(gtk_widget_compute_bounds(bubble, toplevel, &bubbleBounds));
    ASSERT_TRUE(gtk_widget_compute_bounds(pane, toplevel, &paneBounds));
    EXPECT_NEAR(bubbleBounds.origin.x + bubbleBounds.size.width, paneBounds.origin.x + paneBounds.size.width, 1);
    EXPECT_NEAR(bubbleBounds.origin.y + bubbleBounds.size.height, paneBounds.origin.y + paneBounds.size.height, 1);
    EXPECT_GT(RunningProgram::pixelsOfColour(255, 209, 209), 200) << "the error's bubble is shown";
    RunningProgram::screenshotForReview("preview-status-beside-source");

    // The page prints through WebKit, here into a PDF file.
    const fs::path pdf = folder.path() / "printed.pdf";
    // The outer optional tells whether printing has finished, the inner one whether it failed. An
    // outer value holding an empty inner one means success.
    std::optional<std::optional<Error>> printed;
    preview->viewerPrintOperation({})->run(pdf, [&](const std::optional<Error> &error) { printed = error; });
    ASSERT_TRUE(spinUntil([&] { return printed.has_value(); }, std::chrono::milliseconds(30000)));
    // The streamed message is evaluated only if the check fails, which is when there is an error
    // to describe.
    EXPECT_FALSE(*printed) << (*printed)->description();
    ASSERT_TRUE(fs::exists(pdf));
    // A PDF file starts with this signature, so the check tells real output from an empty or
    // foreign file. The size check below rules out a bare header.
    EXPECT_EQ(test::readFile(pdf).substr(0, 5), "%PDF-");
    EXPECT_GT(fs::file_size(pdf), 500u);
}

} // namespace
} // namespace quorvel

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Once, before GTK starts threads that read the environment.
    quorvel::test::IsolatedEnvironment environment;
    quorvel::prepareWebViewerEnvironment();
    // gtk_init_check returns false without a display where gtk_init would end the program, so the
    // tests can be skipped. NON_UNIQUE keeps test programs running at the same time from joining
    // into one application instance.
    if (gtk_init_check() && (quorvel::g_application = Gtk::Application::create("org.quorvel.WebViewerUiTests",
                                                                               Gio::Application::Flags::NON_UNIQUE))
                                ->register_application()) {
        quorvel::g_renderer = std::make_unique<quorvel::platform::TabGroupRenderer>(*quorvel::g_application);
        // The window system gets a bare pointer while g_renderer keeps the ownership, which fixes
        // the order of the cleanup after the tests.
        quorvel::platform::WindowSystem::shared().setRenderer(quorvel::g_renderer.get());
        quorvel::platform::installDialogPresenters();
        quorvel::installTextViewerHooks();
        quorvel::installWebViewerHooks();
    }
    // The tests are run even when the setup above did not succeed; the fixture then skips each of
    // them.
    const int result = RUN_ALL_TESTS();
    // The pointer is withdrawn before the renderer is destroyed, so the window system is not left
    // holding a dead one. g_renderer is reset here and not left to static destruction, which would
    // come after main has returned.
    quorvel::platform::WindowSystem::shared().setRenderer(nullptr);
    quorvel::g_renderer.reset();
    return result;
}
