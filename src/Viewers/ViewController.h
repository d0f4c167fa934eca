#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Error.h"
#include "Platform/Logger.h"
#include "Platform/ScopedSource.h"

namespace Gtk {
class Widget;
}

namespace quorvel {

namespace platform {
class UndoManager;
}

// The print job a viewer prepares; defined by the printing code.
class PrintOperation;

// Print settings: attribute name to value.
using PrintSettings = std::map<std::string, std::string>;

class ViewControllerDelegate;

// Bytes a viewer reports without producing them yet: its owner takes them as a change at once, and the encoding
// runs only when someone asks for the bytes (a save, an autosave, a peer viewer). Main thread only.
class PendingViewerData
{
public:
    using Clock = std::chrono::steady_clock;
    // One comparison of the bytes a reproduction makes with given bytes, over as many calls as its user likes: each
    // call compares a part and stops once `until` has passed; the answer once it is known. It answers false once the
    // text it compares is no longer the viewer's text as it was when the comparison began.
    using Comparison = std::function<std::optional<bool>(Clock::time_point until)>;
    // Begins a comparison with `bytes`, which outlive it.
    using Comparer = std::function<Comparison(std::string_view bytes)>;

    // `size` is the length the bytes will have, for logs.
    PendingViewerData(std::function<std::string()> produce, int64_t size);
    // Bytes the viewer was given and can make again from its text: `compare` tells whether the production would
    // give exactly the bytes it is shown, and `size` is exact.
    PendingViewerData(std::function<std::string()> produce, int64_t size, Comparer compare);
    PendingViewerData(const PendingViewerData &) = delete;
    PendingViewerData &operator=(const PendingViewerData &) = delete;

    // The bytes, produced on the first call. A failure is thrown and leaves nothing produced, so the next call
    // tries again.
    const std::string &bytes();
    // The bytes without keeping them, for a reader that needs its own copy anyway; only bytes a viewer can make
    // again are left unproduced, any others are produced and kept as bytes() does.
    std::string copyBytes();

    bool isProduced() const { return !m_produce; }

    // Bytes a viewer was given and holds in place of its owner's copy, rather than an edit.
    bool isReproducible() const { return static_cast<bool>(m_compare); }

    // Whether the bytes are exactly `bytes`, compared all at once; false when that cannot be known without
    // producing them. ReproductionCheck answers the same question without a long turn of the main loop.
    bool reproduces(std::string_view bytes) const;

    int64_t size() const { return m_size; }

private:
    friend class ReproductionCheck;

    // A comparison with `bytes`, or none when the answer is false already (another size, or not reproducible).
    Comparison comparison(std::string_view bytes) const;

    std::function<std::string()> m_produce;
    Comparer m_compare;
    std::string m_bytes;
    int64_t m_size;
};

// Whether a reproduction (PendingViewerData::isReproducible) makes exactly `bytes`, found on idle turns of the main
// loop a few milliseconds at a time, so that a large text never holds up a frame or a key. `done` gets the answer
// on a later turn: false as soon as a part differs, or once the viewer's text changes, changes hands or goes away.
// Destroying the check cancels it; `done` may destroy it. Main thread only.
class ReproductionCheck
{
public:
    // How long one turn compares at most (it always compares at least one piece).
    static constexpr std::chrono::microseconds stepBudget{2000};

    ReproductionCheck(std::shared_ptr<PendingViewerData> data, std::shared_ptr<const std::string> bytes,
                      std::function<void(bool)> done, std::chrono::microseconds budget = stepBudget);
    ~ReproductionCheck() = default;
    ReproductionCheck(const ReproductionCheck &) = delete;
    ReproductionCheck &operator=(const ReproductionCheck &) = delete;

    const std::shared_ptr<PendingViewerData> &data() const { return m_data; }

    // The bytes compared, held until the check ends: their address names them while they live.
    const std::shared_ptr<const std::string> &bytes() const { return m_bytes; }

private:
    static int step(void *check);
    void finish(bool reproduces);

    std::shared_ptr<PendingViewerData> m_data;
    std::shared_ptr<const std::string> m_bytes;
    std::function<void(bool)> m_done;
    std::chrono::microseconds m_budget;
    PendingViewerData::Comparison m_comparison;
    bool m_begun = false;
    int m_steps = 0;
    PendingViewerData::Clock::duration m_longestStep{};
    PendingViewerData::Clock::time_point m_start = PendingViewerData::Clock::now();
    ScopedSource m_idle;
};

// The viewer side: what an owner sends to whatever presents its document. Document contents always travel as
// the complete bytes; text positions are UTF-16 offsets; a restoration value is an opaque text owned by the
// viewer ("" means nothing to restore). Main thread only; calls may nest.
//
// A viewer's owner (`delegate`) is a non-owning reference, assigned by whoever installs the viewer.
class ViewController
{
public:
    ViewController() = default;
    virtual ~ViewController() = default;
    ViewController(const ViewController &) = delete;
    ViewController &operator=(const ViewController &) = delete;

    ViewControllerDelegate *delegate() const { return m_delegate; }

    void setDelegate(ViewControllerDelegate *delegate) { m_delegate = delegate; }

    // Throws Error when the viewer cannot present the bytes.
    virtual void viewerReceiveData(const std::string &data) = 0;

    // The same for bytes that are never changed in place (never null): a viewer that keeps them shares them instead
    // of copying.
    virtual void viewerReceiveSharedData(const std::shared_ptr<const std::string> &data) { viewerReceiveData(*data); }

    // The bytes after another viewer of the same document edited them; by default the same as new data.
    virtual void viewerReceivePeerEdit(const std::string &data) { viewerReceiveData(data); }

    // Another viewer's edit whose bytes are made only when they are asked for. A viewer that shows the text
    // later (a preview after its typing delay) keeps the edit until then; by default the bytes are taken at once.
    // Throws like viewerReceiveData, or the encoding's failure.
    virtual void viewerReceivePendingPeerEdit(const std::shared_ptr<PendingViewerData> &data)
    {
        viewerReceivePeerEdit(data->bytes());
    }

    virtual void viewerReceiveScroll(double x, double y)
    {
        (void)x;
        (void)y;
    }

    virtual void viewerReceiveSelection(int64_t location, int64_t length, bool backwards)
    {
        (void)location;
        (void)length;
        (void)backwards;
    }

    virtual void viewerReceiveFocus(bool hasFocus) { (void)hasFocus; }

    virtual void viewerReceiveRestorationValue(const std::string &value) { (void)value; }

    // The owner wrote its bytes into its file and holds no change the file lacks. A viewer that can make those bytes
    // again from its text may offer to hold them (ViewControllerDelegate::viewerCanReproduceData); by default it
    // does nothing.
    virtual void viewerDataWasSaved() {}

    // The viewer's own print job, or null when the document should print its text itself. May throw Error.
    virtual std::shared_ptr<PrintOperation> viewerPrintOperation(const PrintSettings &settings)
    {
        (void)settings;
        return nullptr;
    }

    virtual void viewerDisconnect() {}

    // True for a viewer that keeps its own undo steps on the document's undo manager (the native text viewer),
    // and for a composite holding one.
    virtual bool usesNativeTextUndo() const { return false; }

protected:
    ViewControllerDelegate *m_delegate = nullptr;
};

// The owner side: what a viewer reports back to the object that installed it. None of these throws.
class ViewControllerDelegate
{
public:
    ViewControllerDelegate() = default;
    virtual ~ViewControllerDelegate() = default;
    ViewControllerDelegate(const ViewControllerDelegate &) = delete;
    ViewControllerDelegate &operator=(const ViewControllerDelegate &) = delete;

    virtual platform::UndoManager *undoManager() const = 0;
    // Installs the viewer's view (which may be null where no display exists) and delivers the first data.
    virtual void viewerBegin(Gtk::Widget *view, bool allowReentrantViewerChanges) = 0;

    // Not overridable: the same as viewerBegin(view, false).
    void viewerBegin(Gtk::Widget *view) { viewerBegin(view, false); }

    virtual void viewerSetData(const std::string &data, const std::optional<std::string> &undoActionName) = 0;

    // An edit whose bytes are produced when first asked for; never undoable on the document's own undo. By
    // default the bytes are produced at once and go through viewerSetData.
    virtual void viewerSetPendingData(const std::shared_ptr<PendingViewerData> &data)
    {
        viewerSetData(data->bytes(), std::nullopt);
    }

    // Not an edit: the viewer can make the bytes it was last given, or last saved, from its own text through `data`
    // (reproducible). An owner holding those bytes may keep `data` in their place once a ReproductionCheck found
    // that it makes exactly them; the viewer makes them before its text changes hands or goes away. By default the
    // owner keeps its bytes.
    virtual void viewerCanReproduceData(const std::shared_ptr<PendingViewerData> &data) { (void)data; }

    // By default the previous restoration value is dropped: the data goes through the two-argument form, then
    // the new restoration value through viewerSetRestorationValue.
    virtual void viewerSetData(const std::string &data, const std::string &undoActionName,
                               const std::string &previousRestorationValue, const std::string &restorationValue)
    {
        (void)previousRestorationValue;
        viewerSetData(data, std::optional<std::string>(undoActionName));
        viewerSetRestorationValue(restorationValue);
    }

    virtual void viewerSetScroll(double x, double y) = 0;
    virtual void viewerSetSelection(int64_t location, int64_t length, bool backwards) = 0;
    virtual void viewerSetRestorationValue(const std::string &value) = 0;
    virtual void viewerDidBecomeReady(const std::optional<Error> &error) = 0;
};

// The loggers of the viewer framework (category "Viewers"), made once on first use.
const Logger &viewerLogger();
const Logger &viewerErrorLogger();

// Turns whatever a viewer threw into the Error that travels in readiness reports.
Error viewerError(const std::exception &exception);

} // namespace quorvel
