#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/ScopedSource.h"

namespace quorvel::platform {

// Records undoable actions in groups and replays them. Registrations made while undoing become redo actions;
// registrations made while redoing become undo actions again; a registration made otherwise clears the redo
// list. With `groupsByEvent` on (the default), the first registration of a main-loop turn opens a group that an
// idle callback on the default main context closes at the end of the turn, so one turn is one undo step.
// Main thread only.
class UndoManager
{
public:
    enum class Notification : uint8_t
    {
        DidOpenUndoGroup,
        DidCloseUndoGroup, // a top-level group with at least one action was added to the undo list
        WillUndoChange,
        DidUndoChange,
        WillRedoChange,
        DidRedoChange,
    };

    using Observer = std::function<void(Notification)>;

    UndoManager();
    ~UndoManager();
    UndoManager(const UndoManager &) = delete;
    UndoManager &operator=(const UndoManager &) = delete;

    // `target` only identifies the registering object for removeAllActions(target); it is never dereferenced.
    void registerUndo(const void *target, std::function<void()> action);

    void setActionName(const std::string &name);
    std::string undoActionName() const;
    std::string redoActionName() const;
    // "Undo" or "Undo <name>", "Redo" or "Redo <name>".
    std::string undoMenuItemTitle() const;
    std::string redoMenuItemTitle() const;

    bool canUndo() const;
    bool canRedo() const;
    // Closes the group of the current turn first. Undoing while an explicit group is open is a programming error
    // (std::logic_error).
    void undo();
    void redo();

    bool isUndoing() const { return m_state == State::Undoing; }

    bool isRedoing() const { return m_state == State::Redoing; }

    void beginUndoGrouping();
    void endUndoGrouping();

    int groupingLevel() const { return m_groupingLevel; }

    bool groupsByEvent() const { return m_groupsByEvent; }

    void setGroupsByEvent(bool value) { m_groupsByEvent = value; }

    // Closes the group opened automatically for this turn, if it is still the only open level. Runs from an idle
    // callback; callers that cannot wait for the main loop (tests, termination) may call it directly.
    void endAutomaticGrouping();

    void disableUndoRegistration();
    void enableUndoRegistration();

    bool isUndoRegistrationEnabled() const { return m_disableCount == 0; }

    void removeAllActions();
    void removeAllActions(const void *target);

    // A save took the document's contents. An action that extends itself with later edits (coalesced typing)
    // starts a new action after a save point, so that its undo returns to the saved text and the change counts.
    void markSavePoint() { ++m_savePoint; }

    uint64_t savePoint() const { return m_savePoint; }

    size_t undoCount() const { return m_undoStack.size(); }

    size_t redoCount() const { return m_redoStack.size(); }

    // Observers are called synchronously on the main thread. The returned number removes the observer again.
    uint64_t addObserver(Observer observer);
    void removeObserver(uint64_t token);

private:
    struct Action
    {
        const void *target = nullptr;
        std::function<void()> run;
    };

    struct Group
    {
        std::vector<Action> actions;
        std::string actionName;
    };

    enum class State : uint8_t
    {
        Idle,
        Undoing,
        Redoing,
    };

    void post(Notification notification);
    void openGroup();
    void closeGroup();
    void scheduleAutomaticClose();
    void cancelAutomaticClose();
    void replay(std::vector<std::unique_ptr<Group>> &from, std::vector<std::unique_ptr<Group>> &to, State state);

    std::vector<std::unique_ptr<Group>> m_undoStack;
    std::vector<std::unique_ptr<Group>> m_redoStack;
    std::unique_ptr<Group> m_openGroup;   // the group registrations go to while grouping is open
    std::unique_ptr<Group> m_replayGroup; // collects registrations made while undoing or redoing
    int m_groupingLevel = 0;
    bool m_automaticGroupOpen = false;
    bool m_groupsByEvent = true;
    int m_disableCount = 0;
    State m_state = State::Idle;
    ScopedSource m_idleSource; // pending end-of-turn close on the default main context
    std::map<uint64_t, Observer> m_observers;
    uint64_t m_nextObserver = 1;
    uint64_t m_savePoint = 0;
};

} // namespace quorvel::platform
