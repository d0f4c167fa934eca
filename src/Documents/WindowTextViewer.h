#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace Gtk {
class Widget;
}

namespace quorvel {

class ViewController;
struct EditorPage;

// What a document window asks of its own text viewer beyond what it asks of every viewer. The program's is the
// colouring text viewer (App/TextViewerHooks.cpp); tests give fakes.
class WindowTextViewer
{
public:
    virtual ~WindowTextViewer() = default;

    // The viewer the window installs; it lives as long as this object.
    virtual ViewController &viewController() = 0;
    // The widget that shows the text, or none.
    virtual Gtk::Widget *textView() = 0;
    // Sets the viewer up for a presentation: the editor page's definition or none, plain text or a split's source.
    virtual void configure(const EditorPage *editor, bool isPlainText) = 0;
    // Applies the user's indentation settings.
    virtual void configureIndentation() = 0;
    // Calls `changed` whenever the viewer's bookmarks change.
    virtual void observeBookmarks(std::function<void()> changed) = 0;
    virtual std::vector<int64_t> bookmarkedLines() const = 0;
    // Puts bookmarks on these lines (the restored ones), replacing the viewer's own.
    virtual void restoreBookmarks(const std::vector<int64_t> &lines) = 0;
};

} // namespace quorvel
