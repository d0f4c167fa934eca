/*
 * Lets a test put any view controller in a window's text viewer slot and decide through optional
 * callbacks what the rest of the interface does.
 */
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Documents/WindowTextViewer.h"
#include "Viewers/ViewController.h"

namespace quorvel::test {

// A window's text viewer for tests: any viewer, no text widget, and what a test sets for the rest.
class FakeWindowTextViewer final : public WindowTextViewer
{
public:
    // The viewer must not be null, since viewController() dereferences it unchecked. It is shared,
    // so a test can keep its own pointer and inspect it.
    explicit FakeWindowTextViewer(std::shared_ptr<ViewController> viewer)
        : m_viewer(std::move(viewer))
    {}

    // Each callback may stay unset: the matching override then does nothing, and bookmarkedLines()
    // returns an empty list.
    std::function<void(const EditorPage *, bool isPlainText)> onConfigure;
    std::function<void(std::function<void()>)> onObserveBookmarks;
    std::function<std::vector<int64_t>()> lines;
    std::function<void(const std::vector<int64_t> &)> onRestoreBookmarks;

    ViewController &viewController() override { return *m_viewer; }

    Gtk::Widget *textView() override { return nullptr; }

    void configure(const EditorPage *editor, bool isPlainText) override
    {
        if (onConfigure) {
            onConfigure(editor, isPlainText);
        }
    }

    void configureIndentation() override {}

    void observeBookmarks(std::function<void()> changed) override
    {
        // With no callback set, changed is dropped, so no bookmark change is ever reported.
        if (onObserveBookmarks) {
            onObserveBookmarks(std::move(changed));
        }
    }

    std::vector<int64_t> bookmarkedLines() const override { return lines ? lines() : std::vector<int64_t>{}; }

    void restoreBookmarks(const std::vector<int64_t> &restored) override
    {
        if (onRestoreBookmarks) {
            onRestoreBookmarks(restored);
        }
    }

private:
    std::shared_ptr<ViewController> m_viewer;
};

} // namespace quorvel::test
