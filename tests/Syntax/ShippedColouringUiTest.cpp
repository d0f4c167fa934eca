// The shipped definitions in the real colouring text viewer: a C++, an HTML and a Markdown sample are shown as a
// document window shows them (the catalogue's page for the document's type and extension, set up by the
// text-viewer configuration), rendered, and the rendered pixels carry the palette colours of what each sample
// contains.
//
// QUORVEL_SCREENSHOT_DIR names a folder for the rendered PNG files (default: a temporary folder).

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "BundleShapedScript.h"
#include "Configuration/AppConfiguration.h"
#include "Configuration/TextViewerConfiguration.h"
#include "Platform/Logger.h"
#include "Platform/TypeRegistry.h"
#include "Platform/UTF16.h"
#include "Support/TemporaryFolder.h"
#include "Syntax/SyntaxIndentation.h"
#include "TextEditor/TextViewUiSupport.h"
#include "TextEditor/ViewportTextView.h"

namespace quorvel {
namespace {

// A rendered image as plain memory. The rows follow one another without padding, so a row takes
// width * 4 bytes. A default-constructed value means that nothing was rendered: its width is 0 and
// count() finds nothing in it.
struct Pixels
{
    int width = 0;
    int height = 0;
    // The byte order is the one gdk_texture_download writes on a little-endian machine: blue
    // first, alpha last. count() relies on it.
    std::vector<unsigned char> bgra; // premultiplied, 4 bytes per pixel

    // Pixels within a small distance of the colour: the cores of glyph strokes drawn in it.
    int count(unsigned rgb) const
    {
        // The colour is packed as 0xRRGGBB without alpha: 0xAF00DB gives r = 175, g = 0 and b =
        // 219.
        const int r = static_cast<int>((rgb >> 16) & 0xFF), g = static_cast<int>((rgb >> 8) & 0xFF),
                  b = static_cast<int>(rgb & 0xFF);
        int found = 0;
        // Adding to i instead of subtracting from the size keeps an empty vector out of the loop,
        // since an unsigned 0 - 3 would wrap round to a huge number.
        for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
            const int dr = bgra[i + 2] - r, dg = bgra[i + 1] - g, db = bgra[i] - b;
            // Squares are compared, so no root is needed, and a hit adds 1. A pixel off by 13 in
            // all three channels counts (507 against 576), one off by 14 does not (588). Colours
            // closer than that count for each other: 0x0451A5 and 0x0550AE differ by 1, 1 and 9,
            // which makes 83.
            found += dr * dr + dg * dg + db * db <= 24 * 24;
        }
        return found;
    }
};

// Renders a widget as it is on screen and saves it as a PNG file.
Pixels render(Gtk::Widget &widget, Gtk::Window &window, const std::filesystem::path &file)
{
    // The size comes from the last layout and is 0 before there has been one, so callers show the
    // window and run the main loop first.
    const int width = widget.get_width();
    const int height = widget.get_height();
    GdkPaintable *paintable = gtk_widget_paintable_new(widget.gobj());
    GtkSnapshot *snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
    // This consumes the snapshot, which therefore needs no unref of its own. The node is null if
    // the widget drew nothing, and the caller then gets an image of width 0.
    GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
    Pixels pixels;
    if (node) {
        // The renderer belongs to the window and exists only while the window is realized; it is
        // borrowed here and not released.
        GskRenderer *renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
        // Explicit bounds make the texture cover the widget from its top left corner. Without them
        // the texture would take the extent of the node, which need not be that of the widget.
        const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        GdkTexture *texture = gsk_renderer_render_texture(renderer, node, &bounds);
        gdk_texture_save_to_png(texture, file.c_str());
        pixels.width = gdk_texture_get_width(texture);
        pixels.height = gdk_texture_get_height(texture);
        // The buffer must have its full size before the download, which writes height rows of
        // width * 4 bytes through a bare pointer. The factors are widened first so that the
        // product is not computed in int.
        pixels.bgra.resize(static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height) * 4);
        gdk_texture_download(texture, pixels.bgra.data(), static_cast<size_t>(pixels.width) * 4);
        // The texture and the node are both owned by this function; the pixels have been copied
        // out by now.
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return pixels;
}

struct ScreenshotCase
{
    // Type and extension together select the page. The pointers are not owned, so whatever they
    // point into has to outlive the test run, including the string behind markdownType.c_str() in
    // the list of cases.
    const char *type;
    const char *extension;
    const char *sample;
    const char *screenshot;
    // The key is only a label for the failure message; what is checked is the colour. That is why
    // a key can name the place as well, as in "keyword (script)".
    std::map<std::string, unsigned> colours; // what must appear, by palette role
};

// The parameterised test runs as Samples/ShippedColouringUiTest. The plain TESTs below use the
// same name without the prefix, so they form a suite of their own and do not get this fixture.
class ShippedColouringUiTest : public ::testing::TestWithParam<ScreenshotCase>
{
};

TEST_P(ShippedColouringUiTest, SampleIsPaintedInThePaletteColours)
{
    const auto &param = GetParam();
    // Declared at the top of the test so that the folder is still there for the last check, which
    // looks for the PNG file in it.
    test::TemporaryFolder temporary;
    // An empty variable counts as unset; otherwise the output path would be empty and the files
    // would land in the working directory.
    const char *folder = std::getenv("QUORVEL_SCREENSHOT_DIR");
    const std::filesystem::path output = folder && *folder ? std::filesystem::path(folder) : temporary.path();
    std::filesystem::create_directories(output);

    LogCapture quiet;
    // The catalogue has to be loaded before it is asked for a page.
    AppConfiguration::loadQuorvelEditors();
    const EditorPage *page = AppConfiguration::editor(param.type, param.extension);
    ASSERT_NE(page, nullptr);
    test::ViewerWindow window(760, 640);
    // The viewer gets its colouring from the page before the text is loaded. The check after it
    // stops the test where the cause is plain, instead of letting the colour counts fail later.
    AppConfiguration::configureTextViewer(*window.viewer, page, false);
    ASSERT_NE(window.viewer->coloring(), nullptr);
    window.load(
        test::readFile(std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests" / "Syntax" / "golden" / param.sample));
    // Flushing applies the colours to the buffer; the main loop then has to run so that GTK lays
    // out and draws the text before the widget is captured.
    window.viewer->flushPainting();
    test::pump(std::chrono::milliseconds(200));

    const Pixels pixels = render(window.viewer->view(), window.window, output / param.screenshot);
    // The width is 0 if render() got no node, and then the counts below would say nothing about
    // colours.
    ASSERT_GT(pixels.width, 0);
    for (const auto &[role, colour] : param.colours) {
        // At least 11 pixels must match, so a few stray ones do not pass for painted text.
        // Antialiased edges blend with the background and mostly fall outside the distance; the
        // stroke cores have to supply the count.
        EXPECT_GT(pixels.count(colour), 10) << role;
    }
    // render() ignores the result of saving, so a failed save shows up here.
    EXPECT_TRUE(std::filesystem::exists(output / param.screenshot));
}

// The extension doubles as the name of the test instance. Such names must be unique within the
// suite and consist of letters, digits and underscores, so a second case for "cpp" or an extension
// such as "c++" would need another naming function.
INSTANTIATE_TEST_SUITE_P(Samples, ShippedColouringUiTest,
                         ::testing::Values(ScreenshotCase{UTType::cPlusPlusSource,
                                                          "cpp",
                                                          "sample.cpp",
                                                          "colouring-cpp.png",
                                                          {{"keyword", 0xAF00DB},
                                                           {"type", 0x267F99},
                                                           {"string", 0xA31515},
                                                           {"comment", 0x6E7781},
                                                           {"meta", 0x795E26},
                                                           {"literal", 0x0451A5}}},
                                           ScreenshotCase{UTType::html,
                                                          "html",
                                                          "sample.html",
                                                          "colouring-html.png",
                                                          {{"tag", 0x800000},
                                                           {"attribute", 0x986801},
                                                           {"string", 0xA31515},
                                                           {"comment", 0x6E7781},
                                                           {"keyword (script)", 0xAF00DB},
                                                           {"number (style)", 0x098658}}},
                                           ScreenshotCase{AppConfiguration::markdownType.c_str(),
                                                          "md",
                                                          "sample.md",
                                                          "colouring-markdown.png",
                                                          {{"heading", 0x0550AE},
                                                           {"code", 0x953800},
                                                           {"link", 0x0969DA},
                                                           {"emphasis", 0x6639BA},
                                                           {"keyword (fence)", 0xAF00DB}}}),
                         [](const auto &testCase) { return std::string(testCase.param.extension); });

// A script shaped like a large bundle, with a template inside another template's interpolation and a long run of
// code after it: scrolled to its end, the viewer shows the end in its colours once the scan has reached it.
TEST(ShippedColouringUiTest, TheEndOfALargeBundleIsColoured)
{
    LogCapture quiet;
    AppConfiguration::loadQuorvelEditors();
    const EditorPage *page = AppConfiguration::editor(UTType::javaScript, "js");
    ASSERT_NE(page, nullptr);
    test::ViewerWindow window(760, 640);
    AppConfiguration::configureTextViewer(*window.viewer, page, false);
    ASSERT_NE(window.viewer->coloring(), nullptr);
    // If the inner template ended the outer one wrongly, the scanner could take the code after it
    // for template text. The tail of 30,000 lines of 30 characters, 900,000 in all, has a keyword
    // and a number on each line, the two colours counted at the end.
    std::string script = test::bundleShapedScript(8) + "const nested = `x ${ `y` } z`;\n";
    for (int line = 0; line < 30000; ++line) {
        script += "if (ready) { count += 0x1F; }\n";
    }
    window.load(script);
    // The caret goes to the end of the text because scroll_to below follows the insert mark.
    // Offsets are UTF-16 units.
    window.viewer->viewerReceiveSelection(static_cast<int64_t>(window.text().size()), 0, false);
    auto buffer = window.viewer->textBuffer().buffer();
    window.viewer->textView().scroll_to(buffer->get_insert(), 0.0, 0.0, 1.0);
    // Until the scan is complete and the viewer has painted the end of the text.
    const auto end = static_cast<int64_t>(window.text().size());
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A finished scan is not enough, as the colours may not be on screen yet, and the painted
    // range may be absent before the first painting. One unit short of the end is accepted: the
    // text ends in a newline, which has no glyph to colour.
    const auto paintedTheEnd = [&] {
        const auto painted = window.viewer->lastPaintedRange();
        return window.viewer->coloring()->isScanComplete() && painted && painted->end() >= end - 1;
    };
    while (!paintedTheEnd() && std::chrono::steady_clock::now() < patience) {
        // The scroll is repeated because the end can still move while GTK works out line heights.
        // Flushing and pumping then give the painting and the main loop their turn before the next
        // test of the condition.
        window.viewer->textView().scroll_to(buffer->get_insert(), 0.0, 0.0, 1.0);
        window.viewer->flushPainting();
        test::pump(std::chrono::milliseconds(50));
    }
    ASSERT_NE(window.viewer->coloring()->scanner(), nullptr);
    // The loop also ends when the 60 seconds are over, so the condition is tested once more to
    // tell success from running out of time.
    ASSERT_TRUE(paintedTheEnd());
    test::pump(std::chrono::milliseconds(200));

    test::TemporaryFolder temporary;
    const char *folder = std::getenv("QUORVEL_SCREENSHOT_DIR");
    const std::filesystem::path output = folder && *folder ? std::filesystem::path(folder) : temporary.path();
    std::filesystem::create_directories(output);
    // Only the visible part of the view is captured, so the counts speak for the last lines and
    // not for the start of the script.
    const Pixels pixels = render(window.viewer->view(), window.window, output / "colouring-bundle-end.png");
    EXPECT_GT(pixels.count(0xAF00DB), 10) << "keyword";
    EXPECT_GT(pixels.count(0x098658), 10) << "number";
}

// Return in a script inside HTML, with the document going on below, and Return after one another deep in a large
// script (where the lines near the caret come from a scan resumed part way down): the viewer indents the new line
// as the engine's lines of the whole text say.
TEST(ShippedColouringUiTest, ReturnFollowsTheWholeTextsLines)
{
    struct Case
    {
        const char *name;
        const char *type;
        const char *extension;
        std::string text;
        // The edits add up: a marker is looked up in the text that the earlier Returns left
        // behind, so none of them may break a later marker. The first one must stand where the new
        // line gets an indent, as the loop below requires.
        std::vector<std::string> carets; // Return right after the first occurrence of each, one after another
    };

    const std::vector<Case> cases{
        {"script in HTML",
         UTType::html,
         "html",
         "<body>\n  <script>\n    if (a) {\n    }\n  </script>\n  <p>x</p>\n</body>\n",
         {"if (a) {"}},
        {"large script",
         UTType::javaScript,
         "js",
         test::bundleShapedScript(3),
         {"modules[2] = { render: render2", "function render2(items, options) {", "join(\"\")}</ul>`;\n  }",
          "modules[1] = {", "size: 0x2 };", "const last = true;"}},
    };
    LogCapture quiet;
    AppConfiguration::loadQuorvelEditors();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const EditorPage *page = AppConfiguration::editor(c.type, c.extension);
        ASSERT_NE(page, nullptr);
        // A fresh window per case keeps text and scan state apart, while the carets of one case
        // share the window on purpose.
        test::ViewerWindow window;
        AppConfiguration::configureTextViewer(*window.viewer, page, false);
        ASSERT_NE(window.viewer->coloring(), nullptr);
        window.load(c.text);
        for (const auto &marker : c.carets) {
            SCOPED_TRACE(marker);
            const std::string before = utf8(window.text());
            const auto found = before.find(marker);
            ASSERT_NE(found, std::string::npos);
            // In the HTML case the marker starts at offset 22 and has 8 characters, so the caret
            // is at 30, just behind the brace.
            const auto caret = static_cast<int64_t>(found + marker.size()); // ASCII: bytes are UTF-16 offsets
            // The expectation is worked out before the key is pressed, from the whole text and the
            // lines the engine gives for it. The viewer then has to reach the same result by its
            // own way.
            const auto edit = SyntaxIndentation::returnEdit(
                utf16(before), {caret, 0}, false, utf16(window.viewer->indentationUnit()),
                [&](std::u16string_view text) { return window.viewer->coloring()->indentationLines(text); });
            ASSERT_TRUE(edit.has_value());
            // Comparing addresses finds the first marker. This works because the loop variable is
            // a reference into the vector; a copy would never match.
            if (&marker == &c.carets.front()) {
                // Without this check the test would also pass if neither side indented anything.
                ASSERT_NE((*edit)["replacement"].get<std::string>(), "\n") << "the new line is indented";
            }
            std::string expected = before;
            // The edit is given in UTF-16 offsets but applied to a UTF-8 string, which is correct
            // only while the texts are ASCII.
            expected.replace((*edit)["location"].get<size_t>(), (*edit)["length"].get<size_t>(),
                             (*edit)["replacement"].get<std::string>());
            window.viewer->viewerReceiveSelection(caret, 0, false);
            test::pressKey(XK_Return);
            EXPECT_EQ(utf8(window.text()), expected);
        }
    }
}

// The tags on screen after each of many edits are exactly the engine's colours for the painted range (later
// runs winning where they overlap), though a keystroke repaints only what the engine rescanned.
TEST(ShippedColouringUiTest, PaintedColoursFollowRandomEdits)
{
    LogCapture quiet;
    AppConfiguration::loadQuorvelEditors();
    const EditorPage *page = AppConfiguration::editor(UTType::html, "html");
    ASSERT_NE(page, nullptr);
    test::ViewerWindow window(760, 640);
    AppConfiguration::configureTextViewer(*window.viewer, page, false);
    ASSERT_NE(window.viewer->coloring(), nullptr);
    window.load(
        test::readFile(std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests" / "Syntax" / "golden" / "sample.html"));
    window.viewer->flushPainting();
    test::pump();

    auto &viewer = *window.viewer;
    // Rounding matters: a channel such as 175 is stored as the float 175/255, and multiplying back
    // may give slightly less than 175, which a plain cast would turn into 174. The buffer holds
    // the hash sign, six digits and the terminator.
    const auto hex = [](const Gdk::RGBA &rgba) {
        char text[8];
        std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<int>(std::lround(rgba.get_red() * 255)),
                      static_cast<int>(std::lround(rgba.get_green() * 255)),
                      static_cast<int>(std::lround(rgba.get_blue() * 255)));
        return std::string(text);
    };
    // Most of these open or close a string, comment, tag, script or style, so that one insertion
    // can change the colours of much text after it.
    const std::vector<std::string> fragments{"\"",   "'",   "<",        ">",         "/*",      "*/",
                                             "<!--", "-->", "<script>", "</script>", "<style>", "</style>",
                                             "x",    "\n",  " ",        "if",        "{"};
    // The fixed seed makes a failing edit number reproducible with the same standard library.
    std::mt19937 random(7);
    for (int edit = 0; edit < 120; ++edit) {
        const auto painted = viewer.lastPaintedRange();
        ASSERT_TRUE(painted);
        auto buffer = viewer.textBuffer().buffer();
        // Both bounds are included, so an insertion can also happen right behind the painted
        // range. Staying in or next to that range makes the edits touch what is compared.
        std::uniform_int_distribution<int64_t> at(painted->location, painted->end());
        const int64_t location = at(random);
        // About one edit in three erases; at the very end of the text there is nothing to erase,
        // so that case inserts.
        if (random() % 3 == 0 && location < viewer.textBuffer().length()) {
            const int64_t end =
                std::min(viewer.textBuffer().length(), location + 1 + static_cast<int64_t>(random() % 5));
            buffer->erase(viewer.textBuffer().iterAt(location), viewer.textBuffer().iterAt(end));
        } else {
            buffer->insert(viewer.textBuffer().iterAt(location), fragments[random() % fragments.size()]);
        }
        viewer.flushPainting();

        // The range is read again because the edit and the flush may have changed it since the
        // location was chosen.
        const auto range = *viewer.lastPaintedRange();
        std::vector<std::string> expected(static_cast<size_t>(range.length), "-/-");
        std::vector<std::string> foreground(expected.size(), "-"), background(expected.size(), "-");
        // Runs are applied in order, so a later one overwrites an earlier one, separately for
        // foreground and background. With the range at 200, a run from 205 to 208 fills entries 5,
        // 6 and 7. The index is valid only because the runs are asked for within the range.
        for (const auto &run : viewer.coloring()->colorRuns({range.location, range.length})) {
            for (int64_t i = run.range.location; i < run.range.end(); ++i) {
                (run.isBackground ? background : foreground)[static_cast<size_t>(i - range.location)] =
                    BlockSyntaxColoring::hexColor(run.color);
            }
        }
        for (size_t i = 0; i < expected.size(); ++i) {
            expected[i] = foreground[i] + "/" + background[i];
            std::string fg = "-", bg = "-";
            // GTK returns the tags in ascending priority, so the last one that sets a colour is
            // the one seen on screen. Tags that set no colour leave the value found so far alone.
            for (const auto &tag : viewer.textBuffer().iterAt(range.location + static_cast<int64_t>(i)).get_tags()) {
                if (tag->property_foreground_set()) {
                    fg = hex(tag->property_foreground_rgba().get_value());
                }
                if (tag->property_background_set()) {
                    bg = hex(tag->property_background_rgba().get_value());
                }
            }
            // The first mismatch ends the test, and the message names the edit and the offset at
            // which it appeared.
            ASSERT_EQ(fg + "/" + bg, expected[i]) << "edit " << edit << " at offset " << range.location + i;
        }
    }
}

} // namespace
} // namespace quorvel
