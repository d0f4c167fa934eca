#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/BoundedJSON.h"
#include "Viewers/SplitViewLayout.h"
#include "Viewers/ViewController.h"

namespace quorvel {

// Feeds one document to several child viewers. Towards its owner it is one viewer; towards each child it is an
// endpoint that acts as that child's delegate. It keeps one copy of the data, one selection and one focus for all
// children and a scroll position and restoration value per child, passes edits between children as peer edits,
// drops a child's echo of a delivery to it (unless the child began with re-entrant changes allowed), reports
// readiness once every child is ready (with the first child error) and folds the per-child positions into one
// restoration value: a JSON object keyed by child identifier.
class FanoutViewController final : public ViewController
{
public:
    struct Position
    {
        double x = 0;
        double y = 0;
        std::string restorationValue;

        bool operator==(const Position &) const = default;
    };

    struct Selection
    {
        int64_t location = 0;
        int64_t length = 0;
        bool backwards = false;

        bool operator==(const Selection &) const = default;
    };

    class Endpoint;

    FanoutViewController();
    ~FanoutViewController() override;

    // Registers a child under `id` (a new UUID when absent) and returns its endpoint, which the caller keeps and
    // makes the child's delegate. The first child becomes the focused one. Registering the same child object or
    // identifier twice stops the program.
    std::shared_ptr<ViewControllerDelegate> addViewer(std::shared_ptr<ViewController> viewer,
                                                      std::optional<std::string> id = std::nullopt);
    // Detaches a child (its later reports are ignored) without disconnecting it.
    void removeViewer(const ViewController &viewer);

    const std::optional<std::string> &focusedViewerID() const { return m_rememberedFocusID; }

    // A different value sends focus to every begun child again.
    void setFocusedViewerID(const std::optional<std::string> &id);
    // Records which child has the focus without sending focus to anyone.
    void rememberFocusedViewer(const ViewController &viewer);

    void receiveRestorationValue(const std::string &value, bool deferPaneScroll);
    void restorePaneScrolls(double fallbackX, double fallbackY);
    // True when some child keeps its own undo on the document's undo manager (a native text viewer).
    bool usesNativeTextUndo() const override;
    bool viewerIsReady(const std::string &id) const;

    // ---- ViewController ----
    void viewerReceiveData(const std::string &data) override;
    void viewerReceiveSharedData(const std::shared_ptr<const std::string> &data) override;
    void viewerReceiveScroll(double x, double y) override;
    void viewerReceiveSelection(int64_t location, int64_t length, bool backwards) override;
    void viewerReceiveFocus(bool hasFocus) override;
    void viewerReceiveRestorationValue(const std::string &value) override;
    void viewerDataWasSaved() override;
    std::shared_ptr<PrintOperation> viewerPrintOperation(const PrintSettings &settings) override;
    void viewerDisconnect() override;

    // ---- Inspection ----
    // The bytes last received or reported (a copy); a pending edit is encoded here.
    std::optional<std::string> data();

    // The length of the bytes held for the viewers (an edit not yet encoded is not counted).
    size_t dataLength() const { return m_data ? m_data->size() : 0; }

    const std::optional<Selection> &selection() const { return m_selection; }

    bool hasFocus() const { return m_hasFocus; }

    const std::map<std::string, Position> &positions() const { return m_positions; }

    size_t viewerCount() const { return m_viewers.size(); }

    // The restoration value's JSON form: encoding gives absent when a position is not finite; decoding gives
    // absent for anything but an object of complete, well-typed, finite entries within `positionLimits`.
    static std::optional<std::string> encodePositions(const std::map<std::string, Position> &positions);
    static std::optional<std::map<std::string, Position>> decodePositions(const std::string &value);
    static constexpr BoundedJSON::Limits positionLimits = SplitViewRestoration::limits;

private:
    friend class Endpoint;

    template <typename Operation>
    void deliver(Endpoint &endpoint, Operation &&operation);
    void deliverData(Endpoint &endpoint, bool fromPeerEdit);
    // Hands one child something through send; a failure marks the child ready with its error and is rethrown.
    template <typename Send>
    void deliverTo(Endpoint &endpoint, Send &&send);
    // Encodes a pending edit into m_data.
    void producePendingData();
    // The bytes held here, shared with a comparison of them; none while an edit is not yet encoded.
    std::shared_ptr<const std::string> heldBytes() const;
    void reportReady();
    void reportRestoration();
    void applyPosition(Endpoint &endpoint);
    Endpoint *endpointWithID(const std::string &id) const;

    std::optional<std::string> m_rememberedFocusID;
    std::vector<std::shared_ptr<Endpoint>> m_viewers;
    std::shared_ptr<const std::string> m_data; // shared with the deliveries under way
    // A child's edit not yet encoded (reported while no other child needed its bytes); supersedes m_data.
    std::shared_ptr<PendingViewerData> m_pendingData;
    // A child's offer to hold the bytes, compared with them before it replaces them.
    std::unique_ptr<ReproductionCheck> m_reproductionCheck;
    std::optional<Selection> m_selection;
    bool m_hasFocus = false;
    int64_t m_deliveryDepth = 0;
    std::map<std::string, Position> m_positions;
    std::set<std::string> m_pendingPaneScrolls;
};

// The owner side of one child of a fan-out.
class FanoutViewController::Endpoint final : public ViewControllerDelegate
{
public:
    Endpoint(FanoutViewController *owner, std::shared_ptr<ViewController> controller, std::string id);

    using ViewControllerDelegate::viewerBegin;
    using ViewControllerDelegate::viewerSetData;

    platform::UndoManager *undoManager() const override;
    void viewerBegin(Gtk::Widget *view, bool allowReentrantViewerChanges) override;
    void viewerSetData(const std::string &data, const std::optional<std::string> &undoActionName) override;
    void viewerSetPendingData(const std::shared_ptr<PendingViewerData> &data) override;
    void viewerCanReproduceData(const std::shared_ptr<PendingViewerData> &data) override;
    void viewerSetScroll(double x, double y) override;
    void viewerSetSelection(int64_t location, int64_t length, bool backwards) override;
    void viewerSetRestorationValue(const std::string &value) override;
    void viewerDidBecomeReady(const std::optional<Error> &error) override;

    const std::string &id() const { return m_id; }

    const std::shared_ptr<ViewController> &controller() const { return m_controller; }

    bool isReady() const { return m_isReady; }

    const std::optional<Error> &error() const { return m_error; }

private:
    friend class FanoutViewController;

    // Reports are taken only from a begun, attached child that is not itself receiving a delivery (unless it
    // allows re-entrant changes): this drops a child's echo of what the fan-out just sent it.
    bool acceptsChanges() const;

    FanoutViewController *m_owner;
    std::shared_ptr<ViewController> m_controller;
    std::string m_id;
    bool m_hasBegun = false;
    bool m_isReady = false;
    std::optional<Error> m_error;
    int64_t m_deliveryDepth = 0;
    bool m_allowReentrantViewerChanges = false;
};

} // namespace quorvel
