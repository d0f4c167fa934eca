#pragma once

// The text viewer's state, shared by its role files only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Liveness.h"
#include "Platform/ScopedConnection.h"
#include "Platform/SignalHandler.h"
#include "TextEditor/BookmarkList.h"
#include "TextEditor/TextViewController.h"
#include "Viewers/TextCodecs.h"

namespace quorvel {

struct TextViewController::Internals
{
    TextBufferAdapter adapter;
    std::unique_ptr<ViewportTextView> textView;
    std::unique_ptr<TextViewportScrollView> scrollView;
    std::unique_ptr<TextLineNumberRuler> gutter;
    std::unique_ptr<Gtk::Box> scrollArea; // the scroll view and the whole text's scroll bar beside it
    std::unique_ptr<TextWindowScroller> windowScroller;

    IndentationMode indentationMode = IndentationMode::off;
    std::string indentationUnit = "\t";
    std::u16string indentationUnit16 = u"\t";
    std::vector<IndentationRule> indentationRules;
    BookmarkList bookmarks;
    bool showsLineNumbers = true;
    TextEncoding textEncoding = TextEncoding::utf8;
    std::string textEncodingMarker;
    int64_t encodedLength = 0; // the bytes the text encodes to, without the marker; kept edit by edit
    std::shared_ptr<PendingViewerData> pendingData; // the last edit reported
    // Every edit and reproduction handed out, so each one still held is produced before the text changes hands.
    std::vector<std::weak_ptr<PendingViewerData>> handedOut;
    uint64_t receivedRevision = 0; // the text's revision when the last data was taken
    ScopedConnection reproductionOfferIdle;
    // The text's revision as the last undo or redo left it (of an edit or of new data); none after any other change.
    // Automatic indentation leaves that text as it is.
    std::optional<uint64_t> undoneRevision;
    bool hitGeometryMonitor = false;
    std::optional<std::pair<double, double>> diagnosticMousePoint;

    std::shared_ptr<TypingRecord> typing;
    // The last data could not be read as text: the view shows nothing editable and reports nothing, so no
    // keystroke can replace the file's bytes.
    bool refusedData = false;
    int programmaticEdits = 0; // > 0 while the viewer itself changes the text
    bool reportPending = false;
    std::optional<std::pair<TextRange, bool>> lastReportedSelection;
    std::optional<std::pair<double, double>> pendingScroll;
    ScopedConnection pendingScrollIdle;
    Liveness liveness; // for deferred work holding the viewer weakly
    std::unique_ptr<Commands, CommandsDeleter> commands;
    std::vector<SignalHandler> viewSignals;    // the text view's GTK signals
    std::vector<ScopedConnection> connections; // declared last: dropped first
};

} // namespace quorvel
