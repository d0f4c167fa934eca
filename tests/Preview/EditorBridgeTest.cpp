// The editor-page bridge on the fake engine: what the page's messages do, the scripts that deliver the document,
// media commits on the undo manager and the media clipboard.

#include <chrono>
#include <limits>

#include <glib.h>

#include "Platform/UndoManager.h"
#include "Preview/WebViewerFixture.h"
#include "Support/MediaFixtures.h"
#include "Viewers/TextCodecs.h"

namespace quorvel::test {
namespace {

using json = nlohmann::json;

// Records the four-argument data call with both restoration values.
class UndoRecordingDelegate final : public RecordingDelegate
{
public:
    using RecordingDelegate::viewerSetData;

    // A call with restoration values is recorded with five parts, such as
    // `setData:new:Typing:b:a`, while a plain change stays `setData:new`, so the expected strings
    // also tell which overload the viewer chose. The using-declaration above is needed because
    // this override would otherwise hide the inherited overloads. The grouping level is sampled
    // during the call, since a group opened just for this change is closed again by the time the
    // test can look.
    void viewerSetData(const std::string &data, const std::string &name, const std::string &before,
                       const std::string &after) override
    {
        calls.push_back("setData:" + data + ":" + name + ":" + before + ":" + after);
        if (undo) {
            levels.push_back(undo->groupingLevel());
        }
    }

    // Gains an entry for a four-argument call made while `undo` is set. A value of 1 means that
    // the change arrived inside exactly one open undo group.
    std::vector<int> levels;
};

// The recorder belongs to the fixture and not to a page, so pages made in one test report to the
// same list. `readyPage` clears that list, which means that making a second page also discards
// what the first one reported.
class EditorBridgeTest : public WebViewerTest
{
protected:
    // The switches are static and would leak into the next test. Resetting them here rather than
    // at the end of a test body also covers a test that a failed ASSERT leaves early.
    void TearDown() override
    {
        LocalHTMLViewController::overrideMediaEditSwitches(std::nullopt, std::nullopt);
        WebViewerTest::TearDown();
    }

    // An editor page that has loaded, holding `data`, with the owner's calls cleared.
    std::shared_ptr<LocalHTMLViewController> readyPage(const std::string &data, bool defers = false, bool sound = false,
                                                       std::optional<std::string> mime = {})
    {
        auto viewer = make({.bridgeEnabled = true, .dataMIMEType = std::move(mime), .previewName = "Page.html"});
        viewer->setDelegate(&recorder);
        // The flags are set before the page loads and receives data, so the first delivery already
        // follows them.
        viewer->defersBridgedPeerEdits = defers;
        viewer->providesAudioWaveform = sound;
        openGates(*viewer);
        viewer->loadHTML("<p>page</p>");
        // The data arrives before the load finishes, which makes the first delivery part of the
        // setup. Its owner calls and scripts are cleared below, so a test sees just what it causes
        // itself. That first data also counts as revision 1 on a deferring page.
        viewer->viewerReceiveData(data);
        finishLoad(*viewer);
        recorder.clear();
        viewOf(*viewer).evaluations.clear();
        return viewer;
    }

    // Hands the message over as JSON text through the view's delegate, so parsing and type checks
    // run as they do for a message from the page. A test can therefore send a wrong type or leave
    // a field out.
    void send(LocalHTMLViewController &viewer, const json &body)
    {
        viewOf(viewer).delegate->webViewDidReceiveScriptMessage("splitTextHTMLView", body.dump());
    }

    std::vector<std::string> scripts(const LocalHTMLViewController &viewer)
    {
        std::vector<std::string> texts;
        for (const auto &evaluation : viewOf(viewer).evaluations) {
            texts.push_back(evaluation.script);
        }
        return texts;
    }

    // Runs the main context until `condition` holds (background crops answer through it).
    template <typename Condition>
    bool spin(Condition condition)
    {
        // Sleeps a millisecond a turn, so a condition that stays false gives up after two seconds
        // or a little more. The iteration does not block, which keeps the limit effective when no
        // source is ready. The condition is asked once more at the end, so success on the last
        // turn still counts.
        for (int turn = 0; turn < 2000 && !condition(); ++turn) {
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(1000);
        }
        return condition();
    }

    UndoRecordingDelegate recorder;
};

TEST_F(EditorBridgeTest, EachMessageTypeIsAppliedOnlyWithWellTypedFieldsBehindItsGates)
{
    struct Case
    {
        const char *name;
        json body;
        std::vector<std::string> calls;
        bool defers = false;
        bool sound = false;
        // When false, a second load is started and left unfinished before the message is sent, so
        // the message meets a page that is not ready.
        bool ready = true;
    };

    // An empty list of calls means that the message was dropped without a word to the owner.
    // Base64 that is present but invalid does not fall back to the text beside it: "a b" fails on
    // its space and "x" is not used. Revision 0 is stale and 1 is current, because the page has
    // had one delivery. The crop at the end has a valid rectangle, so what stops it is that the
    // page has no `cropImage` callback.
    const std::vector<Case> cases{
        {"new text", {{"type", "data"}, {"data", "new"}}, {"setData:new"}},
        {"text equal to the document makes no step", {{"type", "data"}, {"data", "old"}}, {}},
        {"Base64 wins over text", {{"type", "data"}, {"dataBase64", toBase64("abc")}, {"data", "x"}}, {"setData:abc"}},
        {"invalid Base64 drops the message", {{"type", "data"}, {"dataBase64", "a b"}, {"data", "x"}}, {}},
        {"neither field", {{"type", "data"}}, {}},
        {"data before the page is ready", {{"type", "data"}, {"data", "new"}}, {}, false, false, false},
        {"with an undo name and restoration values",
         {{"type", "data"},
          {"data", "new"},
          {"undoActionName", "Typing"},
          {"beforeRestorationValue", "b"},
          {"afterRestorationValue", "a"}},
         {R"(setData:new:Typing:{"inspectorIsShown":false,"pageValue":"b"}:{"inspectorIsShown":false,"pageValue":"a"})"}},
        {"a deferring page without a revision", {{"type", "data"}, {"data", "new"}}, {}, true},
        {"a deferring page with a stale revision",
         {{"type", "data"}, {"data", "new"}, {"sourceRevision", 0}},
         {},
         true},
        {"a deferring page with the current revision",
         {{"type", "data"}, {"data", "new"}, {"sourceRevision", 1}},
         {"setData:new"},
         true},
        {"the sound page while sound edits are off", {{"type", "data"}, {"data", "new"}}, {}, false, true},
        {"selection", {{"type", "selection"}, {"location", 2}, {"length", 1}}, {"setSelection:2,1"}},
        {"selection with a negative location", {{"type", "selection"}, {"location", -1}, {"length", 1}}, {}},
        {"selection with a text location", {{"type", "selection"}, {"location", "2"}, {"length", 1}}, {}},
        {"selection with a fractional length", {{"type", "selection"}, {"location", 2}, {"length", 1.5}}, {}},
        {"scroll", {{"type", "scroll"}, {"x", 3.5}, {"y", 4}}, {"setScroll:3,4"}},
        {"scroll with a null coordinate", {{"type", "scroll"}, {"x", nullptr}, {"y", 4}}, {}},
        {"restoration value",
         {{"type", "restorationValue"}, {"value", "v"}},
         {R"(setRestoration:{"inspectorIsShown":false,"pageValue":"v"})"}},
        {"restoration value that is a number", {{"type", "restorationValue"}, {"value", 1}}, {}},
        {"log", {{"type", "log"}, {"message", "hello"}}, {}},
        {"an unknown type", {{"type", "reboot"}}, {}},
        {"a type that is not text", {{"type", 3}}, {}},
        {"no type", {{"data", "new"}}, {}},
        {"an image crop on a page without the crop",
         {{"type", "imageCrop"},
          {"x", 0},
          {"y", 0},
          {"width", 1},
          {"height", 1},
          {"imageWidth", 1},
          {"imageHeight", 1},
          {"before", ""},
          {"after", ""}},
         {}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        auto viewer = readyPage("old", test.defers, test.sound);
        // Confirms the starting revision that the stale and current cases depend on. If the setup
        // delivered data twice, revision 1 would itself be stale.
        if (test.defers) {
            EXPECT_EQ(viewer->sourceRevision(), 1);
        }
        if (!test.ready) {
            viewer->loadHTML("<p>again</p>");
        }
        send(*viewer, test.body);
        EXPECT_EQ(recorder.calls, test.calls);
        viewer->viewerDisconnect();
    }
}

TEST_F(EditorBridgeTest, APageValueEchoedBackIsDroppedAndAChangedOneIsNot)
{
    auto viewer = readyPage("text");
    viewer->viewerReceiveSelection(3, 0, false);
    // Keys come out in alphabetical order because the JSON library sorts object members, so the
    // text can be compared exactly. The `?.` call does nothing on a page without that function.
    // The closing `typeof` expression is the script's result, and it tells the viewer whether the
    // page has a data receiver.
    EXPECT_EQ(
        scripts(*viewer).back(),
        R"(window.sthvReceiveSelection?.({"backwards":false,"length":0,"location":3});typeof window.sthvReceiveData==="function";)");
    send(*viewer, {{"type", "selection"}, {"location", 3}, {"length", 0}, {"backwards", false}});
    EXPECT_TRUE(recorder.calls.empty()) << "the echo of what the page was sent";
    // Just the direction differs from what was sent, and that is enough to pass for a change. The
    // recorded call shows location and length but not the direction.
    send(*viewer, {{"type", "selection"}, {"location", 3}, {"length", 0}, {"backwards", true}});
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"setSelection:3,0"});

    viewer->viewerReceiveScroll(0, 10);
    recorder.clear();
    // Compared as text, 0.0 and 0 or 10 and 10.0 would differ, and the page's echo would come back
    // to the owner as a new scroll. The comparison has to be by number.
    send(*viewer, {{"type", "scroll"}, {"x", 0.0}, {"y", 10}});
    EXPECT_TRUE(recorder.calls.empty()) << "1 and 1.0 are the same value";
}

TEST_F(EditorBridgeTest, DeliveryScriptsCallThePageFunctionsInOrderWithFocusLast)
{
    auto viewer = make({.bridgeEnabled = true, .dataMIMEType = "text/plain", .previewName = "Page.html"});
    // A kind that has no value yet adds nothing to the script, which leaves just the receiver
    // check. The same holds for the selection below.
    EXPECT_EQ(viewer->deliveryScript({"Data"}, false), R"(typeof window.sthvReceiveData==="function";)")
        << "no data yet";
    EXPECT_EQ(viewer->deliveryScript({"Selection"}, false), R"(typeof window.sthvReceiveData==="function";)");
    viewer->viewerReceiveData("a\"b");
    // Focus is named first in the request but comes last in the script, so the order is the
    // viewer's own and not the caller's. The false argument shows up twice: as `hasFocus:false`
    // for a page with its own focus function, and as the `else if(false)` that keeps the fallback
    // from focusing the document element.
    EXPECT_EQ(
        viewer->deliveryScript({"Focus", "Data"}, false),
        R"(window.sthvReceiveData?.({"data":"a\"b","mimeType":"text/plain"});)"
        R"(if(window.sthvReceiveFocus){window.sthvReceiveFocus({hasFocus:false});}else if(false))"
        R"({document.getElementById('document')?.focus({preventScroll:true});}typeof window.sthvReceiveData==="function";)");

    // A sound page asks for Base64 and learns whether it may edit.
    auto sound = readyPage("RIFF", false, true, "audio/wav");
    // The changed option itself triggers a delivery, now with the four bytes of "RIFF" as
    // `UklGRg==` in place of the `data` field. Editing is reported as not allowed because no
    // switch is overridden in this test.
    send(*sound, {{"type", "options"}, {"receiveBase64", true}});
    EXPECT_EQ(scripts(*sound),
              std::vector<std::string>{
                  R"(window.sthvReceiveData?.({"audioOnly":true,"dataBase64":"UklGRg==","mediaEditsAllowed":false,)"
                  R"("mimeType":"audio/wav"});typeof window.sthvReceiveData==="function";)"});
    send(*sound, {{"type", "options"}, {"receiveBase64", true}});
    EXPECT_EQ(scripts(*sound).size(), 1u) << "an unchanged option delivers nothing";

    // Text that is not UTF-8 is not sent; the owner hears why.
    auto binary = readyPage("ok");
    // The length is passed explicitly, and 0xFF can't begin a UTF-8 sequence. The owner still gets
    // its readiness call, with a reason after the colon. The test checks just that prefix and
    // leaves the wording free.
    binary->viewerReceiveData(std::string("\xff\xfe", 2));
    EXPECT_TRUE(scripts(*binary).empty());
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_TRUE(recorder.calls[0].starts_with("ready:")) << recorder.calls[0];

    // A peer edit on a deferring page carries the revision and the typing delay.
    auto markdown = readyPage("# a", true);
    // The setup's data was revision 1, so this edit is number 2. A page that sends its own change
    // back must name that number, or the change is dropped as stale.
    markdown->viewerReceivePeerEdit("# b");
    EXPECT_EQ(
        scripts(*markdown).back(),
        R"(window.sthvReceiveData?.({"data":"# b","sourceRevision":2,"typingDelay":1.0});typeof window.sthvReceiveData==="function";)");
}

// Follows what the viewer learns from the result of its scripts. Answered evaluations stay in the
// list, so the expected counts of 1, 3 and 4 are running totals, and `answerNext` moves on to the
// oldest one still waiting.
TEST_F(EditorBridgeTest, APageWithoutADataReceiverGetsNoTextUntilADeliveryFindsOne)
{
    auto viewer = readyPage("int a;");
    auto &view = viewOf(*viewer);
    viewer->viewerReceivePeerEdit("int ab;");
    ASSERT_EQ(scripts(*viewer).size(), 1u);
    EXPECT_TRUE(scripts(*viewer)[0].starts_with(R"(window.sthvReceiveData?.({"data":"int ab;"})"))
        << scripts(*viewer)[0];
    view.answerNext(std::optional<std::string>("false")); // the page defines no receiver
    recorder.clear();

    // After the "false" answer the text is left out, and the script for this edit shrinks to the
    // receiver check. The viewer still takes the edit as its current data, which is why the later
    // delivery can bring "int abc;" although no script had carried it.
    viewer->viewerReceivePeerEdit("int abc;");
    viewer->viewerReceiveSelection(7, 0, false);
    ASSERT_EQ(scripts(*viewer).size(), 3u);
    EXPECT_EQ(scripts(*viewer)[1], R"(typeof window.sthvReceiveData==="function";)") << "no text for nobody";
    EXPECT_TRUE(scripts(*viewer)[2].starts_with("window.sthvReceiveSelection"));
    view.answerNext(std::optional<std::string>("false"));
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"ready"}) << "the edit was still taken";

    // The page defines a receiver after all: the delivery that finds it brings the latest text.
    view.answerAll();
    // The fourth script was not asked for by the test. It follows from the answer to the selection
    // script, which reported a receiver, and it carries the newest text rather than the "int ab;"
    // that the page missed.
    ASSERT_EQ(scripts(*viewer).size(), 4u);
    EXPECT_TRUE(scripts(*viewer)[3].starts_with(R"(window.sthvReceiveData?.({"data":"int abc;"})"))
        << scripts(*viewer)[3];

    // A new page is sent the text at once, whatever the last page had.
    view.answerNext(std::optional<std::string>("false"));
    viewer->loadHTML("<p>again</p>");
    finishLoad(*viewer);
    // The text may be in any script since the start of the test, but the fourth one has it too.
    // What a new load adds is searched for by content because its position in the list is not
    // fixed here.
    bool sent = false;
    for (const auto &script : scripts(*viewer)) {
        sent = sent || script.find(R"("data":"int abc;")") != std::string::npos;
    }
    EXPECT_TRUE(sent);
}

// The start of a PNG whose header declares `width` × `height` pixels.
std::string pngDeclaring(std::uint32_t width, std::uint32_t height)
{
    // Eight signature bytes, the four-byte chunk length 13 and the name IHDR make 16. The length
    // must be given, because the string contains zero bytes and would otherwise end at the first
    // of them.
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (const std::uint32_t side : {width, height}) {
        // PNG stores numbers with the highest byte first, so 20000, or 0x4E20, is written as 00 00
        // 4E 20.
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<char>(side >> shift));
        }
    }
    // The five remaining header bytes and a four-byte checksum field, nine in all. No pixel data
    // follows, so a case can declare 400 million pixels in a 33-byte string.
    return bytes + std::string("\x08\0\0\0\0\0\0\0\0", 9);
}

TEST_F(EditorBridgeTest, AnImageBeyondThePixelBudgetIsNotGivenToTheImagePage)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        bool limited;
        bool refused;
    };

    // 16384 × 16384 is 268,435,456 pixels and passes, while 20000 × 20000 is 400,000,000 and is
    // refused. The last case sends the same large image to a page without the limit, which shows
    // that the refusal depends on `limitsImagePixels` and not on the bytes alone. Data whose size
    // can't be read as a raster image is delivered as it is.
    const Case cases[] = {
        {"20000 x 20000 pixels", pngDeclaring(20000, 20000), true, true},
        {"16384 x 16384 pixels", pngDeclaring(16384, 16384), true, false},
        {"not a raster image", "<svg/>", true, false},
        {"another page", pngDeclaring(20000, 20000), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Built by hand instead of with `readyPage`, because the pixel limit has to be set before
        // the page gets its data.
        auto viewer = make({.bridgeEnabled = true, .dataMIMEType = "image/png", .previewName = "Page.html"});
        viewer->limitsImagePixels = c.limited;
        openGates(*viewer);
        viewer->loadHTML("<p>page</p>");
        viewer->viewerReceiveData(c.bytes);
        finishLoad(*viewer);
        viewOf(*viewer).evaluations.clear();
        send(*viewer, {{"type", "options"}, {"receiveBase64", true}});
        const std::string expected = c.refused ? R"("imageTooLarge":true)" : R"("dataBase64":")" + toBase64(c.bytes);
        ASSERT_EQ(scripts(*viewer).size(), 1u);
        EXPECT_NE(scripts(*viewer)[0].find(expected), std::string::npos) << scripts(*viewer)[0];
        // Holds in both directions: a refused image must not be in the script at all, and an
        // accepted one must be. Finding `imageTooLarge` alone would not show that the bytes were
        // held back.
        EXPECT_EQ(scripts(*viewer)[0].find("dataBase64") == std::string::npos, c.refused);
        EXPECT_EQ(log.contains("localHTMLImageRefused width=20000 height=20000 frames=1"), c.refused);
    }
}

TEST_F(EditorBridgeTest, AMediaCommitIsOneUndoGroupWithTheRestorationValues)
{
    LocalHTMLViewController::overrideMediaEditSwitches(true, true);
    platform::UndoManager undo;
    recorder.undo = &undo;
    // A 44-byte WAV start: 12 bytes given with an explicit length because of the zeros, then 32
    // zero bytes. The size field 0x24 is 36, which is the 44 bytes less the 8 that come before the
    // counted part.
    const std::string wave = std::string("RIFF\x24\0\0\0WAVE", 12) + std::string(32, '\0');
    auto viewer = readyPage(wave, false, true);

    // With no group open, the commit has to open one, call the owner inside it and close it again.
    // Level 1 during the call and 0 afterwards show the two halves. Grouping by event must be back
    // on afterwards, or later edits would no longer be grouped automatically.
    viewer->commitMediaEdit(wave + "x", "b", "a", "Cut Sound");
    ASSERT_EQ(recorder.levels, std::vector<int>{1}) << "a group of its own";
    EXPECT_EQ(undo.groupingLevel(), 0);
    EXPECT_TRUE(undo.groupsByEvent()) << "restored";
    // The page's stored restoration value becomes the one given as "after", and the same value
    // goes to the page. The "before" value goes just to the owner, for undo.
    EXPECT_EQ(viewer->values().at("RestorationValue"), json({{"value", "a"}}));
    EXPECT_EQ(viewer->documentData(), wave + "x");
    EXPECT_NE(scripts(*viewer).back().find("window.sthvReceiveRestorationValue?.({\"value\":\"a\"});"),
              std::string::npos);

    // Inside an open group it joins that group.
    undo.beginUndoGrouping();
    viewer->commitMediaEdit(wave + "y", "a", "c", "Paste Sound");
    undo.endUndoGrouping();
    // A group of its own inside the open one would have made this 2.
    EXPECT_EQ(recorder.levels.back(), 1);

    // Switched off, nothing changes.
    LocalHTMLViewController::overrideMediaEditSwitches(false, false);
    recorder.clear();
    // The whole commit is refused, not just the owner's call: the document keeps the bytes of the
    // last accepted edit.
    viewer->commitMediaEdit("z", "", "", "Cut Sound");
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(viewer->documentData(), wave + "y");
}

TEST_F(EditorBridgeTest, SoundCutPutsTheClipOnTheClipboardAndPasteReadsItBack)
{
    LocalHTMLViewController::overrideMediaEditSwitches(true, true);
    const std::string wave = std::string("RIFF\x24\0\0\0WAVE", 12) + std::string(32, '\0');
    // One zero byte more than `wave`, 45 against 44. The document after the cut and the clip must
    // differ, or the clipboard check below could not tell which of them was copied.
    const std::string shorter = std::string("RIFF\x24\0\0\0WAVE", 12) + std::string(33, '\0');
    auto viewer = readyPage(wave, false, true);
    auto &view = viewOf(*viewer);
    // `dataBase64` is the document after the cut and `clip` is the part taken out. The
    // 512-character "before" value is accepted and the 513-character one in the copy below is
    // refused, so the bound is inclusive.
    const json cut{{"type", "audioCut"},
                   {"dataBase64", toBase64(shorter)},
                   {"clip", toBase64(wave)},
                   {"before", std::string(512, 'b')},
                   {"after", "a"}};
    json tooLong = cut;
    tooLong["before"] = std::string(513, 'b');
    // The oversized value must be found before anything is done: the owner hears nothing, the
    // clipboard stays empty, and the page is told that the cut failed.
    send(*viewer, tooLong);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_NE(scripts(*viewer).back().find("Couldn\u2019t cut the selection."), std::string::npos);
    EXPECT_TRUE(view.clipboard.empty()) << "a refused cut leaves the clipboard alone";

    send(*viewer, cut);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_TRUE(recorder.calls[0].find(":Cut Sound:") != std::string::npos);
    // The clipboard holds the decoded bytes, not the Base64 text that came in the message.
    EXPECT_EQ(view.clipboard.at("audio/wav"), wave);

    // The request number comes back with the clip so that the page can match the answer to its
    // question. A paste request just reads the clipboard; the document changes when the page
    // commits the result.
    send(*viewer, {{"type", "audioPaste"}, {"request", 7}});
    EXPECT_EQ(view.evaluations.back().script,
              "window.sthvReceiveAudioPaste?.({\"clip\":\"" + toBase64(wave) + "\",\"request\":7});");

    // A WAV clip is 44 bytes at least; an image page never puts sound on the clipboard.
    EXPECT_FALSE(LocalHTMLViewController::isWaveClipboardData(wave.substr(0, 43)));
    EXPECT_TRUE(LocalHTMLViewController::isWaveClipboardData(wave.substr(0, 44)));
    auto image = readyPage("png");
    // The page was made without `providesAudioWaveform`, so a valid WAV clip is still turned away.
    // The next message names no type and is stored as `image/png`.
    send(*image, {{"type", "clipboard"}, {"dataBase64", toBase64(wave)}, {"mimeType", "audio/wav"}});
    EXPECT_TRUE(viewOf(*image).clipboard.empty());
    send(*image, {{"type", "clipboard"}, {"dataBase64", toBase64("image")}});
    EXPECT_EQ(viewOf(*image).clipboard.at("image/png"), "image");

    // The menu's Paste needs a ready page that can paste and a WAV clip.
    EXPECT_FALSE(viewer->canPerformMediaClipboard(WebPreview::MediaClipboardAction::paste));
    // The clipboard already holds the WAV clip from the cut, so the page's word that it can paste
    // was the one condition lacking. Replacing the clip with a movie takes Paste away again but
    // leaves Cut, which does not depend on what the clipboard holds.
    send(*viewer, {{"type", "options"}, {"canPaste", true}, {"canCut", true}});
    EXPECT_TRUE(viewer->canPerformMediaClipboard(WebPreview::MediaClipboardAction::paste));
    view.clipboard = {{"video/quicktime", "movie"}};
    EXPECT_FALSE(viewer->canPerformMediaClipboard(WebPreview::MediaClipboardAction::paste));
    EXPECT_TRUE(viewer->canPerformMediaClipboard(WebPreview::MediaClipboardAction::cut));
}

// Edit ▸ Copy Soundtrack of a movie's page: offered once the page can copy and the timeline has found sound, and
// not while a video edit (here a copy, which the switched-off edits still allow) is running.
TEST_F(EditorBridgeTest, CopySoundtrackIsOfferedForAMovieWithSoundWhileNoVideoEditRuns)
{
    LocalHTMLViewController::overrideMediaEditSwitches(false, false);
    const auto movie = test::encodeClip({.seconds = 1.0});
    auto viewer = make({.bridgeEnabled = true, .previewName = "Page.html"});
    viewer->setDelegate(&recorder);
    // Set before the data arrives, so the viewer knows the bytes as an MP4 movie from the first
    // delivery on.
    viewer->videoContainer = VideoDocumentEdit::Container::mp4;
    openGates(*viewer);
    viewer->loadHTML("<p>page</p>");
    viewer->viewerReceiveData(std::string(movie.begin(), movie.end()));
    finishLoad(*viewer);
    auto &view = viewOf(*viewer);
    // The page takes each timeline update and each answer at once.
    const auto answerPage = [&] {
        for (auto &evaluation : view.evaluations) {
            if (auto completion = std::move(evaluation.completion)) {
                // A moved-from callable is not guaranteed to be empty. Without this line a later
                // pass over the list could find it again and answer the same call twice.
                evaluation.completion = nullptr;
                completion(ScriptResult{});
            }
        }
    };
    const auto waitFor = [&](auto condition) {
        // Works with a clock instead of a count of turns, because real video is read and encoded
        // here and the time needed varies. A minute is just the upper bound; the loop ends as soon
        // as the condition holds. It answers the page on each turn, since updates that wait for an
        // answer would otherwise stall.
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !condition() && std::chrono::steady_clock::now() < deadline;) {
            answerPage();
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(1000);
        }
        return condition();
    };

    send(*viewer, {{"type", "options"}, {"canCopySoundtrack", true}});
    EXPECT_FALSE(viewer->canCopySoundtrack()) << "the timeline has not told of a soundtrack yet";
    // The page's option alone was not enough. Working through the timeline is what finds the sound
    // track, so the command becomes available some turns after this request.
    send(*viewer, {{"type", "videoTimeline"}, {"request", 1}, {"thumbnailCount", 2}});
    ASSERT_TRUE(waitFor([&] { return viewer->canCopySoundtrack(); }));

    recorder.clear();
    send(*viewer, {{"type", "videoEdit"},
                   {"operation", "copy"},
                   {"start", 0.2},
                   {"end", 0.6},
                   {"before", "{}"},
                   {"after", "{}"}});
    // Checked before the main context has run again, so the edit must count as running from the
    // moment the message is handled. The clipboard entry then marks its end.
    EXPECT_FALSE(viewer->canCopySoundtrack()) << "while the copy runs";
    ASSERT_TRUE(waitFor([&] { return view.clipboard.count("video/mp4") > 0; }));
    EXPECT_TRUE(viewer->canCopySoundtrack());
    EXPECT_EQ(recorder.calls, std::vector<std::string>{}) << "a copy changes no document";
    viewer->viewerDisconnect();
}

TEST_F(EditorBridgeTest, ACropInsideTheImageBecomesOneChangeAndOneOutsideIsDropped)
{
    auto viewer = readyPage("image");
    std::vector<ImageDocumentCrop::Rectangle> asked;
    // Stands in for the real crop and notes each rectangle that gets this far. A width of 4
    // returns the input unchanged, as a crop to the whole image would; other widths return "cut",
    // which can't be mistaken for the original.
    viewer->cropImage = [&asked](std::span<const std::uint8_t> bytes, ImageDocumentCrop::Rectangle rectangle,
                                 ImageDocumentCrop::Size) {
        asked.push_back(rectangle);
        return rectangle.width == 4 ? std::vector<std::uint8_t>(bytes.begin(), bytes.end())
                                    : std::vector<std::uint8_t>{'c', 'u', 't'};
    };
    const auto crop = [&](int x, int width) {
        send(*viewer, {{"type", "imageCrop"},
                       {"x", x},
                       {"y", 0},
                       {"width", width},
                       {"height", 2},
                       {"imageWidth", 4},
                       {"imageHeight", 2},
                       {"before", "b"},
                       {"after", "a"}});
    };
    // The edge is 1 + 4 = 5 in an image 4 wide. Neither this crop nor the one of zero width gives
    // an answer to wait for, so their rejection is proved at the end, by the count of rectangles
    // asked for.
    crop(1, 4); // one pixel beyond the right edge
    crop(0, 0);

    crop(0, 4); // the whole image: the same bytes come back
    ASSERT_TRUE(spin([&] { return !viewOf(*viewer).evaluations.empty(); }));
    // An empty error ends the page's wait without reporting a failure. Because the bytes are the
    // same, the owner gets no change and undo gets no empty step.
    EXPECT_EQ(viewOf(*viewer).evaluations.back().script, R"(window.sthvReceiveImageCrop?.({"error":""});)");
    EXPECT_TRUE(recorder.calls.empty());

    // Ends at 1 + 2 = 3, inside the image, and returns different bytes, so it becomes a single
    // named change with both restoration values.
    crop(1, 2);
    ASSERT_TRUE(spin([&] { return !recorder.calls.empty(); }));
    EXPECT_EQ(
        recorder.calls,
        std::vector<std::string>{
            R"(setData:cut:Crop:{"inspectorIsShown":false,"pageValue":"b"}:{"inspectorIsShown":false,"pageValue":"a"})"});
    EXPECT_EQ(viewer->documentData(), "cut");
    // Four crops were sent and two reached the callback: the two outside the bounds were stopped
    // before it.
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(EditorBridgeTest, AMediaPageInABackgroundTabGetsItsFirstDeliveryWhenItsTabIsSelected)
{
    struct Case
    {
        const char *name;
        bool sound;
        std::string data;
        // Without a value the view is in no window, and that does not count as the background.
        std::optional<bool> selectedTab;
        bool deferred;
    };

    // Deferral needs three things together: a page with sound, data that is not empty, and a tab
    // known to be unselected. The first case has them all, and each of the others lacks one.
    const std::vector<Case> cases{
        {"a sound in a background tab", true, "RIFF", false, true},
        {"a sound in the selected tab", true, "RIFF", true, false},
        {"a sound in no window", true, "RIFF", std::nullopt, false},
        {"an empty sound in a background tab", true, "", false, false},
        {"a text page in a background tab", false, "text", false, false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        auto viewer = make({.bridgeEnabled = true, .previewName = "Page.html"});
        viewer->setDelegate(&recorder);
        viewer->providesAudioWaveform = test.sound;
        auto &view = viewOf(*viewer);
        view.selectedTab = test.selectedTab;
        openGates(*viewer);
        viewer->loadHTML("<p>page</p>");
        viewer->viewerReceiveData(test.data);
        recorder.clear();
        view.evaluations.clear();
        view.delegate->webViewDidFinish(viewer->navigation());
        EXPECT_EQ(viewer->mediaDeliveryIsDeferred(), test.deferred);
        // A deferred page must have been sent nothing, and a page that is not deferred must have
        // been sent something, so one comparison checks both.
        EXPECT_EQ(view.evaluations.empty(), test.deferred);
        viewer->viewerDisconnect();
    }

    // Held back, nothing reaches the page, not even new data; the owner hears of readiness only after the
    // delivery that finally comes when the tab is selected, with the data of that moment.
    auto viewer = make({.bridgeEnabled = true, .previewName = "Page.html"});
    viewer->setDelegate(&recorder);
    viewer->providesAudioWaveform = true;
    auto &view = viewOf(*viewer);
    view.selectedTab = false;
    openGates(*viewer);
    viewer->loadHTML("<p>page</p>");
    viewer->viewerReceiveData("RIFF");
    view.delegate->webViewDidFinish(viewer->navigation());
    // Answers whatever the load left waiting before the lists are cleared. A "ready" recorded
    // further down can then come just from the resumed delivery.
    view.answerAll();
    recorder.clear();
    view.evaluations.clear();
    viewer->viewerReceiveData("RIFF2");
    viewer->viewerReceiveSelection(1, 0, false);
    // Resuming looks at the tab again instead of trusting the caller, so calling it too early does
    // no harm and keeps the deferral.
    viewer->resumeDeferredMediaDelivery();
    EXPECT_TRUE(view.evaluations.empty()) << "still in the background";

    view.selectedTab = true;
    viewer->resumeDeferredMediaDelivery();
    // The data and the selection that came in during the wait go out together in one script. The
    // superseded "RIFF" is never sent.
    ASSERT_EQ(scripts(*viewer).size(), 1u);
    EXPECT_TRUE(scripts(*viewer)[0].starts_with(R"(window.sthvReceiveData?.({"audioOnly":true,"data":"RIFF2")"))
        << scripts(*viewer)[0];
    EXPECT_NE(scripts(*viewer)[0].find("sthvReceiveSelection"), std::string::npos);
    // Evaluating the script is not enough for readiness. The owner is told once the page has
    // answered.
    EXPECT_TRUE(recorder.calls.empty());
    view.answerAll();
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"ready"});
    viewer->resumeDeferredMediaDelivery();
    EXPECT_EQ(scripts(*viewer).size(), 1u) << "delivered once";

    // A new load forgets a deferral that never resumed.
    view.selectedTab = false;
    viewer->loadHTML("<p>again</p>");
    view.delegate->webViewDidFinish(viewer->navigation());
    EXPECT_TRUE(viewer->mediaDeliveryIsDeferred());
    // Starting the load is what clears the deferral, without waiting for the new page to finish. A
    // late resume would otherwise act for a page that is gone.
    viewer->loadHTML("<p>third</p>");
    EXPECT_FALSE(viewer->mediaDeliveryIsDeferred());
}

TEST_F(EditorBridgeTest, ThePageSaysWhetherItCanCopyUntilTheNextPageLoads)
{
    auto viewer = readyPage("bytes");
    auto &view = viewOf(*viewer);
    EXPECT_EQ(view.pageCanCopy, std::nullopt) << "the page has not said";
    send(*viewer, {{"type", "options"}, {"canCopy", true}});
    EXPECT_EQ(view.pageCanCopy, true);
    // A badly typed value must not be read as false: the earlier true stays in force until the
    // page sends a real Boolean.
    send(*viewer, {{"type", "options"}, {"canCopy", "no"}});
    EXPECT_EQ(view.pageCanCopy, true) << "a value that is not a Boolean counts as absent";
    send(*viewer, {{"type", "options"}, {"canCopy", false}});
    EXPECT_EQ(view.pageCanCopy, false);

    // Said before the page is ready, it still counts; a new page starts again without a say, and so does the end.
    viewer->loadHTML("<p>again</p>");
    EXPECT_EQ(view.pageCanCopy, std::nullopt);
    // Unlike a data message, this option is accepted while the page is still loading, so a page
    // can state it from its first script.
    send(*viewer, {{"type", "options"}, {"canCopy", true}});
    EXPECT_EQ(view.pageCanCopy, true);
    viewer->viewerDisconnect();
    EXPECT_EQ(view.pageCanCopy, std::nullopt);
}

TEST_F(EditorBridgeTest, TheWaveformReachesThePageOneCallAtATime)
{
    // 20 seconds at 8000 samples a second are 160,000 samples, enough for the waveform to need
    // more than one chunk.
    const auto tone = sineTone(8000 * 20, 1, 8000, 440, 0.5);
    const auto bytes = makeWav(tone, {.channels = 1, .sampleRate = 8000});
    auto viewer = readyPage(std::string(bytes.begin(), bytes.end()), false, true);
    auto &view = viewOf(*viewer);

    send(*viewer, {{"type", "audioWaveform"}, {"request", 3}});
    std::vector<json> payloads;
    // Each element waits until the page has answered the one before: never two calls at once.
    while (payloads.empty() || !payloads.back().contains("done")) {
        ASSERT_TRUE(spin([&] { return view.waitingEvaluations() > 0; })) << payloads.size() << " payloads";
        // Gives the background work time to get ahead and then lets the main context deliver what
        // it has. A sender that did not wait for the page's answer would have a second call
        // pending by now, and the count below would be 2.
        g_usleep(20000);
        for (int turn = 0; turn < 20; ++turn) {
            g_main_context_iteration(nullptr, FALSE);
        }
        ASSERT_EQ(view.waitingEvaluations(), 1u);
        const std::string &script = view.evaluations.back().script;
        const std::string prefix = "window.sthvReceiveAudioWaveform?.(";
        ASSERT_TRUE(script.starts_with(prefix)) << script;
        // Cuts off the prefix and the closing `);`, two characters, which leaves the JSON
        // argument.
        payloads.push_back(json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2)));
        EXPECT_EQ(payloads.back()["request"], 3);
        view.answerNext();
    }
    ASSERT_GE(payloads.size(), 4u) << "the encoding, chunks and the end";
    EXPECT_TRUE(payloads.front().contains("encoding"));
    std::int64_t buckets = 0;
    // Skips the first payload, which is the encoding, and the last, which is the end mark. A
    // bucket takes two numbers in `peaks`, so 512 numbers are 256 buckets and the next offset must
    // be 256. Comparing the running sum with each offset rules out gaps, overlaps and chunks out
    // of order, and the total confirms that none is missing at the end.
    for (std::size_t index = 1; index + 1 < payloads.size(); ++index) {
        EXPECT_EQ(payloads[index]["offset"], buckets);
        buckets += static_cast<std::int64_t>(payloads[index]["peaks"].size() / 2);
    }
    EXPECT_EQ(buckets, payloads[1]["total"].get<std::int64_t>());

    // A page call that fails ends the stream with one "unavailable".
    send(*viewer, {{"type", "audioWaveform"}, {"request", 4}});
    ASSERT_TRUE(spin([&] { return view.waitingEvaluations() > 0; }));
    // Fails the very first call of the new request. The stream must then stop sending chunks and
    // report itself unavailable once, under the same request number, so that the page does not
    // wait for more.
    view.answerNext(Error("WebKitJavascriptError", 1, "gone"));
    ASSERT_TRUE(spin([&] { return view.waitingEvaluations() > 0; }));
    EXPECT_EQ(view.evaluations.back().script,
              R"(window.sthvReceiveAudioWaveform?.({"request":4,"unavailable":true});)");
    view.answerAll();
    // Nothing can be waited for here, so the main context runs for about a tenth of a second to
    // give a stray call the chance to appear.
    for (int turn = 0; turn < 100; ++turn) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    EXPECT_EQ(view.waitingEvaluations(), 0u) << "nothing after it";
}

TEST_F(EditorBridgeTest, SyntaxStructureAndIndentationRequestsAreAnsweredThroughTheirCallbacks)
{
    struct Case
    {
        const char *name;
        json body;
        std::optional<std::string> reply; // the script sent back, if any
        bool ready = true;
        // When false, none of the four callbacks is set. Some requests then get an answer that
        // says there is nothing, such as empty runs or a null edit, while an indentation request
        // gets no reply.
        bool callbacks = true;
    };

    // Positions count UTF-16 units. The emoji is a surrogate pair, so location 2 is its end, while
    // in "a{" location 3 is past the end. In the huge-length case 1 plus the largest 64-bit number
    // would overflow, so the length has to be compared with the room left, here 1. Text sent along
    // needs no ready page, but a range of the document does. A missing request number is left out
    // of the indentation reply, and `apply` given as "yes" counts as false.
    const std::vector<Case> cases{
        {"colours the text sent, ignoring a range",
         {{"type", "syntax"}, {"request", "r1"}, {"syntax", "C"}, {"text", "ab"}, {"location", 5}, {"length", 1}},
         R"(window.sthvReceiveSyntax?.({"request":"r1","runs":[{"color":"#AF00DB","length":2,"location":0}]});)"},
        {"colours the document's range",
         {{"type", "syntax"}, {"request", "r2"}, {"syntax", "C"}, {"location", 1}, {"length", 2}},
         R"(window.sthvReceiveSyntax?.({"request":"r2","runs":[{"color":"#AF00DB","length":2,"location":1}]});)"},
        {"a range before the page is ready gets no runs",
         {{"type", "syntax"}, {"request", "r3"}, {"syntax", "C"}, {"location", 1}, {"length", 2}},
         R"(window.sthvReceiveSyntax?.({"request":"r3","runs":[]});)",
         false},
        {"text before the page is ready is coloured",
         {{"type", "syntax"}, {"request", "r4"}, {"syntax", "C"}, {"text", "x"}},
         R"(window.sthvReceiveSyntax?.({"request":"r4","runs":[{"color":"#AF00DB","length":1,"location":0}]});)",
         false},
        {"no colouring gives no runs",
         {{"type", "syntax"}, {"request", "r5"}, {"syntax", "C"}, {"text", "x"}},
         R"(window.sthvReceiveSyntax?.({"request":"r5","runs":[]});)",
         true,
         false},
        {"no request, no reply", {{"type", "syntax"}, {"syntax", "C"}, {"text", "x"}}, std::nullopt},
        {"a syntax that is not text", {{"type", "syntax"}, {"request", "r"}, {"syntax", 1}, {"text", "x"}}, {}},
        {"structure",
         {{"type", "structureSummary"}, {"request", "s1"}, {"syntax", "C"}, {"text", "int f();"}},
         R"(window.sthvReceiveStructureSummary?.({"request":"s1","summary":"C: 8 units"});)",
         false},
        {"structure without the engine",
         {{"type", "structureSummary"}, {"request", "s2"}, {"syntax", "C"}, {"text", "x"}},
         R"(window.sthvReceiveStructureSummary?.({"request":"s2","summary":"Structure summary unavailable."});)",
         true,
         false},
        {"structure without text", {{"type", "structureSummary"}, {"request", "s3"}, {"syntax", "C"}}, {}},
        {"Return at the end of the text",
         {{"type", "indentReturn"}, {"request", "i1"}, {"text", "a{"}, {"location", 2}, {"length", 0}},
         R"(window.sthvReceiveIndentReturn?.({"edit":{"length":0,"location":2,"replacement":"\n    "},"request":"i1"});)"},
        {"Return one past the end",
         {{"type", "indentReturn"}, {"request", "i2"}, {"text", "a{"}, {"location", 3}, {"length", 0}},
         {}},
        {"a character outside the BMP counts two units",
         {{"type", "indentReturn"}, {"request", "i3"}, {"text", "\U0001F600"}, {"location", 2}, {"length", 0}},
         R"(window.sthvReceiveIndentReturn?.({"edit":{"length":0,"location":2,"replacement":"\n    "},"request":"i3"});)"},
        {"a selection reaching past the end",
         {{"type", "indentReturn"}, {"request", "i4"}, {"text", "ab"}, {"location", 1}, {"length", 2}},
         {}},
        {"a huge length does not wrap around",
         {{"type", "indentReturn"},
          {"request", "i5"},
          {"text", "ab"},
          {"location", 1},
          {"length", std::numeric_limits<std::int64_t>::max()}},
         {}},
        {"no indentation rules give no edit",
         {{"type", "indentReturn"}, {"request", "i6"}, {"text", "a"}, {"location", 1}, {"length", 0}},
         R"(window.sthvReceiveIndentReturn?.({"edit":null,"request":"i6"});)",
         true,
         false},
        {"Return before the page is ready",
         {{"type", "indentReturn"}, {"request", "i7"}, {"text", "a"}, {"location", 1}, {"length", 0}},
         {},
         false},
        {"indentation with a mode and a request",
         {{"type", "indentation"}, {"mode", "fragment"}, {"apply", true}, {"request", "n1"}},
         R"(window.sthvReceiveIndentation?.({"apply":true,"mode":"fragment","request":"n1","unit":"    "});)"},
        {"indentation without a request or a mode",
         {{"type", "indentation"}, {"apply", "yes"}},
         R"(window.sthvReceiveIndentation?.({"apply":false,"mode":"full","unit":"    "});)"},
        {"indentation before the page is ready", {{"type", "indentation"}, {"request", "n2"}}, {}, false},
        {"indentation without the rules", {{"type", "indentation"}, {"request", "n3"}}, {}, true, false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        auto viewer = readyPage("x/*y");
        if (test.callbacks) {
            // Every run is one keyword colour; the summary counts units; Return indents by four blanks.
            viewer->colorSyntax = [](std::u16string_view text, std::optional<UTF16Range> range, std::string_view) {
                const auto location = range ? range->location : 0;
                const auto length = range ? range->length : static_cast<std::int64_t>(text.size());
                return json::array({{{"location", location}, {"length", length}, {"color", "#AF00DB"}}});
            };
            viewer->structureSummary = [](std::u16string_view text, std::string_view syntax) {
                return std::string(syntax) + ": " + std::to_string(text.size()) + " units";
            };
            // Echoes the selection it was given, so the reply also shows that the position reached
            // the callback unchanged.
            viewer->indentationReturn = [](std::u16string_view, UTF16Range selection) -> std::optional<json> {
                return json{{"location", selection.location}, {"length", selection.length}, {"replacement", "\n    "}};
            };
            viewer->indentation = [](const std::optional<std::string> &mode, bool apply) {
                return json{{"mode", mode.value_or("full")}, {"unit", "    "}, {"apply", apply}};
            };
        }
        if (!test.ready) {
            // Starts a load that is never finished. It evaluates no script by itself, so what is
            // counted below is still just the reply to the message.
            viewer->loadHTML("<p>again</p>");
        }
        send(*viewer, test.body);
        const auto sent = scripts(*viewer);
        if (test.reply) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], *test.reply);
        } else {
            // `front()` runs just when the check fails, because the test library evaluates the
            // streamed text on failure. On success the list is empty and has no first element.
            EXPECT_TRUE(sent.empty()) << sent.front();
        }
        viewer->viewerDisconnect();
    }

    // The owner pushes the indentation state to a ready editor page only.
    auto preview = makePreview();
    // The callback is set on purpose, so that what keeps the preview from getting a script is the
    // kind of page and not a lack of indentation rules.
    preview->indentation = [](const std::optional<std::string> &, bool) { return json{{"mode", "full"}}; };
    preview->sendIndentationState(std::nullopt, false, std::nullopt);
    EXPECT_TRUE(viewOf(*preview).evaluations.empty());
}

} // namespace
} // namespace quorvel::test
