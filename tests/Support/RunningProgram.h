#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// Xlib's macros clash with GoogleTest's names: only the opaque types are named here.
typedef struct _XDisplay Display;

namespace quorvel::test {

// The real `quorvel` executable started for a test, driven from outside as a user would: through its windows on
// the X display, real key events sent with XTEST, and signals. Its standard error (the log, with regular events
// shown) goes to a file the test can read. The program is killed if it still runs when the object goes away.
class RunningProgram
{
public:
    struct Options
    {
        std::vector<std::string> arguments = {};
        std::map<std::string, std::string> environment = {}; // added to the test's own; an empty value removes one
        std::string executable = {};                         // the build's `quorvel` when empty
    };

    explicit RunningProgram(Options options);
    ~RunningProgram();
    RunningProgram(const RunningProgram &) = delete;
    RunningProgram &operator=(const RunningProgram &) = delete;

    pid_t pid() const { return m_pid; }

    // Waits until a viewable window with this title is on the display; false after `timeout`.
    bool waitForWindow(const std::string &title, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Any viewable top-level window of this program that is not titled `exceptTitle`, by its title.
    std::optional<std::string> waitForOtherWindow(const std::string &exceptTitle,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Gives the window keyboard focus and puts the pointer inside it, so that typing reaches it.
    bool focusWindow(const std::string &title);

    // Asks the window to close as a window manager does when the user clicks its close button; false when there is
    // no such window.
    bool requestClose(const std::string &title);

    // The top-level window with this title, in root coordinates; absent when it is not on the display.
    struct Frame
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    std::optional<Frame> windowFrame(const std::string &title);
    // The titles of this program's viewable top-level windows, in the display's stacking order (bottom first).
    std::vector<std::string> windowTitles();
    // A real click of the first button at (x, y) in root coordinates, through XTEST.
    void click(int x, int y);
    // Real clicks of `button` at (x, y) in root coordinates: `count` presses in quick succession (2 is a double
    // click, 0 only moves the pointer there).
    void click(int x, int y, unsigned button, int count);
    // A real drag with the first button held, from one point to another in `steps` steps; the button is released
    // `hold` after the last step (a drop target between applications wants to hear of the pointer over it first).
    void drag(int fromX, int fromY, int toX, int toY, std::chrono::milliseconds hold = std::chrono::milliseconds(50),
              int steps = 10);
    // The first button held down at (x, y), and let go `after` later wherever the pointer is then: for a drag that
    // waits for what the program shows on the way (move the pointer with click(x, y, 1, 0)).
    void pressFirstButton(int x, int y);
    void releaseFirstButton(std::chrono::milliseconds after = std::chrono::milliseconds(0));
    // The name of the cursor the display shows now, as the program chose it from its theme ("dnd-move" while a
    // drag is over a place that takes it, "dnd-none" over one that does not); empty when it has none.
    std::string cursorName();
    // The display's pixels in a rectangle, row by row, each 0xRRGGBB.
    std::vector<uint32_t> pixels(const Frame &area);

    // Real key presses through XTEST. `type` takes printable ASCII, '\n' (Return) and '\t' (Tab).
    void type(const std::string &text, std::chrono::milliseconds between = std::chrono::milliseconds(15));
    void pressKey(unsigned long keysym, bool shift = false, bool control = false, bool alt = false);

    // Sends the signal; then waits for the program to end and returns its wait status (absent after `timeout`).
    std::optional<int> stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    bool isRunning();
    // How the program ended, for failure messages ("running" while it runs).
    std::string exitDescription();

    std::string log() const;
    // Waits until the log holds `text`.
    bool waitForLog(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // File ▸ Revert to Saved from the keyboard in the window titled `window` (F10 opens the first menu, Right the
    // File menu), up to the question it asks. F10 can come before the window takes keys on a busy machine: it is
    // pressed again until a menu opens.
    bool askToRevertFromTheMenu(const std::string &window);

    // A screenshot of the whole display as PNG (through the `import` or `xwd` tools when present); false when no
    // tool is there.
    static bool screenshot(const std::filesystem::path &png);
    // Pixels of exactly this colour on the whole display: how a test sees that something of that colour is shown.
    static int pixelsOfColour(unsigned char red, unsigned char green, unsigned char blue);
    // Waits until at least `count` pixels of the colour are on the display; false after `timeout`.
    static bool waitForPixelsOfColour(unsigned char red, unsigned char green, unsigned char blue, int count,
                                      std::chrono::milliseconds timeout);
    // Answers the alert titled "Quorvel" with Return until it has gone (the key can come before the alert has the
    // keyboard focus).
    bool dismissAlert();
    // The web content processes that `ancestor` started (through WebKit's sandbox helpers), by their pids.
    static std::vector<pid_t> webContentProcessesOf(pid_t ancestor);
    // Waits until the display shows the same pixels twice in a row, a moment apart: what the last input asked for
    // is drawn (a caret blinks slower than that). False after `timeout`.
    static bool waitForStillDisplay(std::chrono::milliseconds timeout);
    // A screenshot named `name`.png in the folder QUORVEL_TEST_SCREENSHOTS names, for a person to look at, once the
    // display is still; nothing when it is not set.
    static void screenshotForReview(const std::string &name);

private:
    Display *m_display = nullptr;
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = 0;
    std::filesystem::path m_logPath;
    std::filesystem::path m_logFolder;
};

// The build's program that takes the switches the shipped `quorvel` keeps off from its environment
// (QUORVEL_TEST_ALLOW_PDF_OPENING=1, QUORVEL_TEST_ALLOW_MEDIA_EDITS=1), for Options::executable.
std::string programWithTestSwitches();

// True when an X display can be opened; the ui tests that start the program skip without one.
bool hasDisplay();

// The program ended by itself, with status 0.
bool exitedCleanly(const std::optional<int> &status);

// The last lines of a program's log, for failure messages (its start is the definition catalogue's long report).
std::string logTail(const std::string &log, size_t lines = 40);

// Polls `holds` until it is true (what a ui test waits for: a log line, a pixel, a file) or `timeout` has passed;
// answers whether it came true.
bool eventually(const std::function<bool()> &holds, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Waits until the file holds exactly `bytes`.
bool waitForFileContents(const std::filesystem::path &path, const std::string &bytes,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace quorvel::test

#define QUORVEL_REQUIRE_DISPLAY()       \
    if (!quorvel::test::hasDisplay()) { \
        GTEST_SKIP() << "no X display"; \
    }
