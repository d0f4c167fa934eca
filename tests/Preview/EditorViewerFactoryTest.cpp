// The editor-page viewer factory: the switches each page gets, the services its bridge calls, and the HTML it
// loads, on the fake web engine.

#include "Preview/EditorViewerFactory.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "Configuration/AppConfiguration.h"
#include "Configuration/EditorPage.h"
#include "Platform/TypeRegistry.h"
#include "Platform/UserDefaults.h"
#include "Preview/FakePreviewEngine.h"
#include "Preview/LocalHTMLViewController.h"
#include "Support/TemporaryFolder.h"

namespace quorvel {
namespace {

using Behavior = LocalHTMLViewController::ExternalLinkBehavior;

// The catalogue's test pages: the file's first line is the page's sidebar hint, the rest its HTML.
EditorPage readPage(const std::filesystem::path &path)
{
    EditorPage page;
    page.fileURL = path;
    page.name = page.editorIdentifier();
    const std::string text = test::readFile(path);
    // Text without a line break is taken whole as the hint, because find then gives npos and
    // substr(0, npos) keeps everything. The HTML is not stored here; the page keeps only the path
    // to its file.
    const auto end = text.find('\n');
    // An empty first line, as in the CSS test page, leaves page.sidebar at its default.
    if (const std::string hint = text.substr(0, end); !hint.empty()) {
        page.sidebar = hint;
    }
    return page;
}

// Plays the text viewer: it gives fixed answers to the service calls and logs the indentation
// setters in calls. It is its own indentationTarget, so a mode set through the page ends up in the
// very object the test inspects.
class RecordingSource final
    : public EditorPageSyntaxSource
    , public IndentationConfigurable
{
public:
    std::optional<std::vector<BlockSyntaxColoring::ColorRun>>
    colorSyntax(std::u16string_view, std::optional<UTF16Range>, std::string_view) override
    {
        // One opaque red run over the first two UTF-16 units. The last field, false, makes it a
        // text colour, so the page form carries it under "color" and not "backgroundColor".
        return std::vector<BlockSyntaxColoring::ColorRun>{{{0, 2}, {1.0, 0.0, 0.0, 1.0}, false}};
    }

    std::optional<std::string> structureSummary(std::u16string_view, std::string_view) override { return "summary"; }

    IndentationConfigurable &indentationTarget() override { return *this; }

    // The value does not follow the mode that was set, so finding it in a result shows that the
    // answer came from this source.
    nlohmann::json indentationStateValue() const override { return {{"mode", "fragment"}}; }

    std::optional<nlohmann::json> indentationReturnEditValue(std::u16string_view, UTF16Range) const override
    {
        return nlohmann::json{{"replacement", "\n\t"}};
    }

    void setIndentationUnit(const std::string &unit) override { calls.push_back("unit:" + unit); }

    void setIndentationMode(IndentationMode mode, bool apply) override
    {
        // For example, IndentationMode::zero is logged as "mode:zero:apply" when apply is true and
        // as "mode:zero" when it is false.
        calls.push_back(std::string("mode:") + std::string(rawValue(mode)) + (apply ? ":apply" : ""));
    }

    std::vector<std::string> calls;
};

class EditorViewerFactoryTest : public ::testing::Test
{
protected:
    // The order matters: the resource folder must hold its pages and the reader must be set before
    // loadQuorvelEditors builds the catalogue from them.
    void SetUp() override
    {
        ::setenv("QUORVEL_RESOURCES", resources.path().c_str(), 1);
        resources.write("QuorvelEditors/Image.quorveleditor.html", "right\n<p>image</p>");
        resources.write("QuorvelEditors/Markdown.quorveleditor.html", "none\n<p>markdown</p>");
        // This text differs from the Video file's on purpose, so the first test can tell that the
        // sound page loads the shared media HTML and not its own file's.
        resources.write("QuorvelEditors/Sound.quorveleditor.html", "full\n<p>sound</p>");
        resources.write("QuorvelEditors/Video.quorveleditor.html", "full\n<p>shared media</p>");
        resources.write("QuorvelEditors/CSS.quorveleditor.html", "\n<p>css</p>");
        AppConfiguration::setEditorPageReader(readPage);
        AppConfiguration::loadQuorvelEditors();
        AppConfiguration::setPreferences(UserDefaults::inMemory());
        PreviewWebEngine::install(engine);
    }

    void TearDown() override
    {
        // Viewers are disconnected and released while the fake engine is still installed.
        for (const auto &viewer : viewers) {
            viewer->viewerDisconnect();
        }
        viewers.clear();
        PreviewWebEngine::install(nullptr);
        AppConfiguration::setPreferences(nullptr);
        ::unsetenv("QUORVEL_RESOURCES");
        // The test pages are deleted and the catalogue is loaded again while readPage is still the
        // reader, so the pages of this fixture do not stay listed for later tests.
        std::filesystem::remove_all(resources / "QuorvelEditors");
        AppConfiguration::loadQuorvelEditors();
        AppConfiguration::setEditorPageReader(nullptr);
    }

    const EditorPage &page(const std::string &fileName) const
    {
        for (const auto &candidate : AppConfiguration::quorvelEditorFiles()) {
            if (candidate.fileName() == fileName) {
                return candidate;
            }
        }
        // A missing page throws, which fails the test with the file name in the message.
        throw std::runtime_error("no page " + fileName);
    }

    // The viewer is also kept in viewers, so it lives until TearDown disconnects it. The document
    // is called doc.x whatever its type, so the type argument alone says what kind of file the
    // page is shown for.
    std::shared_ptr<LocalHTMLViewController> make(const std::string &fileName, const std::string &type,
                                                  std::shared_ptr<EditorPageSyntaxSource> source = nullptr)
    {
        auto viewer =
            AppConfiguration::makeEditorViewer(page(fileName), type, "doc.x", source, folder.path() / "doc.x");
        viewers.push_back(viewer);
        return viewer;
    }

    // Members are destroyed in reverse order, so the isolated environment, declared first,
    // outlasts the folders, the engine and the viewers.
    test::IsolatedEnvironment environment;
    test::TemporaryFolder resources;
    test::TemporaryFolder folder;
    std::shared_ptr<test::FakePreviewEngine> engine = std::make_shared<test::FakePreviewEngine>();
    std::vector<std::shared_ptr<LocalHTMLViewController>> viewers;
};

// Makes one viewer per row and compares its switches with the row. The Video page appears twice to
// show that the container follows the document type and not the page: mov for QuickTime, mp4 for
// MPEG-4.
TEST_F(EditorViewerFactoryTest, EachPageGetsItsSwitchesAndItsHTML)
{
    struct Case
    {
        const char *page;
        std::string type;
        Behavior links;
        bool defersPeerEdits;
        bool elements;
        std::optional<VideoDocumentEdit::Container> container;
        bool crops;
        bool waveform;
        std::string html;
    };

    // clang-format off
    const Case cases[] = {
        {"Markdown.quorveleditor.html", AppConfiguration::markdownType, Behavior::defaultBrowser, true, false, std::nullopt, false, false, "<p>markdown</p>"},
        {"CSS.quorveleditor.html", AppConfiguration::cssType, Behavior::blocked, false, true, std::nullopt, false, false, "<p>css</p>"},
        {"Image.quorveleditor.html", "public.png", Behavior::blocked, false, false, std::nullopt, true, false, "<p>image</p>"},
        {"Video.quorveleditor.html", UTType::quickTimeMovie, Behavior::blocked, false, false, VideoDocumentEdit::Container::mov, false, false, "<p>shared media</p>"},
        {"Video.quorveleditor.html", "public.mpeg-4", Behavior::blocked, false, false, VideoDocumentEdit::Container::mp4, false, false, "<p>shared media</p>"},
        {"Sound.quorveleditor.html", "com.microsoft.waveform-audio", Behavior::blocked, false, false, std::nullopt, false, true, "<p>shared media</p>"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.type);
        auto viewer = make(c.page, c.type);
        EXPECT_TRUE(viewer->bridgeEnabled());
        EXPECT_FALSE(viewer->javaScriptPreview());
        EXPECT_EQ(viewer->externalLinkBehavior(), c.links);
        EXPECT_EQ(viewer->defersBridgedPeerEdits, c.defersPeerEdits);
        EXPECT_EQ(viewer->inspectorStartsInElements(), c.elements);
        EXPECT_EQ(viewer->videoContainer, c.container);
        EXPECT_EQ(bool(viewer->cropImage), c.crops);
        EXPECT_EQ(viewer->limitsImagePixels, c.crops) << "the image page limits the pixels it shows";
        EXPECT_EQ(viewer->providesAudioWaveform, c.waveform);
        EXPECT_EQ(viewer->dataMIMEType(), TypeRegistry::shared().preferredMIMEType(c.type));
        EXPECT_EQ(viewer->previewFile().filename(), "doc.x.html");
        // An ASSERT, not an EXPECT, because the next line dereferences loadedHTML().
        ASSERT_TRUE(viewer->loadedHTML()) << "the page is requested at once";
        // Only the end is compared, from a line break on, so the test leaves open what comes
        // before the page's own HTML.
        EXPECT_TRUE(viewer->loadedHTML()->ends_with("\n" + c.html)) << *viewer->loadedHTML();
        // make was called without a source here, so the service callbacks must be set even when no
        // text viewer backs them.
        EXPECT_TRUE(viewer->colorSyntax && viewer->structureSummary && viewer->indentation &&
                    viewer->indentationReturn);
    }
}

TEST(EditorViewerFactory, ColorRunsTakeThePageForm)
{
    using ColorRun = BlockSyntaxColoring::ColorRun;
    // The run's third field, true, moves the colour to the "backgroundColor" key.
    EXPECT_EQ(AppConfiguration::colorRunValue(ColorRun({{2, 3}, BlockSyntaxColoring::errorBackground(), true})),
              (nlohmann::json{{"location", 2}, {"length", 3}, {"backgroundColor", "#FFD1D1"}}));
    // Channels are scaled to 255 and rounded: 0.5 * 255 = 127.5 becomes 128, hex 80, for red and
    // green alike. The dumped keys are in alphabetical order because nlohmann::json keeps its
    // objects sorted.
    EXPECT_EQ(AppConfiguration::colorRunValue(ColorRun({{0, 1}, SRGBColor{0.5, 127.5 / 255, 0}})).dump(),
              R"({"color":"#808000","length":1,"location":0})");
}

TEST_F(EditorViewerFactoryTest, ServicesComeFromTheTextViewerWhileItIsShownAndThere)
{
    auto source = std::make_shared<RecordingSource>();
    // This page's hint is "right", while the Sound page used further down has "full". Both viewers
    // are given the same source, yet only this one is expected to reach its indentation.
    auto beside = make("Image.quorveleditor.html", "public.png", source);
    EXPECT_EQ(beside->colorSyntax(u"ab", std::nullopt, "Body"),
              nlohmann::json::parse(R"([{"location":0,"length":2,"color":"#FF0000"}])"));
    EXPECT_EQ(beside->structureSummary(u"ab", "Body"), "summary");
    EXPECT_EQ(beside->indentationReturn(u"{", {1, 0}), (nlohmann::json{{"replacement", "\n\t"}}));
    // One call has three results to check: the returned state is the source's, the
    // application-wide mode changes, and the source is told to apply the mode.
    EXPECT_EQ(beside->indentation("zero", true), (nlohmann::json{{"mode", "fragment"}}));
    EXPECT_EQ(AppConfiguration::indentationMode(), IndentationMode::zero) << "the application-wide mode";
    EXPECT_EQ(source->calls.back(), "mode:zero:apply") << "and the text is indented again at once";
    source->calls.clear();
    beside->indentation("sideways", false);
    EXPECT_TRUE(source->calls.empty()) << "an unknown mode changes nothing";

    // Shown without its text viewer, and once the text viewer is gone: no indentation, and no colours without a
    // definition of the page's own.
    auto alone = make("Sound.quorveleditor.html", "com.microsoft.waveform-audio", source);
    EXPECT_EQ(alone->indentation("off", false), nlohmann::json::object());
    EXPECT_EQ(alone->indentationReturn(u"{", {1, 0}), std::nullopt);
    EXPECT_EQ(alone->colorSyntax(u"ab", std::nullopt, "Body"), nlohmann::json::array());
    // Drops the test's own reference. A viewer that kept the source alive would still answer with
    // the "fragment" state and "summary", so the empty answers below show that viewers do not own
    // it.
    source.reset();
    EXPECT_EQ(beside->indentation(std::nullopt, false), nlohmann::json::object());
    EXPECT_EQ(beside->structureSummary(u"ab", "Body"), "");
}

} // namespace
} // namespace quorvel
