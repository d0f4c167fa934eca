// The real program with media documents in their editor pages: what the user does in the page becomes an undoable
// change of the document, saved as the native media code makes it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <vips/vips8>

#include <gtest/gtest.h>

#include "Media/VideoDocumentEdit.h"
#include "Support/MediaFixtures.h"
#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"
#include "Support/X11Windows.h"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::logTail;
using test::RunningProgram;
using vips::VImage;

struct VipsEnvironment : ::testing::Environment
{
    void SetUp() override { ASSERT_EQ(VIPS_INIT("EditorPagesUiTests"), 0); }
};

const auto *const vipsEnvironment = ::testing::AddGlobalTestEnvironment(new VipsEnvironment);

VImage solid(int width, int height, std::vector<double> colour)
{
    return (VImage::black(width, height, VImage::option()->set("bands", 3)) + colour)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// A PNG whose left half is one colour and right half another.
std::string halvesPNG(int width, int height, std::vector<double> left, std::vector<double> right)
{
    const VImage image =
        solid(width / 2, height, left).join(solid(width - width / 2, height, right), VIPS_DIRECTION_HORIZONTAL);
    VipsBlob *blob = image.pngsave_buffer();
    const auto *area = VIPS_AREA(blob);
    std::string bytes(static_cast<const char *>(area->data), area->length);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

// The width and height a PNG's header declares.
std::pair<std::uint32_t, std::uint32_t> pngSize(const std::string &bytes)
{
    if (bytes.size() < 24) {
        return {0, 0};
    }
    const auto number = [&](size_t at) {
        return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    return {number(16), number(20)};
}

// The smallest rectangle of the window holding every pixel of the colour, with their count.
struct Found
{
    RunningProgram::Frame box;
    int count = 0;
};

Found findColour(RunningProgram &program, const RunningProgram::Frame &window, std::uint32_t colour)
{
    const auto pixels = program.pixels(window);
    Found found;
    int minX = window.width, minY = window.height, maxX = -1, maxY = -1;
    for (int y = 0; y < window.height; ++y) {
        for (int x = 0; x < window.width; ++x) {
            if (pixels[size_t(y) * size_t(window.width) + size_t(x)] == colour) {
                ++found.count;
                minX = std::min(minX, x);
                minY = std::min(minY, y);
                maxX = std::max(maxX, x);
                maxY = std::max(maxY, y);
            }
        }
    }
    if (found.count) {
        found.box = {window.x + minX, window.y + minY, maxX - minX + 1, maxY - minY + 1};
    }
    return found;
}

using test::eventually;

// Waits until `area` shows the same pixels twice, half a second apart: a page has drawn what the last input did.
bool settled(RunningProgram &program, const RunningProgram::Frame &area, std::chrono::milliseconds timeout = 10s)
{
    auto last = program.pixels(area);
    return eventually(
        [&] {
            std::this_thread::sleep_for(500ms);
            auto now = program.pixels(area);
            const bool same = now == last;
            last = std::move(now);
            return same;
        },
        timeout);
}

// Saves (Control-S) until the file holds exactly `bytes`.
bool savedBytes(RunningProgram &program, const std::filesystem::path &file, const std::string &bytes)
{
    return eventually(
        [&] {
            program.pressKey(XK_s, false, true);
            std::this_thread::sleep_for(300ms);
            return test::readFile(file) == bytes;
        },
        30s);
}

// What the X clipboard's owner gives any other client for `target` (a MIME type, "UTF8_STRING" or "TARGETS"), read
// as that client would, large transfers in increments included; none when nobody answers.
struct ClipboardReply
{
    Atom type = None;
    std::string bytes;
};

std::optional<ClipboardReply> clipboardReply(const char *target)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return std::nullopt;
    }
    const ::Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom property = XInternAtom(display, "QUORVEL_TEST_CLIPBOARD", False);
    const Atom incremental = XInternAtom(display, "INCR", False);
    XConvertSelection(display, clipboard, XInternAtom(display, target, False), property, window, CurrentTime);
    XFlush(display);
    // Takes the property's value away (which tells the owner of an increment to send the next one).
    const auto take = [&](Atom &type) {
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char *data = nullptr;
        std::string value;
        XGetWindowProperty(display, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                           &remaining, &data);
        if (data) {
            const std::size_t unit = format == 32 ? sizeof(long) : std::size_t(format / 8);
            value.assign(reinterpret_cast<const char *>(data), count * unit);
            XFree(data);
        }
        XFlush(display);
        return value;
    };
    std::optional<ClipboardReply> reply;
    bool answered = false, incrementing = false, done = false;
    for (auto deadline = Clock::now() + 15s; !done && Clock::now() < deadline;) {
        while (!done && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (!answered && event.type == SelectionNotify) {
                answered = true;
                if (event.xselection.property == None) {
                    done = true;
                    break;
                }
                reply.emplace();
                std::string value = take(reply->type);
                if (reply->type == incremental) {
                    incrementing = true; // the chunks follow as new values of the property
                } else {
                    reply->bytes = std::move(value);
                    done = true;
                }
            } else if (incrementing && event.type == PropertyNotify && event.xproperty.atom == property &&
                       event.xproperty.state == PropertyNewValue) {
                Atom type = None;
                const std::string chunk = take(type);
                if (chunk.empty()) {
                    done = true;
                } else {
                    reply->type = type;
                    reply->bytes += chunk;
                }
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    if (!done) {
        reply.reset();
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return reply;
}

// The text the X clipboard holds now; none when nobody answers.
std::optional<std::string> clipboardText()
{
    auto reply = clipboardReply("UTF8_STRING");
    return reply ? std::optional<std::string>(std::move(reply->bytes)) : std::nullopt;
}

// The names of the formats the clipboard's owner offers now.
std::vector<std::string> clipboardTargets()
{
    std::vector<std::string> names;
    const auto reply = clipboardReply("TARGETS");
    if (!reply) {
        return names;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return names;
    }
    for (std::size_t at = 0; at + sizeof(long) <= reply->bytes.size(); at += sizeof(long)) {
        long atom = 0;
        std::memcpy(&atom, reply->bytes.data() + at, sizeof atom);
        if (char *name = XGetAtomName(display, Atom(atom))) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    XCloseDisplay(display);
    return names;
}

// What ffprobe makes of a file: its duration in seconds (negative when it cannot tell) and its streams' kinds.
struct Probe
{
    double seconds = -1;
    std::vector<std::string> streams;
};

Probe probe(const std::filesystem::path &file)
{
    Probe found;
    const std::string command = "ffprobe -v error -show_entries format=duration:stream=codec_type -of "
                                "default=noprint_wrappers=1 '" +
                                file.string() + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return found;
    }
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        if (text.starts_with("duration=")) {
            found.seconds = std::strtod(text.c_str() + 9, nullptr);
        } else if (text.starts_with("codec_type=")) {
            found.streams.push_back(text.substr(11));
        }
    }
    pclose(pipe);
    return found;
}

struct Session
{
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
};

constexpr std::uint32_t red = 0xC82828;
constexpr std::uint32_t blue = 0x1E3CC8;
// The desktop's accent colour: the selected tab's underline and a page's suggested command.
constexpr std::uint32_t accentColour = 0x3584E4;

TEST(EditorPagesProgram, AnImageCropIsOneUndoableChangeSavedAsTheCroppedImage)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto file = session.folder.write("picture.png", halvesPNG(400, 300, {200, 40, 40}, {30, 60, 200}));
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("picture.png")) << program.exitDescription() << logTail(program.log());
    const auto window = program.windowFrame("picture.png");
    ASSERT_TRUE(window);

    // The image is shown at its own size: 200 × 300 pixels of each half.
    Found left;
    ASSERT_TRUE(eventually([&] { return (left = findColour(program, *window, red)).count >= 200 * 300; }, 20s))
        << "the image page shows the image" << logTail(program.log());
    EXPECT_EQ(left.box.width, 200);
    EXPECT_EQ(left.box.height, 300);
    RunningProgram::screenshotForReview("image-page");
    // Crop is plainly grey until there is a selection to crop to (no faded accent colour either), then it stands
    // out in the accent colour.
    const RunningProgram::Frame bar{window->x, window->y, window->width, left.box.y - window->y};
    int bluish = 0;
    for (const std::uint32_t pixel : program.pixels(bar)) {
        bluish += int(pixel & 0xFF) - int(pixel >> 16 & 0xFF) > 40;
    }
    EXPECT_EQ(bluish, 0) << "Crop looks disabled";

    // A drag over the image selects 150 × 100 pixels from (20, 30) across both halves; Return crops.
    const int x0 = left.box.x + 20, y0 = left.box.y + 30;
    ASSERT_TRUE(program.focusWindow("picture.png"));
    program.drag(x0, y0, x0 + 250, y0 + 100);
    EXPECT_TRUE(eventually([&] { return findColour(program, bar, accentColour).count > 200; }, 10s))
        << "Crop looks enabled";
    // The page may still be drawing the drag's last moves; Return crops to whatever selection it then has.
    const RunningProgram::Frame image{left.box.x, left.box.y, 2 * left.box.width, left.box.height};
    EXPECT_TRUE(settled(program, image)) << "the selection stops changing";
    RunningProgram::screenshotForReview("image-page-selection");
    program.pressKey(XK_Return);
    ASSERT_TRUE(eventually([&] { return findColour(program, *window, red).count == 180 * 100; }, 30s))
        << "the cropped image is shown" << logTail(program.log());
    EXPECT_EQ(findColour(program, *window, blue).count, 70 * 100);

    // Saved, the file is the cropped image.
    ASSERT_TRUE(program.focusWindow("picture.png"));
    program.pressKey(XK_s, false, true);
    ASSERT_TRUE(eventually([&] { return pngSize(test::readFile(file)) == std::make_pair(250u, 100u); }, 30s))
        << logTail(program.log());

    // Undo brings the whole image back in one step; redo crops again.
    program.pressKey(XK_z, false, true);
    EXPECT_TRUE(eventually([&] { return findColour(program, *window, red).count == 200 * 300; }, 30s))
        << logTail(program.log());
    program.pressKey(XK_z, true, true);
    EXPECT_TRUE(eventually([&] { return findColour(program, *window, red).count == 180 * 100; }, 30s))
        << logTail(program.log());
    program.pressKey(XK_s, false, true);
    EXPECT_TRUE(eventually([&] { return pngSize(test::readFile(file)) == std::make_pair(250u, 100u); }, 30s));
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

// A black greyscale PNG of `width` × `height` pixels: its rows of zeros compress to about a thousandth.
std::string blackPNG(int width, int height)
{
    const VImage black = VImage::black(width, height).cast(VIPS_FORMAT_UCHAR);
    VipsBlob *blob = black.pngsave_buffer(VImage::option()->set("compression", 9)->set("strip", true));
    const auto *area = VIPS_AREA(blob);
    std::string bytes(static_cast<const char *>(area->data), area->length);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

// The resident memory of a process, in bytes (VmRSS of its status).
std::int64_t residentBytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stoll(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// The web process would decode the whole image, 400 million pixels (1.6 GB), to show it scaled down: the image
// page is not given an image whose header declares more pixels than the crop would take.
TEST(EditorPagesProgram, AnImageThatDeclaresTooManyPixelsIsRefusedAndNotDecoded)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const std::string png = blackPNG(20000, 20000);
    ASSERT_LT(png.size(), std::size_t(1) << 20);
    const auto file = session.folder.write("huge.png", png);
    RunningProgram program({{file.string()}, {{"QUORVEL_LOG_PRIVATE", "1"}}});
    ASSERT_TRUE(program.waitForWindow("huge.png")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("localHTMLImageRefused width=20000 height=20000 frames=1", 30s))
        << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("localHTMLPageLog imageRefused", 30s)) << logTail(program.log());
    const auto window = program.windowFrame("huge.png");
    ASSERT_TRUE(window);
    RunningProgram::screenshotForReview("image-page-too-large");
    EXPECT_EQ(findColour(program, *window, 0x000000).count, 0) << "no image is shown";
    EXPECT_EQ(program.log().find("imageShown"), std::string::npos);

    const auto processes = RunningProgram::webContentProcessesOf(program.pid());
    ASSERT_FALSE(processes.empty());
    for (const pid_t pid : processes) {
        EXPECT_LT(residentBytes(pid), std::int64_t(600) << 20) << "web content process " << pid;
    }
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

// The seconds of sound a 16-bit mono WAV file holds at 8000 frames a second (its data chunk after 44 bytes).
double waveSeconds(const std::string &bytes)
{
    return bytes.size() < 44 ? -1 : double(bytes.size() - 44) / 2 / 8000;
}

std::string bytesOf(const std::vector<std::uint8_t> &bytes)
{
    return {bytes.begin(), bytes.end()};
}

constexpr std::uint32_t waveColour = 0x15848F;

// Waits until the media page's selection, drawn across the timeline `track` at height `y`, has its right edge at `x`.
bool selectionEndsAt(RunningProgram &program, const RunningProgram::Frame &track, int y, int x)
{
    const RunningProgram::Frame strip{track.x + 4, y - 10, track.width - 8, 20};
    return eventually(
        [&] {
            const Found selection = findColour(program, strip, accentColour);
            return selection.count > 0 && std::abs(selection.box.x + selection.box.width - 1 - x) <= 4;
        },
        20s);
}

TEST(EditorPagesProgram, ASoundShowsItsWaveformAndACutAndAPasteChangeTheFile)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto tone = test::sineTone(16000, 1, 8000, 220, 0.9);
    const auto file =
        session.folder.write("tone.wav", bytesOf(test::makeWav(tone, {.channels = 1, .sampleRate = 8000})));
    RunningProgram program({{file.string()},
                            {{"QUORVEL_TEST_ALLOW_MEDIA_EDITS", "1"}, {"QUORVEL_LOG_PRIVATE", "1"}},
                            test::programWithTestSwitches()});
    ASSERT_TRUE(program.waitForWindow("tone.wav")) << program.exitDescription() << logTail(program.log());
    const auto window = program.windowFrame("tone.wav");
    ASSERT_TRUE(window);

    // The waveform, streamed a chunk at a time, fills the timeline from end to end once the last chunk is drawn.
    ASSERT_TRUE(program.waitForLog("waveformDrawn", 30s)) << logTail(program.log());
    Found wave;
    ASSERT_TRUE(eventually([&] { return findColour(program, *window, waveColour).count > 20000; }, 20s))
        << "the streamed waveform is drawn" << logTail(program.log());
    // The page has drawn its last chunk; on a busy machine the screen can show it a moment later.
    EXPECT_TRUE(settled(program, *window));
    wave = findColour(program, *window, waveColour);
    EXPECT_GT(wave.box.width, window->width * 3 / 4);
    RunningProgram::screenshotForReview("sound-page");

    // Selecting the second quarter and cutting it (Edit ▸ Cut) leaves 1.5 seconds, saved.
    const int middle = wave.box.y + wave.box.height / 2;
    const auto at = [&](double seconds) { return wave.box.x + int(seconds / 2.0 * wave.box.width); };
    ASSERT_TRUE(program.focusWindow("tone.wav"));
    program.drag(at(0.5), middle, at(1.0), middle);
    // A person cuts once the selection reaches where the button went up. Edit ▸ Cut reaches the page by another
    // way than the pointer's events, so on a busy machine it could overtake the drag's last moves.
    EXPECT_TRUE(selectionEndsAt(program, wave.box, middle, at(1.0))) << "the selection reaches the drag's end";
    program.pressKey(XK_x, false, true);
    ASSERT_TRUE(program.focusWindow("tone.wav"));
    const auto savedSeconds = [&](double expected, double tolerance = 0.02) {
        program.pressKey(XK_s, false, true);
        return eventually([&] { return std::abs(waveSeconds(test::readFile(file)) - expected) < tolerance; }, 30s);
    };
    // The selection's ends fall on whole pixels, so the cut is half a second give or take a few pixels.
    EXPECT_TRUE(savedSeconds(1.5, 0.05)) << waveSeconds(test::readFile(file)) << logTail(program.log());
    const double afterCut = waveSeconds(test::readFile(file));
    RunningProgram::screenshotForReview("sound-page-cut");

    // A click puts the playhead at the start; Edit ▸ Paste puts the cut sound back there.
    program.click(at(0.0) + 2, middle);
    program.pressKey(XK_v, false, true);
    EXPECT_TRUE(savedSeconds(2.0)) << waveSeconds(test::readFile(file)) << logTail(program.log());

    // Undo takes back the paste, then the cut; redo makes the cut again.
    program.pressKey(XK_z, false, true);
    EXPECT_TRUE(savedSeconds(afterCut)) << logTail(program.log());
    program.pressKey(XK_z, false, true);
    EXPECT_TRUE(savedSeconds(2.0)) << logTail(program.log());
    program.pressKey(XK_z, true, true);
    EXPECT_TRUE(savedSeconds(afterCut)) << logTail(program.log());
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

TEST(EditorPagesProgram, AMovieShowsItsTimelineAndACutRangeLeavesAValidMovie)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const std::string movie = bytesOf(test::encodeClip({.width = 320, .height = 240, .seconds = 4.0}));
    const auto file = session.folder.write("clip.mp4", movie);
    RunningProgram program(
        {{file.string()}, {{"QUORVEL_TEST_ALLOW_MEDIA_EDITS", "1"}}, test::programWithTestSwitches()});
    ASSERT_TRUE(program.waitForWindow("clip.mp4")) << program.exitDescription() << logTail(program.log());
    const auto window = program.windowFrame("clip.mp4");
    ASSERT_TRUE(window);

    // The soundtrack's waveform is drawn under the filmstrip once the timeline has arrived.
    Found wave;
    ASSERT_TRUE(eventually([&] { return (wave = findColour(program, *window, waveColour)).count > 5000; }, 30s))
        << "the timeline arrives" << logTail(program.log());
    RunningProgram::screenshotForReview("video-page");

    // Cutting the second second leaves a valid movie, saved; undo brings the original bytes back.
    const int y = wave.box.y + wave.box.height / 2;
    const auto at = [&](double seconds) { return wave.box.x + int(seconds / 4.0 * wave.box.width); };
    ASSERT_TRUE(program.focusWindow("clip.mp4"));
    program.drag(at(1.0), y, at(2.0), y);
    EXPECT_TRUE(selectionEndsAt(program, wave.box, y, at(2.0))) << "the selection reaches the drag's end";
    program.pressKey(XK_x, false, true);
    ASSERT_TRUE(program.focusWindow("clip.mp4"));
    bool changed = eventually(
        [&] {
            program.pressKey(XK_s, false, true);
            std::this_thread::sleep_for(500ms);
            return test::readFile(file) != movie;
        },
        30s);
    ASSERT_TRUE(changed) << logTail(program.log());
    const std::string saved = test::readFile(file);
    EXPECT_NO_THROW(VideoDocumentEdit::validate({reinterpret_cast<const std::uint8_t *>(saved.data()), saved.size()}));
    RunningProgram::screenshotForReview("video-page-cut");
    program.pressKey(XK_z, false, true);
    EXPECT_TRUE(savedBytes(program, file, movie)) << logTail(program.log());
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

// The rows of an open menu whose labels are drawn dark (the enabled items), top to bottom, in root coordinates.
std::vector<RunningProgram::Frame> enabledMenuRows(RunningProgram &program, const test::MenuFrame &menu)
{
    const RunningProgram::Frame labels{menu.x, menu.y, menu.width * 3 / 5, menu.height};
    const auto pixels = program.pixels(labels);
    std::vector<RunningProgram::Frame> rows;
    bool inRow = false;
    for (int y = 0; y < labels.height; ++y) {
        int left = labels.width, right = -1;
        for (int x = 0; x < labels.width; ++x) {
            const std::uint32_t pixel = pixels[size_t(y) * size_t(labels.width) + size_t(x)];
            // Pure black is the popover's margin (its shadow, without a compositor), not text.
            if (pixel != 0 && (pixel >> 16 & 0xFF) < 90 && (pixel >> 8 & 0xFF) < 90 && (pixel & 0xFF) < 90) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        if (right < 0) {
            inRow = false;
            continue;
        }
        if (!inRow) {
            rows.push_back({labels.x + left, labels.y + y, right - left + 1, 1});
            inRow = true;
        } else {
            auto &row = rows.back();
            const int rowRight = std::max(row.x + row.width, labels.x + right + 1);
            row.x = std::min(row.x, labels.x + left);
            row.width = rowRight - row.x;
            row.height = labels.y + y - row.y + 1;
        }
    }
    // The popover's rounded corners leave a few dark pixels of their own.
    std::erase_if(rows, [](const RunningProgram::Frame &row) { return row.width < 8 || row.height < 6; });
    return rows;
}

// Opens the Edit menu from the keys (F10 opens the first menu; each Right moves it to the next one, whose popover
// shows somewhere else).
std::optional<test::MenuFrame> openEditMenu(RunningProgram &program, const std::string &window)
{
    std::optional<test::MenuFrame> menu;
    for (int attempt = 0; attempt < 5 && !menu; ++attempt) {
        if (program.focusWindow(window)) {
            program.pressKey(XK_F10);
        }
        eventually([&] { return (menu = test::openMenuFrame(program.pid())).has_value(); }, 3s);
    }
    for (int step = 0; menu && step < 2; ++step) {
        const int before = menu->x;
        program.pressKey(XK_Right);
        if (!eventually([&] { return (menu = test::openMenuFrame(program.pid())) && menu->x != before; }, 5s)) {
            return std::nullopt;
        }
    }
    return menu;
}

// With sound and video edits switched off a movie's page still copies: Edit ▸ Copy puts the selected second on the
// clipboard as an MP4 movie of that length, with its picture and sound, and Edit ▸ Copy Soundtrack (enabled while
// the selection has sound, also when the menu is opened from the keys) puts the second's sound there as a WAV
// clip. The movie stays as it was.
TEST(EditorPagesProgram, CopyAndCopySoundtrackPutTheSelectedPartOfAMovieOnTheClipboard)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const std::string movie = bytesOf(test::encodeClip({.width = 320, .height = 240, .seconds = 4.0}));
    const auto file = session.folder.write("clip.mp4", movie);
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("clip.mp4")) << program.exitDescription() << logTail(program.log());
    const auto window = program.windowFrame("clip.mp4");
    ASSERT_TRUE(window);
    Found wave;
    ASSERT_TRUE(eventually([&] { return (wave = findColour(program, *window, waveColour)).count > 5000; }, 30s))
        << "the timeline arrives" << logTail(program.log());
    const int y = wave.box.y + wave.box.height / 2;
    const auto at = [&](double seconds) { return wave.box.x + int(seconds / 4.0 * wave.box.width); };
    ASSERT_TRUE(program.focusWindow("clip.mp4"));
    program.drag(at(1.0), y, at(2.0), y);
    EXPECT_TRUE(selectionEndsAt(program, wave.box, y, at(2.0))) << "the selection reaches the drag's end";

    // Edit ▸ Copy (Control-C): the selected second as a movie.
    program.pressKey(XK_c, false, true);
    std::optional<ClipboardReply> copied;
    ASSERT_TRUE(eventually(
        [&] {
            copied = clipboardReply("video/mp4");
            return copied && !copied->bytes.empty();
        },
        30s))
        << logTail(program.log());
    const auto offers = [](const std::vector<std::string> &targets, const char *type) {
        return std::find(targets.begin(), targets.end(), type) != targets.end();
    };
    EXPECT_TRUE(offers(clipboardTargets(), "video/mp4"));
    const Probe clip = probe(session.folder.write("copied.mp4", copied->bytes));
    EXPECT_NEAR(clip.seconds, 1.0, 0.05);
    EXPECT_EQ(std::count(clip.streams.begin(), clip.streams.end(), "video"), 1);
    EXPECT_EQ(std::count(clip.streams.begin(), clip.streams.end(), "audio"), 1);
    RunningProgram::screenshotForReview("video-page-copied");

    // Edit ▸ Copy Soundtrack, from the menu opened with the keys: enabled, as Copy is.
    const auto menu = openEditMenu(program, "clip.mp4");
    ASSERT_TRUE(menu) << logTail(program.log());
    std::vector<RunningProgram::Frame> rows;
    EXPECT_TRUE(eventually([&] { return (rows = enabledMenuRows(program, *menu)).size() == 2; }, 5s))
        << "Copy and Copy Soundtrack are the enabled items: " << rows.size();
    RunningProgram::screenshotForReview("video-page-edit-menu");
    ASSERT_EQ(rows.size(), 2u);
    program.click(rows[1].x + rows[1].width / 2, rows[1].y + rows[1].height / 2);
    std::optional<ClipboardReply> sound;
    ASSERT_TRUE(eventually(
        [&] {
            sound = clipboardReply("audio/wav");
            return sound && !sound->bytes.empty();
        },
        30s))
        << logTail(program.log());
    EXPECT_EQ(sound->bytes.substr(0, 4), "RIFF");
    const auto targets = clipboardTargets();
    EXPECT_TRUE(offers(targets, "audio/wav"));
    EXPECT_FALSE(offers(targets, "video/mp4")) << "the soundtrack took the movie's place";
    const Probe soundtrack = probe(session.folder.write("copied.wav", sound->bytes));
    EXPECT_NEAR(soundtrack.seconds, 1.0, 0.05);
    EXPECT_EQ(soundtrack.streams, std::vector<std::string>{"audio"});
    EXPECT_EQ(test::readFile(file), movie) << "copies change nothing";
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

TEST(EditorPagesProgram, ABinaryFileOpensInTheHexPageAndTypedDigitsChangeItsBytes)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    std::string bytes;
    for (int value = 0; value < 40; ++value) {
        bytes.push_back(char(value * 7));
    }
    const auto file = session.folder.write("blob.bin", bytes);
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("blob.bin")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("viewerReady success=true", 20s)) << logTail(program.log());
    const auto window = program.windowFrame("blob.bin");
    ASSERT_TRUE(window);
    RunningProgram::screenshotForReview("hex-page");

    // A click below the rows focuses the page with the cursor on the first byte; "4" "1" writes 0x41 there.
    ASSERT_TRUE(program.focusWindow("blob.bin"));
    program.click(window->x + window->width / 2, window->y + window->height / 2);
    program.type("41");
    std::string edited = bytes;
    edited[0] = 'A';
    EXPECT_TRUE(savedBytes(program, file, edited)) << logTail(program.log());
    RunningProgram::screenshotForReview("hex-page-typed");
    program.pressKey(XK_z, false, true);
    EXPECT_TRUE(savedBytes(program, file, bytes)) << "undone" << logTail(program.log());

    // Edit ▸ Copy follows the page: with three bytes selected it copies their hex digits.
    program.pressKey(XK_Home);
    program.pressKey(XK_Right);
    for (int step = 0; step < 3; ++step) {
        program.pressKey(XK_Right, true);
    }
    program.pressKey(XK_c, false, true);
    EXPECT_TRUE(eventually([&] { return clipboardText() == "07 0E 15"; }, 10s))
        << clipboardText().value_or("(nothing)") << logTail(program.log());
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

// A click on a byte puts the cursor there and the keys that follow edit from it: digits overwrite, arrows move, and
// each overwritten byte is a change of the document that Undo takes back.
TEST(EditorPagesProgram, AClickedByteOfTheHexPageTakesTheKeysThatFollow)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    std::string bytes;
    for (int value = 0; value < 48; ++value) {
        bytes.push_back(char(value * 5));
    }
    const auto file = session.folder.write("cells.bin", bytes);
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("cells.bin")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("viewerReady success=true", 20s)) << logTail(program.log());
    const auto window = program.windowFrame("cells.bin");
    ASSERT_TRUE(window);

    // The cursor's outline on the first byte of the hex column gives the size of a byte's cell (the text column,
    // in the right half, underlines its cursor instead).
    const RunningProgram::Frame hexSide{window->x, window->y, window->width * 2 / 5, window->height};
    Found cell;
    ASSERT_TRUE(eventually([&] { return (cell = findColour(program, hexSide, accentColour)).count > 20; }, 20s))
        << logTail(program.log());
    ASSERT_GT(cell.box.width, 10);
    ASSERT_GT(cell.box.height, 10);
    const auto clickByte = [&](int offset) {
        program.click(cell.box.x + (offset % 16) * cell.box.width + cell.box.width / 2,
                      cell.box.y + (offset / 16) * cell.box.height + cell.box.height / 2);
    };

    // A click on byte 0x13, then "42" overwrites it; Right skips 0x14, Down goes to 0x25, "43" overwrites that.
    ASSERT_TRUE(program.focusWindow("cells.bin"));
    clickByte(0x13);
    program.type("42");
    program.pressKey(XK_Right);
    program.pressKey(XK_Down);
    program.type("43");
    std::string edited = bytes;
    edited[0x13] = 0x42;
    edited[0x25] = 0x43;
    EXPECT_TRUE(savedBytes(program, file, edited)) << logTail(program.log());
    RunningProgram::screenshotForReview("hex-page-clicked-byte");

    // Undo takes back the second byte, then the first.
    program.pressKey(XK_z, false, true);
    edited[0x25] = bytes[0x25];
    EXPECT_TRUE(savedBytes(program, file, edited)) << "the second byte undone" << logTail(program.log());
    program.pressKey(XK_z, false, true);
    EXPECT_TRUE(savedBytes(program, file, bytes)) << "both undone" << logTail(program.log());

    // A click on another byte after the undo moves the cursor there again.
    clickByte(0x02);
    program.type("ff");
    edited = bytes;
    edited[0x02] = char(0xFF);
    EXPECT_TRUE(savedBytes(program, file, edited)) << logTail(program.log());
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

TEST(EditorPagesProgram, ASoundOpenedBehindAnotherTabIsReadWhenItsTabIsChosen)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto picture = session.folder.write("front.png", halvesPNG(200, 150, {200, 40, 40}, {30, 60, 200}));
    const auto tone = test::sineTone(16000, 1, 8000, 220, 0.9);
    const auto sound =
        session.folder.write("behind.wav", bytesOf(test::makeWav(tone, {.channels = 1, .sampleRate = 8000})));
    // Both open as tabs of one window; the picture, named first, is the selected tab.
    RunningProgram program({{picture.string(), sound.string()}, {{"QUORVEL_LOG_PRIVATE", "1"}}});
    ASSERT_TRUE(program.waitForWindow("front.png")) << program.exitDescription() << logTail(program.log());
    // The tab behind makes its viewer, and so reads its sound, only when it is chosen.
    ASSERT_TRUE(program.waitForLog("documentWindowViewerWaitsForShow", 30s)) << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("imageShown 200x150", 30s)) << logTail(program.log());
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(program.log().find("waveformDrawn"), std::string::npos) << "the sound is not read behind its tab";
    const auto window = program.windowFrame("front.png");
    ASSERT_TRUE(window);
    EXPECT_GT(findColour(program, *window, red).count, 0) << "the picture is shown";
    RunningProgram::screenshotForReview("sound-behind-picture");

    // The selected tab is underlined in the accent colour; a click on the next tab's title chooses the sound.
    const Found underline = findColour(program, {window->x, window->y, window->width, 90}, accentColour);
    ASSERT_GT(underline.count, 0);
    program.click(underline.box.x + underline.box.width + 60, underline.box.y - 16);
    ASSERT_TRUE(program.waitForLog("waveformDrawn", 30s)) << logTail(program.log());
    EXPECT_TRUE(eventually([&] { return findColour(program, *window, waveColour).count > 20000; }, 20s))
        << logTail(program.log());
    RunningProgram::screenshotForReview("sound-tab-chosen");
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

// A sound the media engine cannot play: the page says so, and its play button goes back to play.
TEST(EditorPagesProgram, ASoundThatCannotPlaySaysSoAndKeepsItsPlayButton)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    std::string bytes = bytesOf(test::makeWav(test::sineTone(8000, 1, 8000), {.channels = 1, .sampleRate = 8000}));
    const auto format = bytes.find("fmt ") + 8;
    ASSERT_LT(format + 2, bytes.size());
    bytes[format] = 0x34; // a sample encoding nobody knows
    bytes[format + 1] = 0x12;
    const auto file = session.folder.write("odd.wav", bytes);
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("odd.wav")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("viewerReady", 30s)) << logTail(program.log());
    const auto window = program.windowFrame("odd.wav");
    ASSERT_TRUE(window);
    ASSERT_TRUE(settled(program, *window)) << "the page is drawn";
    // The tool bar's first button, play, with the window's corner around it.
    const RunningProgram::Frame playButton{window->x, window->y, 64, 70};
    const auto before = program.pixels(playButton);

    ASSERT_TRUE(program.focusWindow("odd.wav"));
    program.pressKey(XK_space);
    // The page's message: white text on a dark box.
    const auto messageShown = [&] {
        int dark = 0;
        for (const std::uint32_t pixel : program.pixels(*window)) {
            const std::uint32_t grey = pixel & 0xFF;
            dark += pixel == grey * 0x010101 && grey >= 40 && grey <= 64;
        }
        return dark > 2000;
    };
    ASSERT_TRUE(eventually(messageShown, 20s)) << "the page says it cannot play" << logTail(program.log());
    RunningProgram::screenshotForReview("sound-cannot-play");
    ASSERT_TRUE(settled(program, playButton)) << "the button is drawn as it stays";
    // The pause glyph would change hundreds of pixels; the button's own border may change a few.
    const auto after = program.pixels(playButton);
    int changed = 0;
    for (size_t index = 0; index < after.size(); ++index) {
        changed += after[index] != before[index];
    }
    EXPECT_LT(changed, 40) << "the play button shows play again";
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

TEST(EditorPagesProgram, AMarkdownFileIsRenderedBesideItsTextAndFollowsTyping)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto file = session.folder.write("notes.md", "# Notes\n\n```\ncode block\n```\n");
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("notes.md")) << program.exitDescription() << logTail(program.log());
    const auto window = program.windowFrame("notes.md");
    ASSERT_TRUE(window);
    constexpr std::uint32_t codeBackground = 0xF6F8FA, rule = 0xD0D7DE;
    ASSERT_TRUE(eventually([&] { return findColour(program, *window, codeBackground).count > 2000; }, 20s))
        << "the fenced code is rendered" << logTail(program.log());
    RunningProgram::screenshotForReview("markdown-page");

    // A rule typed at the top of the text appears in the rendered page.
    const int rulesBefore = findColour(program, *window, rule).count;
    ASSERT_TRUE(program.focusWindow("notes.md"));
    program.pressKey(XK_Home, false, true);
    program.type("---\n\n");
    EXPECT_TRUE(eventually([&] { return findColour(program, *window, rule).count > rulesBefore + 500; }, 30s))
        << logTail(program.log());
    RunningProgram::screenshotForReview("markdown-page-typed");
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

// A C file's editor page only colours: it takes no text. Typing into a large C file is not followed by the whole
// document for the page (a copy, escaped into a script of its size, for every key), and what is typed is saved.
TEST(EditorPagesProgram, TypingBesideAnEditorPageThatTakesNoTextSendsItNoneAndIsSaved)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    std::string text;
    for (int line = 0; text.size() < 3'000'000; ++line) {
        text += "int value" + std::to_string(line) + " = " + std::to_string(line) + "; /* a \"quoted\" note */\n";
    }
    const auto file = session.folder.write("large.c", text);
    RunningProgram program({{file.string()}, {{"QUORVEL_AUTOSAVE_DELAY", "0.2"}}});
    ASSERT_TRUE(program.waitForWindow("large.c")) << program.exitDescription() << logTail(program.log());
    // The C page sits in a hidden sidebar: it is never loaded, so no delivery goes to it at all.
    ASSERT_TRUE(program.waitForLog("localHTMLPageHeldBack file=large.c.html")) << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("large.c"));
    program.pressKey(XK_End, false, true);
    program.type("xyz");
    EXPECT_TRUE(test::waitForFileContents(file, text + "xyz", 20s)) << logTail(program.log());
    EXPECT_EQ(program.log().find("localHTMLLoadStarted"), std::string::npos) << logTail(program.log());
    EXPECT_TRUE(RunningProgram::webContentProcessesOf(program.pid()).empty()) << "no web content process";
    RunningProgram::screenshotForReview("c-page-typed");
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

// The longest horizontal run of pixels of this colour in the window, across gaps of at most two pixels: a row of
// full-block characters (U+2588) draws one bar with faint seams between the characters, which no run of ordinary
// glyphs does.
int longestRun(RunningProgram &program, const RunningProgram::Frame &window, std::uint32_t colour)
{
    const auto pixels = program.pixels(window);
    int longest = 0;
    for (int y = 0; y < window.height; ++y) {
        int start = -1, last = -1;
        for (int x = 0; x < window.width; ++x) {
            if (pixels[static_cast<size_t>(y) * window.width + x] != colour) {
                continue;
            }
            start = last >= 0 && x - last <= 3 ? start : x;
            last = x;
            longest = std::max(longest, last - start + 1);
        }
    }
    return longest;
}

TEST(EditorPagesProgram, MarkdownCharacterReferencesAndReferenceLinksAreRendered)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    // Full blocks written as character references: a heading of them, and a link whose address is defined below.
    const std::string blocks = "&#9608;&#9608;&#9608;&#9608;&#9608;&#9608;&#9608;&#9608;&#9608;&#9608;&#9608;&#9608;";
    const auto file = session.folder.write("refs.md", "# " + blocks + "\n\n[" + blocks +
                                                          "][Home]\n\n[home]: https://example.com/ \"Home\"\n");
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("refs.md")) << program.exitDescription() << logTail(program.log());
    const auto window = program.windowFrame("refs.md");
    ASSERT_TRUE(window);
    constexpr std::uint32_t text = 0x1F2328, link = 0x0969DA;
    EXPECT_TRUE(eventually([&] { return longestRun(program, *window, text) > 60; }, 20s))
        << "the heading shows the characters, not their references" << logTail(program.log());
    EXPECT_TRUE(eventually([&] { return longestRun(program, *window, link) > 60; }, 5s))
        << "the reference link is a link";
    RunningProgram::screenshotForReview("markdown-references");
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

// Where the long runs of this colour start in the window, left to right: one place for each column of bars, runs
// that start within a few pixels of each other counting as one.
std::vector<int> runStarts(RunningProgram &program, const RunningProgram::Frame &window, std::uint32_t colour)
{
    const auto pixels = program.pixels(window);
    std::vector<int> starts;
    for (int y = 0; y < window.height; ++y) {
        int start = -1, last = -1, longest = 0, longestStart = -1;
        for (int x = 0; x < window.width; ++x) {
            if (pixels[static_cast<size_t>(y) * window.width + x] != colour) {
                continue;
            }
            start = last >= 0 && x - last <= 3 ? start : x;
            last = x;
            if (last - start + 1 > longest) {
                longest = last - start + 1;
                longestStart = start;
            }
        }
        if (longest > 60) {
            starts.push_back(longestStart);
        }
    }
    std::sort(starts.begin(), starts.end());
    std::vector<int> places;
    for (const int start : starts) {
        if (places.empty() || start - places.back() > 3) {
            places.push_back(start);
        }
    }
    return places;
}

TEST(EditorPagesProgram, MarkdownListsNestUnderTheItemWhoseTextTheyAreIndentedTo)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    // Bars of full blocks written as character references (the text beside the page shows the references): an
    // ordered item, a bullet indented to its text (three spaces) and one indented to the bullet's text (two more).
    const std::string bar = "&#9608;&#9608;&#9608;&#9608;&#9608;&#9608;&#9608;&#9608;&#9608;&#9608;";
    const auto file = session.folder.write("lists.md", "1. " + bar + "\n   - " + bar + "\n     - " + bar + "\n");
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("lists.md")) << program.exitDescription() << logTail(program.log());
    const auto window = program.windowFrame("lists.md");
    ASSERT_TRUE(window);
    constexpr std::uint32_t text = 0x1F2328;
    std::vector<int> places;
    EXPECT_TRUE(eventually(
        [&] {
            places = runStarts(program, *window, text);
            return places.size() >= 3;
        },
        20s))
        << "each list level starts further right; bars start at " << ::testing::PrintToString(places)
        << logTail(program.log());
    RunningProgram::screenshotForReview("markdown-nested-lists");
    ASSERT_EQ(places.size(), 3u) << ::testing::PrintToString(places);
    EXPECT_GT(places[1] - places[0], 15);
    EXPECT_GT(places[2] - places[1], 15);
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

} // namespace
} // namespace quorvel
