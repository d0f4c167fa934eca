#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/window.h>

#include "Platform/UndoManager.h"
#include "Syntax/QuorvelEditorFile.h"
#include "TextEditor/SyntaxColoringTextViewController.h"
#include "Viewers/ViewController.h"

namespace quorvel::test {

// Records what a viewer reports to its owner.
class RecordingDelegate : public ViewControllerDelegate
{
public:
    platform::UndoManager *undoManager() const override { return &m_undoManager; }

    void viewerBegin(Gtk::Widget *, bool) override {}

    void viewerSetData(const std::string &data, const std::optional<std::string> &) override { data_.push_back(data); }

    void viewerSetScroll(double x, double y) override { scroll = {x, y}; }

    void viewerSetSelection(int64_t location, int64_t length, bool backwards) override
    {
        selections.push_back({location, length, backwards});
    }

    void viewerSetRestorationValue(const std::string &) override {}

    void viewerDidBecomeReady(const std::optional<Error> &) override { ++readyCount; }

    struct Selection
    {
        int64_t location, length;
        bool backwards;
    };

    std::vector<std::string> data_;
    std::vector<Selection> selections;
    std::pair<double, double> scroll{0, 0};
    int readyCount = 0;
    mutable platform::UndoManager m_undoManager;
};

// A definition with strings, comments, keywords and brace indentation rules.
const QuorvelEditorFile &scriptDefinition();
// Its "Body" syntax's indentation rules.
std::vector<IndentationRule> braceRules();

// Runs the main loop until nothing is pending, then for `extra` more.
void pump(std::chrono::milliseconds extra = std::chrono::milliseconds(30));

// Real key and pointer input through the X server's test extension.
void pressKey(unsigned long keysym, bool shift = false, bool control = false, bool alt = false);
void typeText(const std::string &ascii);
// Clicks at a point of `widget` (its own coordinates).
void click(Gtk::Widget &widget, double x, double y);
// Presses the first button at one point of `widget`, moves to another and releases it there.
void drag(Gtk::Widget &widget, double fromX, double fromY, double toX, double toY);

// A window showing one text viewer with a recording owner; the text view has keyboard focus.
struct ViewerWindow
{
    ViewerWindow(int width = 700, int height = 500);
    ~ViewerWindow();

    void load(const std::string &bytes);

    std::u16string text() const { return viewer->text(); }

    RecordingDelegate delegate;
    std::unique_ptr<SyntaxColoringTextViewController> viewer;
    Gtk::Window window;
};

} // namespace quorvel::test
