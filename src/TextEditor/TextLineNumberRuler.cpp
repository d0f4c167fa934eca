#include "TextEditor/TextLineNumberRuler.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <glibmm/main.h>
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
    set_overflow(Gtk::Overflow::HIDDEN);
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    click->signal_pressed().connect(sigc::mem_fun(*this, &TextLineNumberRuler::onPressed));
    add_controller(click);

    // The gutter does not follow scrolling or edits by itself.
    if (auto adjustment = textView.get_vadjustment()) {
        m_connections.push_back(adjustment->signal_value_changed().connect([this] { queue_draw(); }));
    }
    m_connections.push_back(adapter.buffer()->signal_changed().connect([this] { queue_draw(); }, true));
    m_connections.push_back(adapter.buffer()->signal_mark_set().connect(
        [this](const Gtk::TextBuffer::iterator &, const Glib::RefPtr<Gtk::TextBuffer::Mark> &mark) {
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

bool TextLineNumberRuler::revealLine(int64_t line)
{
    const auto start = m_lines.lineStart(line);
    if (!start || !m_textView.is_visible() || !m_textView.get_mapped()) {
        return false;
    }
    auto iter = m_adapter.iterAt(*start);
    m_textView.scroll_to(iter);
    return true;
}

void TextLineNumberRuler::finishPendingThicknessUpdate()
{
    if (!m_thicknessUpdateScheduled) {
        return;
    }
    m_thicknessUpdateScheduled = false;
    m_thicknessIdle.disconnect();
    updateRuleThickness();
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
    if (!needsPreviousStarts || needsPreviousStarts()) {
        previous = m_lines.starts();
    }
    if (edit.wholeText) {
        m_lines.rebuild(m_adapter.text());
    } else {
        m_lines.update(m_adapter.text(), edit.location, edit.oldLength(), edit.newLength());
    }
    if (!m_thicknessUpdateScheduled) {
        m_thicknessUpdateScheduled = true;
        // All edits of one main-loop turn cost one width update.
        m_thicknessIdle = Glib::signal_idle().connect([this] {
            finishPendingThicknessUpdate();
            return false;
        });
    }
    if (textDidEdit) {
        textDidEdit(edit, previous);
    }
    queue_draw();
}

bool TextLineNumberRuler::accessibilityPerformPress()
{
    if (!lineDidClick) {
        return false;
    }
    lineDidClick(m_lines.lineNumber(m_adapter.selectedRange().location));
    return true;
}

void TextLineNumberRuler::updateRuleThickness()
{
    const int64_t count = m_lines.count();
    const int digits = std::max<int>(2, static_cast<int>(std::to_string(count).size()));
    auto layout = const_cast<TextLineNumberRuler *>(this)->create_pango_layout(std::string(digits, '8'));
    layout->set_font_description(m_numberFont);
    int width = 0;
    int height = 0;
    layout->get_pixel_size(width, height);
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

void TextLineNumberRuler::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot> &snapshot)
{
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

    // Per pass: fills, arrows and marks by 1-based line; later bookmarks win, each table on its own.
    std::map<int64_t, Color> fills;
    std::map<int64_t, const Bookmark *> arrows;
    std::map<int64_t, const Bookmark *> marks;
    if (m_showsCaretLineHighlight) {
        if (const auto caret = m_textView.singleCaretLocation()) {
            fills[m_lines.lineNumber(*caret)] = ViewportTextView::caretLineBackgroundFill();
        }
    }
    for (const auto &bookmark : m_bookmarks) {
        if (bookmark.backgroundFill) {
            fills[bookmark.line] = *bookmark.backgroundFill;
        }
        if (bookmark.arrowFill || bookmark.arrowFrame) {
            arrows[bookmark.line] = &bookmark;
        }
        if (bookmark.markFill || bookmark.markFrame) {
            marks[bookmark.line] = &bookmark;
        }
    }

    auto textContext = m_textView.get_pango_context();
    const auto textMetrics = textContext->get_metrics(textContext->get_font_description());
    auto numberLayout = create_pango_layout("");
    numberLayout->set_font_description(m_numberFont);
    const auto numberMetrics = numberLayout->get_context()->get_metrics(m_numberFont);
    const double baselineShift =
        static_cast<double>(textMetrics.get_ascent() - numberMetrics.get_ascent()) / PANGO_SCALE;

    Gdk::Rectangle visible;
    m_textView.get_visible_rect(visible);
    Gtk::TextBuffer::iterator paragraph;
    int top = 0;
    m_textView.get_line_at_y(paragraph, visible.get_y(), top);

    const auto drawRow = [&](int64_t index, int rowY, int rowHeight, bool first) {
        int wx = 0;
        int wy = 0;
        m_textView.buffer_to_window_coords(Gtk::TextWindowType::LEFT, 0, rowY, wx, wy);
        const Gdk::Rectangle row(0, wy, width, rowHeight);
        m_visibleRows.push_back({index, row});
        const int64_t line = index + 1;
        if (const auto fill = fills.find(line); fill != fills.end()) {
            setSource(cr, fill->second);
            cr->rectangle(0, wy, std::max(0, width - 1), rowHeight);
            cr->fill();
        }
        const auto arrow = arrows.find(line);
        if (arrow != arrows.end()) {
            const double inset = std::min(7.0, rowHeight / 2.0);
            const double minY = wy;
            const double maxY = wy + rowHeight;
            cr->move_to(0, minY);
            cr->line_to(width - inset, minY);
            cr->line_to(width, (minY + maxY) / 2);
            cr->line_to(width - inset, maxY);
            cr->line_to(0, maxY);
            cr->close_path();
            if (arrow->second->arrowFill) {
                setSource(cr, *arrow->second->arrowFill);
                cr->fill_preserve();
            }
            if (arrow->second->arrowFrame) {
                setSource(cr, *arrow->second->arrowFrame);
                cr->set_line_width(1);
                cr->stroke_preserve();
            }
            cr->begin_new_path();
        }
        if (!first) {
            return;
        }
        numberLayout->set_text(std::to_string(line));
        int numberWidth = 0;
        int numberHeight = 0;
        numberLayout->get_pixel_size(numberWidth, numberHeight);
        const double x = width - 8 - numberWidth;
        const double y = wy + baselineShift;
        Color numberColor = Color::secondaryLabel();
        if (arrow != arrows.end() && arrow->second->numberColor) {
            numberColor = *arrow->second->numberColor;
        }
        setSource(cr, numberColor);
        cr->move_to(x, y);
        numberLayout->show_in_cairo_context(cr);
        if (const auto mark = marks.find(line); mark != marks.end()) {
            const double x0 = 3;
            const double m = y + numberHeight / 2.0;
            cr->move_to(x0, m - 4);
            cr->line_to(x0 + 8, m - 4);
            cr->line_to(x0 + 12, m);
            cr->line_to(x0 + 8, m + 4);
            cr->line_to(x0, m + 4);
            cr->close_path();
            if (mark->second->markFill) {
                setSource(cr, *mark->second->markFill);
                cr->fill_preserve();
            }
            if (mark->second->markFrame) {
                setSource(cr, *mark->second->markFrame);
                cr->set_line_width(1);
                cr->stroke_preserve();
            }
            cr->begin_new_path();
        }
    };

    const auto &starts = m_lines.starts();
    while (true) {
        int paragraphY = 0;
        int paragraphHeight = 0;
        m_textView.get_line_yrange(paragraph, paragraphY, paragraphHeight);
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
            const bool more = m_textView.forward_display_line(next) && next.get_line() == paragraphLine &&
                              next.get_offset() > display.get_offset();
            int rowHeight = paragraphY + paragraphHeight - location.get_y();
            if (more) {
                Gdk::Rectangle nextLocation;
                m_textView.get_iter_location(next, nextLocation);
                rowHeight = nextLocation.get_y() - location.get_y();
            }
            const int64_t offset = m_adapter.offsetOf(display);
            const int64_t index = m_lines.lineIndex(offset);
            drawRow(index, location.get_y(), rowHeight, starts[static_cast<size_t>(index)] == offset);
            if (!more) {
                break;
            }
            display = next;
        }
        const int before = paragraph.get_line();
        paragraph.forward_line();
        if (paragraph.get_line() == before) {
            break;
        }
    }
}

void TextLineNumberRuler::onPressed(int, double x, double y)
{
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
