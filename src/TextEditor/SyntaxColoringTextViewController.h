#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <glibmm/dispatcher.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/texttag.h>

#include "Configuration/EditorPageSyntaxSource.h"
#include "Configuration/TextViewerConfiguration.h"
#include "Syntax/BlockSyntaxColoring.h"
#include "TextEditor/TextViewController.h"

namespace quorvel {

// The text viewer of every text document window: the base viewer plus an optional colouring engine bound to the
// document's definition file. Every character edit is patched into the engine, and the engine's colour runs are
// painted as text tags over the visible text (plus one visible height above and below), at most once per turn
// of the main loop. Colours never enter the document or its undo. Main thread only.
class SyntaxColoringTextViewController
    : public TextViewController
    , public TextViewerConfigurable
    , public EditorPageSyntaxSource
{
public:
    SyntaxColoringTextViewController();
    ~SyntaxColoringTextViewController() override;

    // Installs an engine when `editor` has a "Body" syntax with colour assignments, else drops it; takes the
    // "Body" syntax's indentation rules either way.
    void setSyntaxColoring(const QuorvelEditorFile *editor, const std::vector<QuorvelEditorFile> &editors) override;
    bool hasFontFamily(const std::string &family) const override;
    void setTextFont(const std::optional<std::string> &family, double size) override;

    IndentationConfigurable &indentationTarget() override { return *this; }

    BlockSyntaxColoring *coloring() const { return m_coloring.get(); }

    // ---- What the document's editor page asks of it ----
    std::optional<std::vector<BlockSyntaxColoring::ColorRun>>
    colorSyntax(std::u16string_view text, std::optional<UTF16Range> range, std::string_view syntax) override;
    std::optional<std::string> structureSummary(std::u16string_view text, std::string_view syntax) override;
    nlohmann::json indentationStateValue() const override;
    std::optional<nlohmann::json> indentationReturnEditValue(std::u16string_view text,
                                                             UTF16Range selection) const override;

    void viewerReceiveData(const std::string &data) override;
    bool supportsIndentation() const override;
    std::vector<SyntaxIndentation::Line> indentationLines(std::u16string_view text) const override;
    SyntaxIndentation::Window indentationLinesNear(std::u16string_view text, int64_t through) const override;

    // Paints now if a paint is queued (tests and benchmarks).
    void flushPainting();
    // Scans the rest of a large text now, or waits for the worker scanning it (tests and benchmarks).
    void completeScan();

    const std::optional<TextRange> &lastPaintedRange() const { return m_lastPaintedRange; }

protected:
    void scrollDidChange() override;
    void textStorageChanged(const TextBufferAdapter::Edit &edit) override;
    void textWindowDidMove(TextRange kept) override;

private:
    // Scans the text anew: its start at once, the rest on the worker, started now or, after a large edit, once the
    // turn's edits are done.
    void giveWholeText(bool scanRestAfterEdits = false);
    void scanRestInBackground();
    void paintLeadingText();
    void noteEngineChange(int64_t revisionBefore);
    void paintRange(TextRange range, size_t &runCount, std::chrono::steady_clock::duration &tagging);
    // Puts the worker's finished scan of a large text in place (main thread, woken by `m_scanFinished`).
    void adoptBackgroundScan();
    void requestPainting();
    void paintVisibleText();
    Glib::RefPtr<Gtk::TextTag> tagFor(const SRGBColor &color, bool background);
    void removeColorTags(const Gtk::TextBuffer::iterator &start, const Gtk::TextBuffer::iterator &end);

    std::unique_ptr<BlockSyntaxColoring> m_coloring;
    bool m_paintIsScheduled = false;
    std::optional<TextRange> m_lastPaintedRange;
    int64_t m_lastPaintedRevision = -1;
    // What the tags show: `m_cleanRange` was painted with the engine's colours, except inside `m_dirtyRange`,
    // where the engine has changed since. Both follow the edits. No clean range: nothing can be trusted.
    std::optional<TextRange> m_cleanRange;
    std::optional<TextRange> m_dirtyRange;
    // The engine revision up to which every change was noted in `m_dirtyRange`.
    int64_t m_notedRevision = -1;
    std::string m_viewerIdentity;
    // A small fixed set of tags, one per colour and channel: removal per tag over a range stays cheap.
    std::map<std::tuple<double, double, double, double, bool>, Glib::RefPtr<Gtk::TextTag>> m_tags;
    Glib::RefPtr<Gtk::CssProvider> m_fontStyle;
    sigc::connection m_paintIdle;
    sigc::connection m_scanRestIdle;
    // Wakes the main loop when the engine's worker has scanned a large text; made for the first one.
    std::unique_ptr<Glib::Dispatcher> m_scanFinished;
    sigc::connection m_mapped;
    sigc::connection m_frameChanged;
};

} // namespace quorvel
