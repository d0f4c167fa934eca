/*
 * Collects undo actions into groups and replays a whole group as one step. Registrations land in
 * the open group, which moves to the undo stack when the outermost level closes; undo() and redo()
 * both go through replay(), which takes a group from one stack and gathers the registrations made
 * meanwhile into a group for the other. The state, the grouping level and the two group pointers
 * must change together, since they decide where a registration goes. Observers are told
 * synchronously at several of these steps.
 */
#include "Platform/UndoManager.h"

#include <stdexcept>

#include <glib.h>

#include "Platform/Log.h"

namespace quorvel::platform {

UndoManager::UndoManager() = default;

UndoManager::~UndoManager() = default;

void UndoManager::post(Notification notification)
{
    // Copy first: an observer may add or remove observers.
    const auto observers = m_observers;
    for (const auto &[token, observer] : observers) {
        // An observer removed by an earlier one during this round is skipped, and one added during
        // it waits for the next notification.
        if (m_observers.contains(token)) {
            observer(notification);
        }
    }
}

uint64_t UndoManager::addObserver(Observer observer)
{
    const uint64_t token = m_nextObserver++;
    m_observers.emplace(token, std::move(observer));
    return token;
}

void UndoManager::removeObserver(uint64_t token)
{
    m_observers.erase(token);
}

void UndoManager::openGroup()
{
    m_openGroup = std::make_unique<Group>();
    m_groupingLevel = 1;
    post(Notification::DidOpenUndoGroup);
}

void UndoManager::closeGroup()
{
    // The group is taken out and the level reset before observers hear of it, so they already see
    // grouping as closed. Cancelling the pending idle close keeps it from acting on a later group.
    auto group = std::move(m_openGroup);
    m_groupingLevel = 0;
    m_automaticGroupOpen = false;
    cancelAutomaticClose();
    if (!group || group->actions.empty()) {
        return; // an empty group is no undo step
    }
    m_undoStack.push_back(std::move(group));
    post(Notification::DidCloseUndoGroup);
}

void UndoManager::beginUndoGrouping()
{
    if (m_state != State::Idle) {
        // Groups opened by the replayed actions merge into the replay group.
        ++m_groupingLevel;
        return;
    }
    if (m_groupingLevel == 0) {
        openGroup();
        return;
    }
    ++m_groupingLevel;
}

void UndoManager::endUndoGrouping()
{
    // This check also covers replay, where begin and end merely count levels and must still
    // balance.
    if (m_groupingLevel <= 0) {
        throw std::logic_error("endUndoGrouping without an open group");
    }
    if (m_state != State::Idle) {
        --m_groupingLevel;
        return;
    }
    if (m_groupingLevel == 1) {
        closeGroup();
        return;
    }
    --m_groupingLevel;
}

void UndoManager::scheduleAutomaticClose()
{
    if (m_idleSource) {
        return;
    }
    m_idleSource = ScopedSource(g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto *self = static_cast<UndoManager *>(data);
            // GLib destroys the source once the callback returns G_SOURCE_REMOVE, so the holder
            // gives it up first; otherwise closeGroup() would remove the running source through
            // cancelAutomaticClose().
            self->m_idleSource.release();
            // An exception must not unwind through GLib's C frames, so it ends here in the log.
            try {
                self->endAutomaticGrouping();
            } catch (const std::exception &error) {
                Log::error("undoGroupCloseFailed", [&] { return LogFields{{"error", error.what()}}; });
            }
            return G_SOURCE_REMOVE;
        },
        this, nullptr));
}

void UndoManager::cancelAutomaticClose()
{
    m_idleSource.remove();
}

void UndoManager::endAutomaticGrouping()
{
    // An explicit group begun inside the automatic one raises the level to 2, and the idle
    // callback must not close it under its caller.
    if (m_automaticGroupOpen && m_groupingLevel == 1 && m_state == State::Idle) {
        closeGroup();
    }
}

void UndoManager::registerUndo(const void *target, std::function<void()> action)
{
    if (!isUndoRegistrationEnabled() || !action) {
        return;
    }
    // During replay the action goes to the replay group whatever the level, and the redo stack is
    // left alone because the replay still needs it.
    if (m_state != State::Idle) {
        m_replayGroup->actions.push_back({target, std::move(action)});
        return;
    }
    if (m_groupingLevel == 0) {
        if (!m_groupsByEvent) {
            throw std::logic_error("undo registration outside a group while grouping by event is off");
        }
        openGroup();
        m_automaticGroupOpen = true;
        scheduleAutomaticClose();
    }
    // A new change makes the undone ones unreachable.
    m_redoStack.clear();
    m_openGroup->actions.push_back({target, std::move(action)});
}

void UndoManager::setActionName(const std::string &name)
{
    // The name goes to the group being collected, else to the open one, else to the latest
    // finished step, so a step can be named after it has closed.
    if (m_state != State::Idle) {
        m_replayGroup->actionName = name;
    } else if (m_openGroup) {
        m_openGroup->actionName = name;
    } else if (!m_undoStack.empty()) {
        m_undoStack.back()->actionName = name;
    }
}

std::string UndoManager::undoActionName() const
{
    if (m_state == State::Idle && m_openGroup && !m_openGroup->actions.empty()) {
        return m_openGroup->actionName;
    }
    return m_undoStack.empty() ? std::string() : m_undoStack.back()->actionName;
}

std::string UndoManager::redoActionName() const
{
    return m_redoStack.empty() ? std::string() : m_redoStack.back()->actionName;
}

std::string UndoManager::undoMenuItemTitle() const
{
    const auto name = undoActionName();
    return name.empty() ? std::string("Undo") : "Undo " + name;
}

std::string UndoManager::redoMenuItemTitle() const
{
    const auto name = redoActionName();
    return name.empty() ? std::string("Redo") : "Redo " + name;
}

bool UndoManager::canUndo() const
{
    return !m_undoStack.empty() || (m_openGroup && !m_openGroup->actions.empty());
}

bool UndoManager::canRedo() const
{
    return !m_redoStack.empty();
}

void UndoManager::replay(std::vector<std::unique_ptr<Group>> &from, std::vector<std::unique_ptr<Group>> &to,
                         State state)
{
    // Actions run newest first, and their counterparts are collected in that order. If edits A and
    // B are undone as B, A, the counterparts are stored as B, A, and redo runs them as A, B.
    auto group = std::move(from.back());
    from.pop_back();
    post(state == State::Undoing ? Notification::WillUndoChange : Notification::WillRedoChange);
    m_state = state;
    m_replayGroup = std::make_unique<Group>();
    m_replayGroup->actionName = group->actionName;
    const int level = m_groupingLevel;
    try {
        for (auto it = group->actions.rbegin(); it != group->actions.rend(); ++it) {
            it->run();
        }
    } catch (...) {
        // An action that throws ends the replay: the popped group and the counterparts collected
        // so far are dropped, and the state and level are restored so that later calls do not see
        // a replay in progress.
        m_state = State::Idle;
        m_groupingLevel = level;
        m_replayGroup.reset();
        throw;
    }
    m_groupingLevel = level;
    // The counterpart group is stored and the state is idle again before the last notification, so
    // observers read the final stacks. Actions that registered nothing leave no counterpart step.
    auto collected = std::move(m_replayGroup);
    m_state = State::Idle;
    if (!collected->actions.empty()) {
        to.push_back(std::move(collected));
    }
    post(state == State::Undoing ? Notification::DidUndoChange : Notification::DidRedoChange);
}

void UndoManager::undo()
{
    if (m_state != State::Idle) {
        throw std::logic_error("undo while undoing or redoing");
    }
    // Edits of the current turn become a finished step first, so they are what gets undone. A
    // level still above 0 then belongs to an explicit group.
    if (m_automaticGroupOpen && m_groupingLevel == 1) {
        closeGroup();
    }
    if (m_groupingLevel > 0) {
        throw std::logic_error("undo with an open undo group");
    }
    if (m_undoStack.empty()) {
        return;
    }
    replay(m_undoStack, m_redoStack, State::Undoing);
}

void UndoManager::redo()
{
    if (m_state != State::Idle) {
        throw std::logic_error("redo while undoing or redoing");
    }
    // Closing the turn's group may add an undo step, but the redo stack was already cleared if
    // that group received a registration.
    if (m_automaticGroupOpen && m_groupingLevel == 1) {
        closeGroup();
    }
    if (m_groupingLevel > 0) {
        throw std::logic_error("redo with an open undo group");
    }
    if (m_redoStack.empty()) {
        return;
    }
    replay(m_redoStack, m_undoStack, State::Redoing);
}

void UndoManager::disableUndoRegistration()
{
    ++m_disableCount;
}

void UndoManager::enableUndoRegistration()
{
    // Calls nest: two disables need two enables. A surplus enable is ignored, so the count stays
    // at 0 or above.
    if (m_disableCount > 0) {
        --m_disableCount;
    }
}

void UndoManager::removeAllActions()
{
    m_undoStack.clear();
    m_redoStack.clear();
    m_openGroup.reset();
    if (m_state == State::Idle) {
        m_groupingLevel = 0;
        m_automaticGroupOpen = false;
        cancelAutomaticClose();
    } else {
        // Replay is still running and registerUndo() dereferences this pointer, so it gets a fresh
        // group instead of null.
        m_replayGroup = std::make_unique<Group>();
    }
}

void UndoManager::removeAllActions(const void *target)
{
    auto strip = [target](std::vector<std::unique_ptr<Group>> &stack) {
        for (auto &group : stack) {
            std::erase_if(group->actions, [target](const Action &action) { return action.target == target; });
        }
        std::erase_if(stack, [](const std::unique_ptr<Group> &group) { return group->actions.empty(); });
    };
    strip(m_undoStack);
    strip(m_redoStack);
    // The open group stays even when emptied, because the grouping level still refers to it;
    // closeGroup() discards it if nothing more arrives.
    if (m_openGroup) {
        std::erase_if(m_openGroup->actions, [target](const Action &action) { return action.target == target; });
    }
    if (m_replayGroup) {
        std::erase_if(m_replayGroup->actions, [target](const Action &action) { return action.target == target; });
    }
}

} // namespace quorvel::platform
