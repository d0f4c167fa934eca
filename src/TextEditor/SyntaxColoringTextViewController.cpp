#include "TextEditor/SyntaxColoringTextViewController.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <glibmm/main.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/texttagtable.h>

#include "Platform/Log.h"
#include "Platform/LogDuration.h"
#include "Platform/UTF16.h"
#include "TextEditor/TextViewportScrollView.h"
#include "TextEditor/ViewportTextView.h"

namespace quorvel {

namespace {

// A large text is scanned in steps: the first covers far more than a screen and is scanned at once, the rest
// on a worker thread, so a large file shows its first screen coloured at once and the main loop stays free
// while the rest is scanned.
constexpr int64_t firstScanStep = 64 * 1024;

// An edit that removes or inserts more than this (a Replace All over a large text, or its undo) is not patched into
// the scan on the main thread, which would take about a second per 20 MB: the text is scanned again as new text is,
// its start at once and the rest on the worker.
constexpr int64_t largestPatchedEdit = 512 * 1024;

// The lines coloured before a view is first shown: more than the tallest screen holds.
constexpr int leadingLines = 200;

// Before a view is shown, the start of a very long line is painted up to this many characters (more than a large
// screen holds); once shown, only what is on screen is.
constexpr int64_t longLineLeadingLength = 8000;

// Where a range of the text before an edit lies after it; a range that reaches into the replaced text covers
// what replaced it.
TextRange shifted(TextRange range, const TextBufferAdapter::Edit &edit)
{
    const int64_t oldEnd = edit.location + edit.oldLength();
    const int64_t delta = edit.newLength() - edit.oldLength();
    const int64_t start = range.location < edit.location ? range.location
                          : range.location >= oldEnd     ? range.location + delta
                                                         : edit.location;
    const int64_t end = range.end() <= edit.location ? range.end()
                        : range.end() >= oldEnd      ? range.end() + delta
                                                     : edit.location + edit.newLength();
    return {start, std::max<int64_t>(0, end - start)};
}

TextRange hull(const std::optional<TextRange> &a, TextRange b)
{
    if (!a) {
        return b;
    }
    const int64_t start = std::min(a->location, b.location);
    return {start, std::max(a->end(), b.end()) - start};
}

} // namespace

SyntaxColoringTextViewController::SyntaxColoringTextViewController()
{
    char identity[32];
    std::snprintf(identity, sizeof identity, "%p", static_cast<void *>(this));
    m_viewerIdentity = identity;
    // A size change of the text view (a resize, or the layout growing) shows other text.
    m_frameChanged = scrollView().textAdjustment()->signal_changed().connect([this] { requestPainting(); });
    // A view that is not on screen has nothing visible to paint; it paints when it is shown again.
    m_mapped = textView().signal_map().connect([this] { requestPainting(); });
    // The engine's worker may still be copying the text it scans.
    textBuffer().willChangeText = [this] {
        if (m_coloring) {
            m_coloring->waitForSnapshot();
        }
    };
}

SyntaxColoringTextViewController::~SyntaxColoringTextViewController()
{
    // The engine's worker ends before what it calls when done.
    textBuffer().willChangeText = nullptr;
    m_coloring.reset();
    m_paintIdle.disconnect();
    m_scanRestIdle.disconnect();
    m_frameChanged.disconnect();
    m_mapped.disconnect();
}

void SyntaxColoringTextViewController::setSyntaxColoring(const QuorvelEditorFile *editor,
                                                         const std::vector<QuorvelEditorFile> &editors)
{
    std::unique_ptr<BlockSyntaxColoring> engine;
    const NamedSyntax *body = editor ? editor->namedSyntax("Body") : nullptr;
    if (body && !body->assignments.empty()) {
        const std::string identity = m_viewerIdentity;
        engine = std::make_unique<BlockSyntaxColoring>(*editor, editors,
                                                       [identity](std::string_view name, const LogFields &fields) {
                                                           auto withViewer = fields;
                                                           withViewer["viewer"] = identity;
                                                           Log::syntaxEvent(name, withViewer);
                                                       });
    }
    m_coloring = std::move(engine);
    if (m_coloring) {
        // One copy of the text: once scanned, the engine reads the viewer's own.
        m_coloring->shareText(&textBuffer().text());
    }
    setCaretLineHighlighting(m_coloring != nullptr);
    setIndentationRules(body ? body->indentation : std::vector<IndentationRule>{});
    m_lastPaintedRange.reset();
    m_lastPaintedRevision = -1;
    m_cleanRange.reset();
    m_dirtyRange.reset();
    auto buffer = textBuffer().buffer();
    removeColorTags(buffer->begin(), buffer->end());
    giveWholeText();
    requestPainting();
}

void SyntaxColoringTextViewController::giveWholeText(bool scanRestAfterEdits)
{
    if (!m_coloring) {
        return;
    }
    m_coloring->replaceTextInSteps(text(), firstScanStep);
    m_cleanRange.reset();
    paintLeadingText();
    if (m_coloring->isScanComplete()) {
        return;
    }
    if (!scanRestAfterEdits) {
        scanRestInBackground();
    } else if (!m_scanRestIdle.connected()) {
        // A Replace All or its undo makes several large edits in a row: each would wait for the worker it stops.
        m_scanRestIdle = Glib::signal_idle().connect(
            [this] {
                scanRestInBackground();
                return false;
            },
            Glib::PRIORITY_HIGH_IDLE);
    }
}

void SyntaxColoringTextViewController::scanRestInBackground()
{
    m_scanRestIdle.disconnect();
    if (!m_coloring || m_coloring->isScanComplete() || m_coloring->isScanningInBackground()) {
        return;
    }
    if (!m_scanFinished) {
        m_scanFinished = std::make_unique<Glib::Dispatcher>();
        m_scanFinished->connect(sigc::mem_fun(*this, &SyntaxColoringTextViewController::adoptBackgroundScan));
    }
    m_coloring->scanRestInBackground([finished = m_scanFinished.get()] { finished->emit(); });
}

// A view not yet on screen shows the start of its text first: that is coloured at once, so the first frame after
// the window appears is coloured, whatever else the main loop has to do before the first paint of the visible text.
void SyntaxColoringTextViewController::paintLeadingText()
{
    if (textView().get_mapped() || textBuffer().length() == 0) {
        return;
    }
    auto buffer = textBuffer().buffer();
    const auto lastLine = buffer->get_iter_at_line(leadingLines);
    int64_t end = std::min({textBuffer().offsetOf(lastLine), textBuffer().length(), firstScanStep});
    if (textBuffer().hasDisplayBreak(buffer->begin(), lastLine)) {
        end = std::min(end, longLineLeadingLength);
    }
    const TextRange range{0, end};
    size_t runCount = 0;
    std::chrono::steady_clock::duration tagging{};
    paintRange(range, runCount, tagging);
    m_cleanRange = range;
    m_dirtyRange.reset();
    m_notedRevision = m_coloring->revision();
}

void SyntaxColoringTextViewController::adoptBackgroundScan()
{
    if (!m_coloring) {
        return;
    }
    const int64_t revision = m_coloring->revision();
    if (m_coloring->adoptBackgroundScan()) {
        noteEngineChange(revision);
        requestPainting();
    } else if (m_notedRevision != m_coloring->revision()) {
        // A question about the whole text took the worker's scan first: what is shown is repainted.
        requestPainting();
    }
}

void SyntaxColoringTextViewController::completeScan()
{
    if (m_coloring && !m_coloring->isScanComplete()) {
        const int64_t revision = m_coloring->revision();
        m_coloring->completeScan();
        noteEngineChange(revision);
        requestPainting();
    }
}

bool SyntaxColoringTextViewController::hasFontFamily(const std::string &family) const
{
    auto context = const_cast<SyntaxColoringTextViewController *>(this)->textView().get_pango_context();
    for (const auto &candidate : context->list_families()) {
        if (candidate->get_name().casefold().raw() == Glib::ustring(family).casefold().raw()) {
            return true;
        }
    }
    return false;
}

void SyntaxColoringTextViewController::setTextFont(const std::optional<std::string> &family, double size)
{
    // The family comes from a definition file: it is only used once it names an installed family, and it is
    // written as an escaped CSS string so that it cannot change the style sheet.
    char number[32];
    const auto written = std::to_chars(number, number + sizeof number, size);
    std::string css = "textview { font-size: " + std::string(number, written.ptr) + "px;";
    if (family) {
        std::string quoted;
        for (const char c : *family) {
            if (c == '"' || c == '\\') {
                quoted += '\\';
            }
            if (c == '\n' || c == '\r') {
                continue;
            }
            quoted += c;
        }
        css += " font-family: \"" + quoted + "\";";
    }
    css += " }";
    // Without an installed family of its own the text is shown in the system font.
    textView().set_monospace(false);
    if (!m_fontStyle) {
        m_fontStyle = Gtk::CssProvider::create();
        textView().get_style_context()->add_provider(m_fontStyle, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    m_fontStyle->load_from_data(css);
    auto description = textView().get_pango_context()->get_font_description();
    if (family) {
        description.set_family(*family);
    }
    description.set_absolute_size(size * PANGO_SCALE);
    const auto metrics = textView().get_pango_context()->get_metrics(description);
    textView().set_bottom_margin(static_cast<int>(std::ceil(4.0 * metrics.get_height() / PANGO_SCALE)));
}

std::optional<std::vector<BlockSyntaxColoring::ColorRun>>
SyntaxColoringTextViewController::colorSyntax(std::u16string_view text, std::optional<UTF16Range> range,
                                              std::string_view syntax)
{
    if (!m_coloring) {
        return std::nullopt;
    }
    return m_coloring->colorSyntax(text, range, syntax);
}

std::optional<std::string> SyntaxColoringTextViewController::structureSummary(std::u16string_view text,
                                                                              std::string_view syntax)
{
    if (!m_coloring) {
        return std::nullopt;
    }
    return m_coloring->structureSummary(text, syntax);
}

nlohmann::json SyntaxColoringTextViewController::indentationStateValue() const
{
    const auto state = indentationState();
    return {{"mode", state.mode}, {"unit", state.unit}, {"text", utf8(state.text)}, {"indents", state.indents}};
}

std::optional<nlohmann::json> SyntaxColoringTextViewController::indentationReturnEditValue(std::u16string_view text,
                                                                                           UTF16Range selection) const
{
    return indentationReturnEdit(text, selection);
}

void SyntaxColoringTextViewController::viewerReceiveData(const std::string &data)
{
    TextViewController::viewerReceiveData(data);
    requestPainting();
}

bool SyntaxColoringTextViewController::supportsIndentation() const
{
    return m_coloring ? m_coloring->supportsIndentation() : TextViewController::supportsIndentation();
}

std::vector<SyntaxIndentation::Line> SyntaxColoringTextViewController::indentationLines(std::u16string_view text) const
{
    return m_coloring ? m_coloring->indentationLines(text) : TextViewController::indentationLines(text);
}

SyntaxIndentation::Window SyntaxColoringTextViewController::indentationLinesNear(std::u16string_view text,
                                                                                 int64_t through) const
{
    return m_coloring ? m_coloring->indentationLinesNear(text, through)
                      : TextViewController::indentationLinesNear(text, through);
}

void SyntaxColoringTextViewController::scrollDidChange()
{
    TextViewController::scrollDidChange();
    requestPainting();
}

void SyntaxColoringTextViewController::textStorageChanged(const TextBufferAdapter::Edit &edit)
{
    if (!m_coloring) {
        return;
    }
    if (edit.wholeText) {
        giveWholeText();
    } else if (std::max(edit.oldLength(), edit.newLength()) > largestPatchedEdit &&
               textBuffer().length() > firstScanStep) {
        giveWholeText(true);
    } else {
        if (m_cleanRange) {
            m_cleanRange = shifted(*m_cleanRange, edit);
        }
        if (m_dirtyRange) {
            m_dirtyRange = shifted(*m_dirtyRange, edit);
        }
        const int64_t revision = m_coloring->revision();
        m_coloring->patchText(UTF16Range{edit.location, edit.oldLength()}, edit.inserted, edit.removed);
        noteEngineChange(revision);
    }
    requestPainting();
}

// The buffer's text outside `kept` came in without tags: only what stayed is still painted.
void SyntaxColoringTextViewController::textWindowDidMove(TextRange kept)
{
    if (m_cleanRange) {
        const auto still = m_cleanRange->intersection(kept);
        m_cleanRange = still.length > 0 ? std::optional<TextRange>(still) : std::nullopt;
    }
    m_lastPaintedRange.reset();
    requestPainting();
}

void SyntaxColoringTextViewController::noteEngineChange(int64_t revisionBefore)
{
    if (m_coloring->revision() == revisionBefore) {
        return;
    }
    const bool missedChanges = revisionBefore != m_notedRevision;
    m_notedRevision = m_coloring->revision();
    if (missedChanges) {
        m_cleanRange.reset();
    } else if (const auto change = m_coloring->lastChange()) {
        m_dirtyRange = hull(m_dirtyRange, *change);
    } else {
        m_cleanRange.reset();
    }
}

void SyntaxColoringTextViewController::requestPainting()
{
    if (!m_coloring || m_paintIsScheduled) {
        return;
    }
    m_paintIsScheduled = true;
    // Before the next frame is drawn, so typed text never shows uncoloured.
    m_paintIdle = Glib::signal_idle().connect(
        [this] {
            m_paintIsScheduled = false;
            paintVisibleText();
            return false;
        },
        Glib::PRIORITY_HIGH_IDLE);
}

void SyntaxColoringTextViewController::flushPainting()
{
    if (m_paintIsScheduled) {
        m_paintIdle.disconnect();
        m_paintIsScheduled = false;
        paintVisibleText();
    }
}

void SyntaxColoringTextViewController::paintVisibleText()
{
    if (!m_coloring || textBuffer().length() == 0) {
        return;
    }
    auto &view = textView();
    if (!view.get_mapped()) {
        return;
    }
    Gdk::Rectangle visible;
    view.get_visible_rect(visible);
    if (visible.get_height() <= 0) {
        return;
    }
    Gtk::TextBuffer::iterator first;
    Gtk::TextBuffer::iterator last;
    Gtk::TextBuffer::iterator topLine;
    int top = 0;
    view.get_line_at_y(first, visible.get_y() - visible.get_height(), top);
    view.get_line_at_y(last, visible.get_y() + 2 * visible.get_height(), top);
    view.get_line_at_y(topLine, visible.get_y(), top);
    // GTK lays a large text out in the background, and lines it has not reached yet take no height: the line a
    // screen below can be the end of the text, or the one a screen above its start. No more lines are painted than
    // a screen holds above the top line and two below it.
    const double lineHeight = std::max(1.0, view.defaultLineHeight());
    const int screenLines = static_cast<int>(std::ceil(visible.get_height() / lineHeight)) + 1;
    if (first.get_line() < topLine.get_line() - screenLines) {
        first = textBuffer().buffer()->get_iter_at_line(topLine.get_line() - screenLines);
    }
    if (last.get_line() > topLine.get_line() + 2 * screenLines) {
        last = textBuffer().buffer()->get_iter_at_line(topLine.get_line() + 2 * screenLines);
    }
    last.forward_to_line_end();
    int64_t start = textBuffer().offsetOf(first);
    int64_t end = std::min(textBuffer().offsetOf(last), textBuffer().length());
    if (textBuffer().hasDisplayBreak(first, last)) {
        // Part of a very long line: GTK's cost of a tag grows with the tags before it on its line, so three screens
        // of a dense line take long enough to stall typing. Only the pieces of it on screen are painted, whole, so
        // that a piece is always painted from its start; scrolling paints the rest as it comes into view.
        Gtk::TextBuffer::iterator visibleFirst;
        Gtk::TextBuffer::iterator visibleLast;
        view.get_iter_at_location(visibleFirst, visible.get_x(), visible.get_y());
        view.get_iter_at_location(visibleLast, visible.get_x() + visible.get_width(),
                                  visible.get_y() + visible.get_height());
        visibleFirst.set_line_offset(0);
        if (!visibleLast.ends_line()) {
            visibleLast.forward_to_line_end();
        }
        start = std::max(start, textBuffer().offsetOf(visibleFirst));
        end = std::max(start, std::min(end, textBuffer().offsetOf(visibleLast)));
    }
    const TextRange range{start, std::max<int64_t>(0, end - start)};
    if (m_lastPaintedRange == range && m_lastPaintedRevision == m_coloring->revision()) {
        return;
    }
    m_lastPaintedRange = range;
    m_lastPaintedRevision = m_coloring->revision();
    if (m_notedRevision != m_coloring->revision()) {
        // The engine changed without this viewer noting where (a question about the whole text finished a scan in
        // steps, say): nothing painted can be trusted.
        m_notedRevision = m_coloring->revision();
        m_cleanRange.reset();
    }

    // Only what is not painted yet, and what the engine changed since, is painted again: after a keystroke
    // that is the line or so the engine rescanned, not three screens.
    std::vector<TextRange> parts;
    if (!m_cleanRange) {
        parts.push_back(range);
    } else {
        if (range.location < m_cleanRange->location) {
            parts.push_back({range.location, std::min(range.end(), m_cleanRange->location) - range.location});
        }
        if (m_dirtyRange) {
            if (const auto dirty = range.intersection(*m_dirtyRange); dirty.length > 0) {
                parts.push_back(dirty);
            }
        }
        if (range.end() > m_cleanRange->end()) {
            const int64_t from = std::max(range.location, m_cleanRange->end());
            parts.push_back({from, range.end() - from});
        }
    }
    m_cleanRange = range;
    m_dirtyRange.reset();
    if (parts.empty()) {
        return;
    }
    size_t runCount = 0;
    std::chrono::steady_clock::duration tagging{};
    for (const auto &part : parts) {
        paintRange(part, runCount, tagging);
    }
    view.queue_draw();
    Log::syntaxEvent("syntaxAttributesApplied", [&] {
        return LogFields{{"viewer", m_viewerIdentity},
                         {"location", std::to_string(range.location)},
                         {"length", std::to_string(range.length)},
                         {"runs", std::to_string(runCount)},
                         {"milliseconds", Log::milliseconds(std::chrono::duration<double>(tagging).count())}};
    }());
}

void SyntaxColoringTextViewController::paintRange(TextRange range, size_t &runCount,
                                                  std::chrono::steady_clock::duration &tagging)
{
    // Where runs overlap the later one wins; GTK decides between overlapping tags by their priorities instead,
    // so the runs are flattened first.
    const auto runs = BlockSyntaxColoring::flatten(m_coloring->colorRuns(range), 0);
    runCount += runs.size();
    const auto began = std::chrono::steady_clock::now();
    auto buffer = textBuffer().buffer();
    removeColorTags(textBuffer().iterAt(range.location), textBuffer().iterAt(range.end()));
    // From the end back: GTK finds a position by walking its line from the start, over every tag toggle before
    // it, so a line painted front to back costs time growing with the square of its runs.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        const auto &run = *it;
        const auto tag = tagFor(run.color, run.isBackground);
        buffer->apply_tag(tag, textBuffer().iterAt(run.range.location), textBuffer().iterAt(run.range.end()));
    }
    tagging += std::chrono::steady_clock::now() - began;
}

Glib::RefPtr<Gtk::TextTag> SyntaxColoringTextViewController::tagFor(const SRGBColor &color, bool background)
{
    const auto key = std::make_tuple(color.red, color.green, color.blue, color.alpha, background);
    auto &tag = m_tags[key];
    if (!tag) {
        tag = Gtk::TextTag::create();
        const Gdk::RGBA rgba(static_cast<float>(color.red), static_cast<float>(color.green),
                             static_cast<float>(color.blue), static_cast<float>(color.alpha));
        if (background) {
            tag->property_background_rgba() = rgba;
        } else {
            tag->property_foreground_rgba() = rgba;
        }
        textBuffer().buffer()->get_tag_table()->add(tag);
    }
    return tag;
}

void SyntaxColoringTextViewController::removeColorTags(const Gtk::TextBuffer::iterator &start,
                                                       const Gtk::TextBuffer::iterator &end)
{
    auto buffer = textBuffer().buffer();
    for (const auto &[key, tag] : m_tags) {
        buffer->remove_tag(tag, start, end);
    }
}

} // namespace quorvel
