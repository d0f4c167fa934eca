/*
 * Stands in for the viewers below a controller and the owner above it, so a test can see what
 * passes between them. The fakes write calls as short strings into a list, which keeps their order
 * and lets a test compare whole exchanges. Hooks and errors set by the test make a viewer react or
 * fail from inside a delivery. Callbacks handed to the web preview fake are stored, and the test
 * decides when to run them.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>

#include "Support/MainLoop.h"
#include "Viewers/ViewController.h"
#include "Viewers/WebPreview.h"

namespace quorvel::test {

// A child viewer that writes every call it receives into `calls` and can react from inside a delivery.
class RecordingViewer : public ViewController
{
public:
    std::vector<std::string> calls;
    std::function<void()> onData;  // runs inside viewerReceiveData / peer edits
    std::function<void()> onFocus; // runs inside viewerReceiveFocus
    // Stays set after it is thrown, so later data and peer edits fail too until the test resets
    // it.
    std::optional<Error> failData;
    bool textUndo = false;
    std::shared_ptr<PrintOperation> printOperation;

    void viewerReceiveData(const std::string &data) override
    {
        // The call is recorded first, so whatever onData causes comes after it in the list. The
        // hook still runs when failData then makes the delivery fail.
        calls.push_back("data:" + data);
        if (onData) {
            onData();
        }
        if (failData) {
            throw *failData;
        }
    }

    void viewerReceivePeerEdit(const std::string &data) override
    {
        calls.push_back("peer:" + data);
        if (onData) {
            onData();
        }
        if (failData) {
            throw *failData;
        }
    }

    void viewerReceiveScroll(double x, double y) override
    {
        // Coordinates are cut to whole numbers toward zero, so 12.9 is recorded as 12.
        calls.push_back("scroll:" + std::to_string(int(x)) + "," + std::to_string(int(y)));
    }

    void viewerReceiveSelection(int64_t location, int64_t length, bool backwards) override
    {
        calls.push_back("selection:" + std::to_string(location) + "," + std::to_string(length) +
                        (backwards ? ",back" : ""));
    }

    void viewerReceiveFocus(bool hasFocus) override
    {
        calls.push_back(std::string("focus:") + (hasFocus ? "true" : "false"));
        if (onFocus) {
            onFocus();
        }
    }

    void viewerReceiveRestorationValue(const std::string &value) override { calls.push_back("restore:" + value); }

    // Not recorded; it returns what the test set, null by default, whatever the settings.
    std::shared_ptr<PrintOperation> viewerPrintOperation(const PrintSettings &) override { return printOperation; }

    void viewerDataWasSaved() override { calls.push_back("saved"); }

    void viewerDisconnect() override { calls.push_back("disconnect"); }

    bool usesNativeTextUndo() const override { return textUndo; }

    void clear() { calls.clear(); }
};

// Bytes made again from `text` (as it is when they are made and compared): the comparison goes one byte a call, so
// that its answer takes as many turns of the main loop as the bytes are long.
inline std::shared_ptr<PendingViewerData> reproductionOf(const std::string &text, int *made = nullptr)
{
    // The lambdas hold text by reference, so the caller's string must outlive their use. Editing
    // the string later changes the bytes that are made and compared, but not the size passed here.
    return std::make_shared<PendingViewerData>(
        [&text, made] {
            if (made) {
                ++*made;
            }
            return text;
        },
        static_cast<int64_t>(text.size()),
        [&text](std::string_view bytes) -> PendingViewerData::Comparison {
            // The closure carries its own position from call to call and ignores the deadline.
            // bytes is a view, so the data behind it must live until the answer.
            return [&text, bytes, at = size_t(0)](PendingViewerData::Clock::time_point) mutable -> std::optional<bool> {
                // All bytes matched, so the two are equal only if text ends here too. With text
                // "ab" and bytes "ab", two calls give nullopt and the third gives true; with text
                // "abc" the third gives false.
                if (at == bytes.size()) {
                    return text.size() == bytes.size();
                }
                // The length test comes first because text may be the shorter one, and it must not
                // be indexed past its end.
                if (at >= text.size() || text[at] != bytes[at]) {
                    return false;
                }
                ++at;
                return std::nullopt;
            };
        });
}

// An owner that writes every report it receives into `calls`.
class RecordingDelegate : public ViewControllerDelegate
{
public:
    using ViewControllerDelegate::viewerBegin;
    using ViewControllerDelegate::viewerSetData;

    std::vector<std::string> calls;
    platform::UndoManager *undo = nullptr;

    platform::UndoManager *undoManager() const override { return undo; }

    // This override would hide the base class's other overloads from callers of this type; the
    // using declarations bring them back. The widget isn't recorded.
    void viewerBegin(Gtk::Widget *, bool allow) override
    {
        calls.push_back(std::string("begin:") + (allow ? "true" : "false"));
    }

    void viewerSetData(const std::string &data, const std::optional<std::string> &name) override
    {
        // A missing name adds nothing, while an empty one still adds a colon.
        calls.push_back("setData:" + data + (name ? ":" + *name : ""));
    }

    // Keeps a pending edit unencoded, as the document does.
    void viewerSetPendingData(const std::shared_ptr<PendingViewerData> &data) override
    {
        // Records the size and keeps the latest object, so a test can decide when to ask for its
        // bytes.
        calls.push_back("pending:" + std::to_string(data->size()));
        pending = data;
    }

    std::shared_ptr<PendingViewerData> pending;

    void viewerCanReproduceData(const std::shared_ptr<PendingViewerData> &data) override
    {
        calls.push_back("reproducible:" + std::to_string(data->size()));
        // Kept apart from pending, so an offer to reproduce data doesn't replace a pending edit.
        reproduction = data;
    }

    std::shared_ptr<PendingViewerData> reproduction;

    void viewerSetScroll(double x, double y) override
    {
        calls.push_back("setScroll:" + std::to_string(int(x)) + "," + std::to_string(int(y)));
    }

    void viewerSetSelection(int64_t location, int64_t length, bool) override
    {
        calls.push_back("setSelection:" + std::to_string(location) + "," + std::to_string(length));
    }

    void viewerSetRestorationValue(const std::string &value) override { calls.push_back("setRestoration:" + value); }

    void viewerDidBecomeReady(const std::optional<Error> &error) override
    {
        calls.push_back("ready" + (error ? ":" + error->description() : std::string()));
    }

    void clear() { calls.clear(); }
};

// A web viewer that records what its owners ask of it; its page answers a responsiveness probe only when the test
// answers for it.
class FakeWebPreview final
    : public RecordingViewer
    , public WebPreview
{
public:
    bool bridge = false;
    std::vector<std::function<void(bool)>> probes;
    int reloads = 0;
    int restorationFinishes = 0;
    std::vector<std::optional<std::filesystem::path>> documentURLs;
    std::function<void()> waitingForPermission;
    // Makes the replacement (a new fake by default); `replacementError` makes it fail instead.
    std::function<std::shared_ptr<ViewController>()> replacement;
    std::optional<Error> replacementError;

    Gtk::Widget *webView() const override { return nullptr; }

    bool bridgeEnabled() const override { return bridge; }

    bool hasVideoContainer() const override { return false; }

    bool allowsWebDebugging() const override { return false; }

    std::string reloadMenuTitle() const override { return "Reload Page"; }

    std::string inspectorMenuTitle() const override { return "Show Inspector"; }

    std::string scriptStatusTitle() const override { return "Page: Completed"; }

    bool canPerformDebuggerCommand(DebuggerCommand) const override { return false; }

    void performDebuggerCommand(DebuggerCommand) override {}

    bool debuggerIsPaused() const override { return false; }

    bool debuggerBreakpointsEnabled() const override { return false; }

    void toggleInspector() override {}

    // What the split installed to make room before the inspector shows.
    std::function<void()> willShowInspector;

    // toggleInspector does nothing in this fake, so a test has to call willShowInspector itself.
    void setWillShowInspector(std::function<void()> callback) override { willShowInspector = std::move(callback); }

    const Gtk::Window *inspectorWindow() const override { return nullptr; }

    bool handlesMediaClipboard() const override { return false; }

    bool canPerformMediaClipboard(MediaClipboardAction) const override { return false; }

    void performMediaClipboard(MediaClipboardAction) override {}

    bool canCopySoundtrack() const override { return false; }

    void copySoundtrack() override {}

    void sendIndentationState(const std::optional<std::string> &, bool, const std::optional<std::string> &) override {}

    void reloadPreview() override { ++reloads; }

    void checkResponsiveness(std::function<void(bool)> completion) override { probes.push_back(std::move(completion)); }

    std::shared_ptr<ViewController> makeReplacement() override
    {
        // The error is tested first, so it wins even when replacement is set.
        if (replacementError) {
            throw *replacementError;
        }
        return replacement ? replacement() : std::make_shared<FakeWebPreview>();
    }

    void finishInitialRestoration() override { ++restorationFinishes; }

    void updatePreviewDocumentURL(const std::optional<std::filesystem::path> &url) override
    {
        documentURLs.push_back(url);
    }

    void reloadOnTypingSettingDidChange() override { calls.push_back("typingSettingChanged"); }

    void setPreviewIsWaitingForPermission(std::function<void()> callback) override
    {
        waitingForPermission = std::move(callback);
    }

    void restoreImagePermissions(const std::optional<ImagePermissions> &record) override
    {
        // An absent record is kept as an entry too, so a test can tell a call with nothing from no
        // call.
        restoredImagePermissions.push_back(record);
    }

    void setImagePermissionsDidChange(std::function<void(const std::optional<ImagePermissions> &)> callback) override
    {
        imagePermissionsDidChange = std::move(callback);
    }

    std::vector<std::optional<ImagePermissions>> restoredImagePermissions;
    std::function<void(const std::optional<ImagePermissions> &)> imagePermissionsDidChange;

    // Answers the oldest probe still waiting.
    void answerProbe(bool responsive)
    {
        // Taken off the list before it runs, since the completion may ask for another probe and
        // push_back could move the vector's elements. The list must not be empty.
        auto probe = std::move(probes.front());
        probes.erase(probes.begin());
        probe(responsive);
    }
};

} // namespace quorvel::test
