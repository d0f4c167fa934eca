/*
 * Draws the line-number gutter of a text view and reports clicks on it. textWasEdited keeps the
 * table of line starts in step with the text and adjusts the width when the number of digits
 * changes; drawing only reads that table, so an edit must be reported before the next snapshot.
 * snapshot_vfunc walks the visible rows, hands each to a GutterPainter and records its rectangle
 * in m_visibleRows, which onPressed later searches. Line indices are 0-based in that walk and
 * 1-based in bookmarks, printed numbers and lineDidClick.
 */
#include "TextEditor/TextLineNumberRuler.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <gtkmm/gestureclick.h>
#include <gtkmm/snapshot.h>
#include <pangomm/layout.h>

#include "TextEditor/ViewportTextView.h"
#include "Viewers/ViewController.h"

namespace quorvel {

namespace {

void setSource(const Cairo::RefPtr<Cairo::Context> &cr, const Color &color)
{
    cr->set_source_rgba(color.red, color.green, color.blue, color.alpha);
}

Color blended(const Color &from, double fraction, const Color &to)
{
    const auto mix = [&](double a, double b) { return a + (b - a) * fraction; };
    return {mix(from.red, to.red), mix(from.green, to.green), mix(from.blue, to.blue), 1.0};
}

} // namespace

TextLineNumberRuler::TextLineNumberRuler(ViewportTextView &textView, TextBufferAdapter &adapter)
    : Glib::ObjectBase("QuorvelTextLineNumberRuler")
    , m_textView(textView)
    , m_adapter(adapter)
    , m_lines(adapter.text())
    , m_numberFont("Monospace 9")
{
    // Rows that lie partly or wholly outside the view are drawn too; clipping keeps them inside
    // the gutter.
    set_overflow(Gtk::Overflow::HIDDEN);
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    click->signal_pressed().connect(sigc::mem_fun(*this, &TextLineNumberRuler::onPressed));
    add_controller(click);
    m_click = click.get();

    // The gutter does not follow scrolling or edits by itself.
    if (auto adjustment = textView.get_vadjustment()) {
        m_connections.push_back(adjustment->signal_value_changed().connect([this] { queue_draw(); }));
    }
    m_connections.push_back(adapter.buffer()->signal_changed().connect([this] { queue_draw(); }, true));
    m_connections.push_back(adapter.buffer()->signal_mark_set().connect(
        [this](const Gtk::TextBuffer::iterator &, const Glib::RefPtr<Gtk::TextBuffer::Mark> &mark) {
            // The signal also comes for other marks, such as the other end of the selection; the
            // caret is the insert mark, and its moves matter here only while its line is
            // highlighted.
            if (m_showsCaretLineHighlight && mark == m_adapter.buffer()->get_insert()) {
                queue_draw();
            }
        }));
    updateRuleThickness();
}

TextLineNumberRuler::~TextLineNumberRuler() = default;

std::optional<TextRange> TextLineNumberRuler::contentsRangeOfLine(int64_t line) const
{
    return m_lines.contentsRangeOfLine(m_adapter.text(), line);
}

std::optional<std::u16string> TextLineNumberRuler::textAtLine(int64_t line) const
{
    const auto range = contentsRangeOfLine(line);
    if (!range) {
        return std::nullopt;
    }
    return m_adapter.text().substr(static_cast<size_t>(range->location), static_cast<size_t>(range->length));
}

void TextLineNumberRuler::setShowsCaretLineHighlight(bool value)
{
    if (value != m_showsCaretLineHighlight) {
        m_showsCaretLineHighlight = value;
        queue_draw();
    }
}

void TextLineNumberRuler::setBookmarks(const std::vector<Bookmark> &bookmarks)
{
    if (bookmarks != m_bookmarks) {
        m_bookmarks = bookmarks;
        queue_draw();
    }
}

void TextLineNumberRuler::textWasEdited(const TextBufferAdapter::Edit &edit)
{
    // The old table is only read to move bookmarks; copying 400,000 starts on every keystroke is not free.
    std::vector<int64_t> previous;
    // Must run before the table is changed below. Without a needsPreviousStarts callback the copy
    // is made; if the callback says no, textDidEdit gets an empty list.
    if (!needsPreviousStarts || needsPreviousStarts()) {
        previous = m_lines.starts();
    }
    if (edit.wholeText) {
        m_lines.rebuild(m_adapter.text());
    } else {
        m_lines.update(m_adapter.text(), edit.location, edit.oldLength(), edit.newLength());
    }
    // A change of width makes GTK lay out every line of the text again, so the gutter takes the width of the
    // new count before GTK lays out anything: a large text gets its width before its first layout, not after it.
    if (digitCount(m_lines.count()) != m_digits) {
        updateRuleThickness();
    }
    // Called after the table and the width are updated, so the callback finds the new lines in the
    // ruler and the old starts only in previous.
    if (textDidEdit) {
        textDidEdit(edit, previous);
    }
    queue_draw();
}

int TextLineNumberRuler::digitCount(int64_t lineCount)
{
    // At least two digits, so going from 9 to 10 lines does not change the width: 9 gives 2, 100
    // gives 3.
    return std::max<int>(2, static_cast<int>(std::to_string(lineCount).size()));
}

void TextLineNumberRuler::updateRuleThickness()
{
    const int64_t count = m_lines.count();
    const int digits = digitCount(count);
    m_digits = digits;
    // Measures a row of eights rather than the real count, so that for a given font the width
    // depends only on the digit count: 1200 lines are measured as 8888.
    auto layout = const_cast<TextLineNumberRuler *>(this)->create_pango_layout(std::string(digits, '8'));
    layout->set_font_description(m_numberFont);
    int width = 0;
    int height = 0;
    layout->get_pixel_size(width, height);
    // drawNumber leaves 8 pixels right of the number, so 18 of the 26 remain at its left when it
    // has all the digits; the mark there spans 3 to 15.
    const int thickness = width + 26;
    if (thickness != m_thickness) {
        const int old = m_thickness;
        m_thickness = thickness;
        viewerLogger().log(LogType::Default, "textRulerWidthChanged lines=%ld old=%f new=%f", count,
                           static_cast<double>(old), static_cast<double>(thickness));
        queue_resize();
    }
    queue_draw();
}

void TextLineNumberRuler::measure_vfunc(Gtk::Orientation orientation, int, int &minimum, int &natural,
                                        int &minimumBaseline, int &naturalBaseline) const
{
    minimum = natural = orientation == Gtk::Orientation::HORIZONTAL ? m_thickness : 0;
    minimumBaseline = naturalBaseline = -1;
}

namespace {

// Fills and strokes the path traced, then drops it.
void paintPath(const Cairo::RefPtr<Cairo::Context> &cr, const std::optional<Color> &fill,
               const std::optional<Color> &frame)
{
    // The path is preserved so that the frame can stroke the same outline, and dropped at the end
    // so that the next shape does not include it.
    if (fill) {
        setSource(cr, *fill);
        cr->fill_preserve();
    }
    if (frame) {
        setSource(cr, *frame);
        cr->set_line_width(1);
        cr->stroke_preserve();
    }
    cr->begin_new_path();
}

// What the gutter shows by 1-based line: fills, arrows and marks; later bookmarks win, each table on its own.
struct GutterMarks
{
    std::map<int64_t, Color> fills;
    // These point into the bookmark list given to gutterMarks, so the tables hold only while that
    // list is unchanged; snapshot_vfunc builds them anew for each drawing.
    std::map<int64_t, const Bookmark *> arrows;
    std::map<int64_t, const Bookmark *> marks;
};

GutterMarks gutterMarks(const std::vector<Bookmark> &bookmarks, std::optional<int64_t> caretLine)
{
    GutterMarks result;
    if (caretLine) {
        // Goes in first so that a bookmark's own background on the caret's line replaces it.
        result.fills[*caretLine] = ViewportTextView::caretLineBackgroundFill();
    }
    for (const auto &bookmark : bookmarks) {
        if (bookmark.backgroundFill) {
            result.fills[bookmark.line] = *bookmark.backgroundFill;
        }
        if (bookmark.arrowFill || bookmark.arrowFrame) {
            result.arrows[bookmark.line] = &bookmark;
        }
        if (bookmark.markFill || bookmark.markFrame) {
            result.marks[bookmark.line] = &bookmark;
        }
    }
    return result;
}

// Draws the gutter's rows: a row's fill and arrow, and on the first row of a line its number and mark.
class GutterPainter
{
public:
    GutterPainter(Cairo::RefPtr<Cairo::Context> cr, int width, GutterMarks marks,
                  Glib::RefPtr<Pango::Layout> numberLayout, double baselineShift)
        : m_cr(std::move(cr))
        , m_width(width)
        , m_marks(std::move(marks))
        , m_numberLayout(std::move(numberLayout))
        , m_baselineShift(baselineShift)
    {}

    void drawRow(int64_t line, int top, int rowHeight, bool first)
    {
        // Painted from back to front: fill, arrow, number. The fill stops one pixel short of the
        // right edge to leave the separator visible. The later rows of a wrapped line get the fill
        // and the arrow too, but no number.
        if (const auto fill = m_marks.fills.find(line); fill != m_marks.fills.end()) {
            setSource(m_cr, fill->second);
            m_cr->rectangle(0, top, std::max(0, m_width - 1), rowHeight);
            m_cr->fill();
        }
        const auto arrow = m_marks.arrows.find(line);
        const Bookmark *arrowBookmark = arrow != m_marks.arrows.end() ? arrow->second : nullptr;
        if (arrowBookmark) {
            drawArrow(*arrowBookmark, top, rowHeight);
        }
        if (first) {
            drawNumber(line, top, arrowBookmark);
        }
    }

private:
    void drawArrow(const Bookmark &bookmark, int top, int rowHeight)
    {
        // Length of the arrow's tip: 7 for a row 18 high, but 5 for one 10 high, so that it never
        // exceeds half the row's height.
        const double inset = std::min(7.0, rowHeight / 2.0);
        const double minY = top;
        const double maxY = top + rowHeight;
        m_cr->move_to(0, minY);
        m_cr->line_to(m_width - inset, minY);
        m_cr->line_to(m_width, (minY + maxY) / 2);
        m_cr->line_to(m_width - inset, maxY);
        m_cr->line_to(0, maxY);
        m_cr->close_path();
        paintPath(m_cr, bookmark.arrowFill, bookmark.arrowFrame);
    }

    // The number sits on the text's baseline, right-aligned; a mark goes at its left.
    void drawNumber(int64_t line, int top, const Bookmark *arrowBookmark)
    {
        m_numberLayout->set_text(std::to_string(line));
        int numberWidth = 0;
        int numberHeight = 0;
        m_numberLayout->get_pixel_size(numberWidth, numberHeight);
        const double x = m_width - 8 - numberWidth;
        const double y = top + m_baselineShift;
        Color numberColor = Color::secondaryLabel();
        if (arrowBookmark && arrowBookmark->numberColor) {
            numberColor = *arrowBookmark->numberColor;
        }
        setSource(m_cr, numberColor);
        m_cr->move_to(x, y);
        m_numberLayout->show_in_cairo_context(m_cr);
        if (const auto mark = m_marks.marks.find(line); mark != m_marks.marks.end()) {
            const double x0 = 3;
            const double m = y + numberHeight / 2.0;
            m_cr->move_to(x0, m - 4);
            m_cr->line_to(x0 + 8, m - 4);
            m_cr->line_to(x0 + 12, m);
            m_cr->line_to(x0 + 8, m + 4);
            m_cr->line_to(x0, m + 4);
            m_cr->close_path();
            paintPath(m_cr, mark->second->markFill, mark->second->markFrame);
        }
    }

    Cairo::RefPtr<Cairo::Context> m_cr;
    int m_width;
    GutterMarks m_marks;
    Glib::RefPtr<Pango::Layout> m_numberLayout;
    double m_baselineShift;
};

} // namespace

void TextLineNumberRuler::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot> &snapshot)
{
    // Cleared ahead of the early return, so a gutter without size keeps no rows that a click could
    // hit.
    m_visibleRows.clear();
    const int width = get_width();
    const int height = get_height();
    if (width <= 0 || height <= 0) {
        return;
    }
    auto cr = snapshot->append_cairo(Gdk::Rectangle(0, 0, width, height));
    setSource(cr, blended(Color::textBackground(), 0.025, Color::label()));
    cr->rectangle(0, 0, width, height);
    cr->fill();
    setSource(cr, Color::separator());
    cr->rectangle(width - 1, 0, 1, height);
    cr->fill();

    std::optional<int64_t> caretLine;
    if (m_showsCaretLineHighlight) {
        if (const auto caret = m_textView.singleCaretLocation()) {
            caretLine = m_lines.lineNumber(*caret);
        }
    }
    auto numberLayout = create_pango_layout("");
    numberLayout->set_font_description(m_numberFont);
    const double baselineShift = numberBaselineShift(*numberLayout->get_context());
    GutterPainter painter(cr, width, gutterMarks(m_bookmarks, caretLine), numberLayout, baselineShift);
    forEachVisibleRow([&](int64_t index, int rowY, int rowHeight, bool first) {
        int wx = 0;
        int wy = 0;
        // Row positions come in buffer coordinates, which do not change with scrolling; the gutter
        // draws and tests clicks in window coordinates.
        m_textView.buffer_to_window_coords(Gtk::TextWindowType::LEFT, 0, rowY, wx, wy);
        m_visibleRows.push_back({index, Gdk::Rectangle(0, wy, width, rowHeight)});
        painter.drawRow(index + 1, wy, rowHeight, first);
    });
}

// How far the numbers' baseline lies below the text's, so that each number sits on its line's baseline.
double TextLineNumberRuler::numberBaselineShift(Pango::Context &numberContext) const
{
    auto textContext = m_textView.get_pango_context();
    const auto textMetrics = textContext->get_metrics(textContext->get_font_description());
    const auto numberMetrics = numberContext.get_metrics(m_numberFont);
    // Both ascents are in Pango units, 1024 to a pixel: 12288 for the text and 9216 for the
    // numbers give a shift of 3 pixels down.
    return static_cast<double>(textMetrics.get_ascent() - numberMetrics.get_ascent()) / PANGO_SCALE;
}

void TextLineNumberRuler::forEachVisibleRow(const std::function<void(int64_t, int, int, bool)> &row)
{
    Gdk::Rectangle visible;
    m_textView.get_visible_rect(visible);
    Gtk::TextBuffer::iterator paragraph;
    int top = 0;
    m_textView.get_line_at_y(paragraph, visible.get_y(), top);
    const auto &starts = m_lines.starts();
    while (true) {
        int paragraphY = 0;
        int paragraphHeight = 0;
        m_textView.get_line_yrange(paragraph, paragraphY, paragraphHeight);
        // Only whole paragraphs are left out: one that starts above the view or runs past its
        // bottom still reports each of its rows.
        if (paragraphY > visible.get_y() + visible.get_height()) {
            break;
        }
        // One row per display line of the paragraph; the number sits on the first row of each line.
        auto display = paragraph;
        const int paragraphLine = paragraph.get_line();
        while (true) {
            Gdk::Rectangle location;
            m_textView.get_iter_location(display, location);
            auto next = display;
            // forward_display_line may go on into the next paragraph, which is the outer loop's
            // work; the offset test ends this loop if the iterator did not advance.
            const bool more = m_textView.forward_display_line(next) && next.get_line() == paragraphLine &&
                              next.get_offset() > display.get_offset();
            // The last row takes what is left of the paragraph and the others reach down to the
            // next row's top, so fills leave no gaps. With a paragraph at 100 of height 54 and its
            // last row at 136, that row is 18 high.
            int rowHeight = paragraphY + paragraphHeight - location.get_y();
            if (more) {
                Gdk::Rectangle nextLocation;
                m_textView.get_iter_location(next, nextLocation);
                rowHeight = nextLocation.get_y() - location.get_y();
            }
            // A buffer paragraph may be only a later piece of a long document line. Its first row
            // then maps to an offset inside the line, which differs from the line's start, so the
            // number is not repeated.
            const int64_t offset = m_adapter.offsetOf(display);
            const int64_t index = m_lines.lineIndex(offset);
            row(index, location.get_y(), rowHeight, starts[static_cast<size_t>(index)] == offset);
            if (!more) {
                break;
            }
            display = next;
        }
        const int before = paragraph.get_line();
        paragraph.forward_line();
        // Compares line numbers instead of using forward_line's result, which is also false on
        // reaching an empty last line, and that line needs its number.
        if (paragraph.get_line() == before) {
            break;
        }
    }
}

void TextLineNumberRuler::onPressed(int, double x, double y)
{
    // The ruler is not part of the text: the text view, whose child it is, does not see the press, so the caret and
    // the selection stay where they were.
    m_click->set_state(Gtk::EventSequenceState::CLAIMED);
    // Searches the rows as last drawn. The far edges are excluded, so with rows at 0 and 18, y =
    // 18 belongs to the second alone. Returning right after the callback means m_visibleRows is
    // not read again should the callback change it.
    for (const auto &row : m_visibleRows) {
        if (x >= row.rect.get_x() && x < row.rect.get_x() + row.rect.get_width() && y >= row.rect.get_y() &&
            y < row.rect.get_y() + row.rect.get_height()) {
            if (lineDidClick) {
                lineDidClick(row.line + 1);
            }
            return;
        }
    }
}

} // namespace quorvel
