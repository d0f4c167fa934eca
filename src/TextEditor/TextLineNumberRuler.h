#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/widget.h>
#include <pangomm/fontdescription.h>

#include "Platform/ScopedConnection.h"
#include "TextEditor/Bookmark.h"
#include "TextEditor/TextBufferAdapter.h"
#include "TextEditor/TextLineStarts.h"

namespace Gtk {
class GestureClick;
}

namespace quorvel {

class ViewportTextView;

// The text viewer's gutter, shown in the text view's left window: line numbers, the caret line, and the fills,
// arrows and marks of bookmarks. It keeps the table of line starts that the bookmarks and the debugger use.
class TextLineNumberRuler : public Gtk::Widget
{
public:
    struct Row
    {
        int64_t line; // 0-based
        Gdk::Rectangle rect;
    };

    TextLineNumberRuler(ViewportTextView &textView, TextBufferAdapter &adapter);
    ~TextLineNumberRuler() override;

    const TextLineStarts &lines() const { return m_lines; }

    std::optional<int64_t> lineStart(int64_t line) const { return m_lines.lineStart(line); }

    int64_t lineNumber(int64_t offset) const { return m_lines.lineNumber(offset); }

    std::optional<TextRange> contentsRangeOfLine(int64_t line) const;
    std::optional<std::u16string> textAtLine(int64_t line) const;

    int ruleThickness() const { return m_thickness; }

    bool showsCaretLineHighlight() const { return m_showsCaretLineHighlight; }

    void setShowsCaretLineHighlight(bool value);

    const std::vector<Bookmark> &bookmarks() const { return m_bookmarks; }

    void setBookmarks(const std::vector<Bookmark> &bookmarks);

    const std::vector<Row> &visibleRows() const { return m_visibleRows; }

    std::function<void(int64_t line)> lineDidClick;
    // After a change of characters, once the table describes the new text.
    std::function<void(const TextBufferAdapter::Edit &edit, const std::vector<int64_t> &previousStarts)> textDidEdit;
    // Whether `textDidEdit` reads `previousStarts`; when it returns false the callback gets an empty table.
    std::function<bool()> needsPreviousStarts;

    // Called by the viewer for every change of the text.
    void textWasEdited(const TextBufferAdapter::Edit &edit);

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int &minimum, int &natural, int &minimumBaseline,
                       int &naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot> &snapshot) override;

private:
    // Numbers are given room for at least two digits.
    static int digitCount(int64_t lineCount);
    void updateRuleThickness();
    double numberBaselineShift(Pango::Context &numberContext) const;
    // Calls `row` for every display row in sight, top to bottom, with its line index, its top in buffer
    // coordinates, its height and whether its line starts on it.
    void forEachVisibleRow(const std::function<void(int64_t, int, int, bool)> &row);
    void onPressed(int count, double x, double y);

    ViewportTextView &m_textView;
    TextBufferAdapter &m_adapter;
    TextLineStarts m_lines;
    std::vector<Row> m_visibleRows;
    int m_digits = 0;
    int m_thickness = 0;
    bool m_showsCaretLineHighlight = false;
    std::vector<Bookmark> m_bookmarks;
    Pango::FontDescription m_numberFont;
    // Owned by this widget.
    Gtk::GestureClick *m_click = nullptr;
    std::vector<ScopedConnection> m_connections; // declared last: dropped first
};

} // namespace quorvel
