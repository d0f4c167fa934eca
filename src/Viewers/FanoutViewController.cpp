/*
 * Shows one document in several child viewers and acts as a single viewer towards its own
 * delegate. Each child talks to an Endpoint, which stores the child's edits and selection here,
 * passes them to the delegate and sends them to the other children. Calls to the viewerReceive
 * methods go the other way, to children that have called viewerBegin. Delivery depths on the
 * endpoint and on the fan-out stop echoes and hold back the ready report until a data pass is
 * over. Scroll and restoration values are kept per child identifier.
 */
#include "Viewers/FanoutViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "Platform/BoundedJSON.h"
#include "Platform/ScopeExit.h"
#include "Platform/Uuid.h"

namespace quorvel {

namespace {

[[noreturn]] void programmerError(const char *message)
{
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

} // namespace

// ---- Endpoint ----

FanoutViewController::Endpoint::Endpoint(FanoutViewController *owner, std::shared_ptr<ViewController> controller,
                                         std::string id)
    : m_owner(owner)
    , m_controller(std::move(controller))
    , m_id(std::move(id))
{}

// A change counts only from an attached child that has begun. Calls made while something is being
// delivered to it are taken as echoes and dropped, unless viewerBegin allowed re-entrant changes.
bool FanoutViewController::Endpoint::acceptsChanges() const
{
    return m_owner && m_hasBegun && (m_deliveryDepth == 0 || m_allowReentrantViewerChanges);
}

platform::UndoManager *FanoutViewController::Endpoint::undoManager() const
{
    if (!m_owner || !m_owner->m_delegate) {
        return nullptr;
    }
    return m_owner->m_delegate->undoManager();
}

void FanoutViewController::Endpoint::viewerBegin(Gtk::Widget *, bool allowReentrantViewerChanges)
{
    if (!m_owner || m_hasBegun) {
        return;
    }
    auto *owner = m_owner;
    m_allowReentrantViewerChanges = allowReentrantViewerChanges;
    m_hasBegun = true;
    {
        // The raised depth keeps reportReady silent while the child is filled, even if it becomes
        // ready inside the delivery; the call after this block makes the report if every viewer is
        // ready.
        const ValueRestorer<int64_t> pass(owner->m_deliveryDepth, owner->m_deliveryDepth + 1);
        bool delivered = true;
        try {
            owner->deliverData(*this, false);
        } catch (const std::exception &) {
            // Recorded on the endpoint; the owner learns of it through readiness.
            delivered = false;
        }
        // The child may be removed while it receives its data, which clears m_owner. The selection
        // has to follow the data because it points into it.
        if (delivered && m_owner == owner) {
            owner->applyPosition(*this);
            if (owner->m_selection) {
                const auto selection = *owner->m_selection;
                owner->deliver(*this, [&](ViewController &child) {
                    child.viewerReceiveSelection(selection.location, selection.length, selection.backwards);
                });
            }
            const bool focused = owner->m_hasFocus && owner->m_rememberedFocusID == m_id;
            owner->deliver(*this, [&](ViewController &child) { child.viewerReceiveFocus(focused); });
        }
    }
    owner->reportReady();
}

void FanoutViewController::Endpoint::viewerSetData(const std::string &data,
                                                   const std::optional<std::string> &undoActionName)
{
    if (!acceptsChanges()) {
        return;
    }
    auto *owner = m_owner;
    // Encodes an outstanding edit first, so that the comparison below is made with real bytes;
    // equal data then causes no report and no delivery.
    owner->producePendingData();
    if (owner->m_data && *owner->m_data == data) {
        return;
    }
    owner->m_data = std::make_shared<const std::string>(data);
    if (owner->m_delegate) {
        owner->m_delegate->viewerSetData(data, undoActionName);
    }
    {
        const ValueRestorer<int64_t> pass(owner->m_deliveryDepth, owner->m_deliveryDepth + 1);
        // A copy of the list is walked because a delivery can add or remove viewers. deliverData
        // reads m_data anew on each turn, so after a re-entrant edit the remaining children get
        // the newest bytes.
        const auto viewers = owner->m_viewers;
        for (const auto &other : viewers) {
            if (other.get() == this || !other->m_hasBegun) {
                continue;
            }
            try {
                owner->deliverData(*other, true);
            } catch (const std::exception &exception) {
                viewerErrorLogger().log(LogType::Error, "fanoutDeliveryFailed id=%{public}s error=%{public}s",
                                        other->m_id, viewerError(exception).description());
            }
        }
    }
    owner->reportReady();
}

// A child's edit stays unencoded until its bytes are asked for: by the owner, or by another begun child, which
// gets the pending edit and makes the bytes when it needs them.
void FanoutViewController::Endpoint::viewerSetPendingData(const std::shared_ptr<PendingViewerData> &data)
{
    if (!acceptsChanges() || !data) {
        return;
    }
    auto *owner = m_owner;
    owner->m_pendingData = data;
    // m_data must stay non-null, since deliverData and reportReady take null to mean that no data
    // has arrived. The document itself is in m_pendingData until producePendingData copies its
    // bytes here.
    owner->m_data = std::make_shared<const std::string>();
    if (owner->m_delegate) {
        owner->m_delegate->viewerSetPendingData(data);
    }
    {
        const ValueRestorer<int64_t> pass(owner->m_deliveryDepth, owner->m_deliveryDepth + 1);
        const auto viewers = owner->m_viewers;
        for (const auto &other : viewers) {
            // deliverTo does not check the owner as deliverData does, so a child removed earlier
            // in this pass has to be skipped here.
            if (other.get() == this || !other->m_hasBegun || other->m_owner != owner) {
                continue;
            }
            try {
                owner->deliverTo(*other, [&](ViewController &child) { child.viewerReceivePendingPeerEdit(data); });
            } catch (const std::exception &exception) {
                viewerErrorLogger().log(LogType::Error, "fanoutDeliveryFailed id=%{public}s error=%{public}s",
                                        other->m_id, viewerError(exception).description());
            }
        }
    }
    owner->reportReady();
}

// A child that can make the bytes it was given: the fan-out keeps that in place of its copy once a comparison
// found that it gives exactly the bytes still held here, and the owner decides the same for its own copy. Nothing
// is delivered: no child's data changed.
void FanoutViewController::Endpoint::viewerCanReproduceData(const std::shared_ptr<PendingViewerData> &data)
{
    if (!acceptsChanges() || !data || !data->isReproducible()) {
        return;
    }
    auto *owner = m_owner;
    const auto held = owner->heldBytes();
    if (!held) {
        return; // an edit not yet encoded: the bytes held here are not what this child was given
    }
    if (!held->empty()) {
        // The check belongs to the fan-out, so it never answers a fan-out that is gone.
        owner->m_reproductionCheck = std::make_unique<ReproductionCheck>(data, held, [owner, data](bool reproduces) {
            // Taken out of the member but kept alive to the end of this callback, which still
            // needs its bytes: other data may have arrived while the comparison ran, and the
            // result then no longer applies.
            const auto check = std::move(owner->m_reproductionCheck);
            if (reproduces && owner->heldBytes() == check->bytes()) {
                owner->m_pendingData = data;
                owner->m_data = std::make_shared<const std::string>();
            }
        });
    }
    if (owner->m_delegate) {
        owner->m_delegate->viewerCanReproduceData(data);
    }
}

void FanoutViewController::Endpoint::viewerSetScroll(double x, double y)
{
    if (!acceptsChanges()) {
        return;
    }
    auto *owner = m_owner;
    // While this child's saved scroll waits for restorePaneScrolls, its own reports are ignored,
    // so that a scroll made in between cannot overwrite the saved position.
    if (owner->m_pendingPaneScrolls.contains(m_id) || !std::isfinite(x) || !std::isfinite(y)) {
        return;
    }
    auto &position = owner->m_positions[m_id];
    if (position.x == x && position.y == y) {
        return;
    }
    position.x = x;
    position.y = y;
    // The delegate is told one scroll position, that of the remembered focus viewer. With A
    // focused, a scroll in B changes only B's entry and the restoration value.
    if (owner->m_rememberedFocusID == m_id && owner->m_delegate) {
        owner->m_delegate->viewerSetScroll(x, y);
    }
    owner->reportRestoration();
}

void FanoutViewController::Endpoint::viewerSetSelection(int64_t location, int64_t length, bool backwards)
{
    if (!acceptsChanges()) {
        return;
    }
    auto *owner = m_owner;
    const Selection selection{location, length, backwards};
    if (owner->m_selection && *owner->m_selection == selection) {
        return;
    }
    // Stored before the deliveries, so that a child repeating it back matches the check above;
    // viewerBegin also gives it to children that begin later.
    owner->m_selection = selection;
    if (owner->m_delegate) {
        owner->m_delegate->viewerSetSelection(location, length, backwards);
    }
    const auto viewers = owner->m_viewers;
    for (const auto &other : viewers) {
        if (other.get() == this || !other->m_hasBegun) {
            continue;
        }
        owner->deliver(*other,
                       [&](ViewController &child) { child.viewerReceiveSelection(location, length, backwards); });
    }
}

void FanoutViewController::Endpoint::viewerSetRestorationValue(const std::string &value)
{
    if (!acceptsChanges()) {
        return;
    }
    auto *owner = m_owner;
    const auto existing = owner->m_positions.find(m_id);
    const std::string current =
        existing == owner->m_positions.end() ? std::string() : existing->second.restorationValue;
    if (value == current) {
        return;
    }
    owner->m_positions[m_id].restorationValue = value;
    owner->reportRestoration();
}

void FanoutViewController::Endpoint::viewerDidBecomeReady(const std::optional<Error> &error)
{
    // acceptsChanges is not asked here, because a child may become ready inside its own delivery.
    // During a data pass the flag is kept and reportReady stays silent until the pass ends.
    if (!m_owner || !m_hasBegun) {
        return;
    }
    m_isReady = true;
    m_error = error;
    m_owner->reportReady();
}

// ---- Fan-out ----

FanoutViewController::FanoutViewController() = default;

FanoutViewController::~FanoutViewController()
{
    // Endpoints may outlive the fan-out (their installer keeps them); they must stop pointing at it.
    for (const auto &endpoint : m_viewers) {
        endpoint->m_owner = nullptr;
    }
}

// Carries everything except data: it drops the child's echoes through the depth, leaves its ready
// state alone and lets exceptions through. Detached endpoints are passed over, which allows
// callers to walk an old copy of the list.
template <typename Operation>
void FanoutViewController::deliver(Endpoint &endpoint, Operation &&operation)
{
    if (endpoint.m_owner != this) {
        return;
    }
    // Keep the child alive even if it is removed during its own delivery.
    const auto child = endpoint.m_controller;
    const ValueRestorer<int64_t> delivery(endpoint.m_deliveryDepth, endpoint.m_deliveryDepth + 1);
    operation(*child);
}

// Turns a pending edit into bytes and ends the pending state. Code that reads the text in m_data
// calls this first, because m_data does not hold the document while m_pendingData is set.
void FanoutViewController::producePendingData()
{
    if (m_pendingData) {
        m_data = std::make_shared<const std::string>(m_pendingData->bytes());
        m_pendingData.reset();
    }
}

// Gives the current bytes without forcing an encoding, so the result is null while a pending edit
// has none yet. For an encoded edit the pointer shares ownership of the pending object and points
// at its bytes, which avoids a copy.
std::shared_ptr<const std::string> FanoutViewController::heldBytes() const
{
    if (!m_pendingData) {
        return m_data;
    }
    if (!m_pendingData->isProduced()) {
        return nullptr;
    }
    return {m_pendingData, &m_pendingData->bytes()};
}

std::optional<std::string> FanoutViewController::data()
{
    producePendingData();
    return m_data ? std::optional<std::string>(*m_data) : std::nullopt;
}

void FanoutViewController::deliverData(Endpoint &endpoint, bool fromPeerEdit)
{
    if (endpoint.m_owner != this || !m_data) {
        return;
    }
    producePendingData();
    // Held, not copied: a delivery may set new data, which replaces the pointer and leaves this text as it is.
    const auto data = m_data;
    deliverTo(endpoint, [&](ViewController &child) {
        if (fromPeerEdit) {
            child.viewerReceivePeerEdit(*data);
        } else {
            child.viewerReceiveSharedData(data);
        }
    });
}

// Carries data: the ready state is cleared before sending, because the child may call
// viewerDidBecomeReady from inside send. A failure counts as ready with an error, so that it
// cannot hold back reportReady for good, and is rethrown as Error for the caller.
template <typename Send>
void FanoutViewController::deliverTo(Endpoint &endpoint, Send &&send)
{
    endpoint.m_isReady = false;
    endpoint.m_error.reset();
    const auto child = endpoint.m_controller;
    try {
        const ValueRestorer<int64_t> delivery(endpoint.m_deliveryDepth, endpoint.m_deliveryDepth + 1);
        send(*child);
    } catch (const std::exception &exception) {
        const Error error = viewerError(exception);
        endpoint.m_error = error;
        endpoint.m_isReady = true;
        throw error;
    }
}

// Calls the delegate only outside a data pass, once data exists and every viewer has begun and is
// ready. If the second and third of three viewers failed, the second's error is reported. With no
// viewers there is nothing to wait for. Later deliveries clear the flags, so it can report again.
void FanoutViewController::reportReady()
{
    if (!m_data || m_deliveryDepth != 0 || !m_delegate) {
        return;
    }
    std::optional<Error> firstError;
    for (const auto &endpoint : m_viewers) {
        if (!endpoint->m_hasBegun || !endpoint->m_isReady) {
            return;
        }
        if (!firstError && endpoint->m_error) {
            firstError = endpoint->m_error;
        }
    }
    m_delegate->viewerDidBecomeReady(firstError);
}

// A child "a" at x 0, y 120 with the value "r" becomes
// {"a":{"restorationValue":"r","x":0.0,"y":120.0}}. One entry that cannot be written gives no
// value at all instead of a partial one.
std::optional<std::string> FanoutViewController::encodePositions(const std::map<std::string, Position> &positions)
{
    nlohmann::json json = nlohmann::json::object();
    for (const auto &[id, position] : positions) {
        // JSON has no form for these numbers; writing them would store a value that can never be read back.
        if (!std::isfinite(position.x) || !std::isfinite(position.y)) {
            return std::nullopt;
        }
        json[id] = {{"x", position.x}, {"y", position.y}, {"restorationValue", position.restorationValue}};
    }
    try {
        return json.dump();
    } catch (const nlohmann::json::exception &) {
        return std::nullopt; // an identifier or value that is not valid UTF-8
    }
}

// Accepts a value completely or not at all: one entry with a missing field, a wrong type or a
// number that is not finite rejects the rest too. Extra fields are ignored, and an empty object
// gives an empty map.
std::optional<std::map<std::string, FanoutViewController::Position>>
FanoutViewController::decodePositions(const std::string &value)
{
    const auto parsed = BoundedJSON::parse(value, positionLimits);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    const auto &json = *parsed;
    std::map<std::string, Position> positions;
    for (const auto &[id, entry] : json.items()) {
        if (!entry.is_object()) {
            return std::nullopt;
        }
        const auto x = entry.find("x");
        const auto y = entry.find("y");
        const auto restoration = entry.find("restorationValue");
        if (x == entry.end() || y == entry.end() || restoration == entry.end() || !x->is_number() || !y->is_number() ||
            !restoration->is_string()) {
            return std::nullopt;
        }
        Position position{x->get<double>(), y->get<double>(), restoration->get<std::string>()};
        if (!std::isfinite(position.x) || !std::isfinite(position.y)) {
            return std::nullopt;
        }
        positions.emplace(id, std::move(position));
    }
    return positions;
}

void FanoutViewController::reportRestoration()
{
    const auto encoded = encodePositions(m_positions);
    if (!encoded || !m_delegate) {
        return;
    }
    m_delegate->viewerSetRestorationValue(*encoded);
}

void FanoutViewController::applyPosition(Endpoint &endpoint)
{
    const auto found = m_positions.find(endpoint.m_id);
    // Copied, because a child handling the delivery may change m_positions. An identifier without
    // an entry gets a default Position, which resets a child that the new restoration value leaves
    // out.
    const Position position = found == m_positions.end() ? Position{} : found->second;
    deliver(endpoint, [&](ViewController &child) {
        child.viewerReceiveRestorationValue(position.restorationValue);
        child.viewerReceiveScroll(position.x, position.y);
    });
}

FanoutViewController::Endpoint *FanoutViewController::endpointWithID(const std::string &id) const
{
    for (const auto &endpoint : m_viewers) {
        if (endpoint->m_id == id) {
            return endpoint.get();
        }
    }
    return nullptr;
}

// Gives back the endpoint that the child uses as its delegate; the child gets no data until it
// calls viewerBegin on it. Positions are looked up by identifier, so a viewer added without one
// gets a random UUID and will not match positions saved earlier.
std::shared_ptr<ViewControllerDelegate> FanoutViewController::addViewer(std::shared_ptr<ViewController> viewer,
                                                                        std::optional<std::string> id)
{
    const std::string identifier = id ? *id : Uuid::random().uppercaseString();
    for (const auto &endpoint : m_viewers) {
        if (endpoint->m_id == identifier || endpoint->m_controller == viewer) {
            programmerError("Viewer and ID must be unique");
        }
    }
    auto endpoint = std::make_shared<Endpoint>(this, std::move(viewer), identifier);
    m_viewers.push_back(endpoint);
    if (!m_rememberedFocusID) {
        setFocusedViewerID(identifier);
    }
    viewerLogger().log(LogType::Debug, "fanoutAdded id=%{public}s count=%ld", identifier,
                       static_cast<int64_t>(m_viewers.size()));
    return endpoint;
}

void FanoutViewController::removeViewer(const ViewController &viewer)
{
    const auto found = std::find_if(m_viewers.begin(), m_viewers.end(),
                                    [&](const auto &endpoint) { return endpoint->m_controller.get() == &viewer; });
    if (found == m_viewers.end()) {
        return;
    }
    // This copy keeps the endpoint and its identifier alive after the erase; clearing m_owner
    // makes later calls from the child do nothing.
    const auto endpoint = *found;
    endpoint->m_owner = nullptr;
    m_viewers.erase(found);
    if (m_rememberedFocusID == endpoint->m_id) {
        setFocusedViewerID(m_viewers.empty() ? std::nullopt : std::optional<std::string>(m_viewers.front()->m_id));
    }
    // The removed viewer may have been the last one that was not ready.
    reportReady();
}

void FanoutViewController::setFocusedViewerID(const std::optional<std::string> &id)
{
    if (id == m_rememberedFocusID) {
        return;
    }
    // Set before the call, since viewerReceiveFocus compares each identifier with it: the former
    // viewer is told false and the new one gets m_hasFocus.
    m_rememberedFocusID = id;
    viewerReceiveFocus(m_hasFocus);
}

// Only records the viewer: unlike setFocusedViewerID, it delivers no focus to the children. An
// unknown viewer changes nothing.
void FanoutViewController::rememberFocusedViewer(const ViewController &viewer)
{
    for (const auto &endpoint : m_viewers) {
        if (endpoint->m_controller.get() == &viewer) {
            m_rememberedFocusID = endpoint->m_id;
            return;
        }
    }
}

// A value that cannot be decoded leaves all positions as they are. With deferPaneScroll the
// scrolls are still sent now, but each identifier is also marked, so that restorePaneScrolls sends
// its scroll again and the child's reports in between are ignored.
void FanoutViewController::receiveRestorationValue(const std::string &value, bool deferPaneScroll)
{
    auto positions = decodePositions(value);
    if (!positions) {
        return;
    }
    m_positions = std::move(*positions);
    m_pendingPaneScrolls.clear();
    if (deferPaneScroll) {
        for (const auto &[id, position] : m_positions) {
            m_pendingPaneScrolls.insert(id);
        }
    }
    const auto viewers = m_viewers;
    for (const auto &endpoint : viewers) {
        if (endpoint->m_hasBegun) {
            applyPosition(*endpoint);
        }
    }
}

void FanoutViewController::restorePaneScrolls(double fallbackX, double fallbackY)
{
    const auto pending = std::move(m_pendingPaneScrolls);
    m_pendingPaneScrolls.clear();
    // With nothing deferred, the fallback position goes to the focused viewer alone.
    if (pending.empty()) {
        viewerReceiveScroll(fallbackX, fallbackY);
        return;
    }
    const auto viewers = m_viewers;
    for (const auto &endpoint : viewers) {
        const auto position = m_positions.find(endpoint->m_id);
        if (!endpoint->m_hasBegun || !pending.contains(endpoint->m_id) || position == m_positions.end()) {
            continue;
        }
        const double x = position->second.x;
        const double y = position->second.y;
        deliver(*endpoint, [&](ViewController &child) { child.viewerReceiveScroll(x, y); });
    }
}

bool FanoutViewController::usesNativeTextUndo() const
{
    for (const auto &endpoint : m_viewers) {
        if (endpoint->m_controller->usesNativeTextUndo()) {
            return true;
        }
    }
    return false;
}

bool FanoutViewController::viewerIsReady(const std::string &id) const
{
    const auto *endpoint = endpointWithID(id);
    // A child whose delivery failed has m_isReady set as well, so the error must be tested too.
    return endpoint && endpoint->m_hasBegun && endpoint->m_isReady && !endpoint->m_error;
}

void FanoutViewController::viewerReceiveData(const std::string &data)
{
    viewerReceiveSharedData(std::make_shared<const std::string>(data));
}

void FanoutViewController::viewerReceiveSharedData(const std::shared_ptr<const std::string> &data)
{
    m_data = data;
    // A pending edit left here would replace the new data at the next producePendingData.
    m_pendingData.reset();
    std::optional<Error> firstFailure;
    {
        const ValueRestorer<int64_t> pass(m_deliveryDepth, m_deliveryDepth + 1);
        const auto viewers = m_viewers;
        for (const auto &endpoint : viewers) {
            if (!endpoint->m_hasBegun) {
                continue;
            }
            try {
                deliverData(*endpoint, false);
            } catch (const Error &error) {
                // The remaining children still get the data; the first failure is kept and thrown
                // at the end, after reportReady has run.
                if (!firstFailure) {
                    firstFailure = error;
                }
            }
        }
    }
    reportReady();
    if (firstFailure) {
        throw *firstFailure;
    }
}

void FanoutViewController::viewerReceiveScroll(double x, double y)
{
    // A position that is not finite could never be written into the restoration value; it is dropped here so it
    // cannot block every later report.
    if (!m_rememberedFocusID || !std::isfinite(x) || !std::isfinite(y)) {
        return;
    }
    const std::string focused = *m_rememberedFocusID;
    // Stored even when the viewer has not begun; viewerBegin applies it then.
    auto &position = m_positions[focused];
    position.x = x;
    position.y = y;
    auto *endpoint = endpointWithID(focused);
    if (endpoint && endpoint->m_hasBegun) {
        deliver(*endpoint, [&](ViewController &child) { child.viewerReceiveScroll(x, y); });
    }
}

void FanoutViewController::viewerReceiveSelection(int64_t location, int64_t length, bool backwards)
{
    m_selection = Selection{location, length, backwards};
    const auto viewers = m_viewers;
    for (const auto &endpoint : viewers) {
        if (endpoint->m_hasBegun) {
            deliver(*endpoint,
                    [&](ViewController &child) { child.viewerReceiveSelection(location, length, backwards); });
        }
    }
}

void FanoutViewController::viewerReceiveFocus(bool hasFocus)
{
    m_hasFocus = hasFocus;
    const auto viewers = m_viewers;
    for (const auto &endpoint : viewers) {
        if (endpoint->m_hasBegun) {
            // At most one child is told true. Losing focus tells every begun child false but keeps
            // the remembered identifier, so focus returns to the same child.
            const bool focused = hasFocus && endpoint->m_id == m_rememberedFocusID;
            deliver(*endpoint, [&](ViewController &child) { child.viewerReceiveFocus(focused); });
        }
    }
}

void FanoutViewController::viewerReceiveRestorationValue(const std::string &value)
{
    receiveRestorationValue(value, false);
}

void FanoutViewController::viewerDataWasSaved()
{
    const auto viewers = m_viewers;
    for (const auto &endpoint : viewers) {
        if (endpoint->m_hasBegun) {
            deliver(*endpoint, [](ViewController &child) { child.viewerDataWasSaved(); });
        }
    }
}

std::shared_ptr<PrintOperation> FanoutViewController::viewerPrintOperation(const PrintSettings &settings)
{
    const auto viewers = m_viewers;
    for (const auto &endpoint : viewers) {
        // The first viewer, in the order they were added, that offers an operation prints for the
        // whole fan-out.
        if (auto operation = endpoint->m_controller->viewerPrintOperation(settings)) {
            return operation;
        }
    }
    return nullptr;
}

void FanoutViewController::viewerDisconnect()
{
    // The delegate and the owners are cleared before any child is disconnected, so that whatever a
    // child reports through its endpoint while shutting down goes nowhere. The moved list keeps
    // the endpoints alive for the second loop.
    m_delegate = nullptr;
    const auto viewers = std::move(m_viewers);
    m_viewers.clear();
    for (const auto &endpoint : viewers) {
        endpoint->m_owner = nullptr;
    }
    for (const auto &endpoint : viewers) {
        endpoint->m_controller->viewerDisconnect();
    }
}

} // namespace quorvel
