/*
 * The tests change a small value through an undo manager and check what undoing, redoing and
 * grouping do to it. Each change registers a closure that sets the old value back through the same
 * method, so running it during an undo registers the redo, and the other way round. Changes
 * collect in a group, which is one undo step. A group closes at the end of a main-loop turn,
 * through endAutomaticGrouping(), or by explicit begin and end calls, and the tests use each of
 * these ways.
 */
#include "Platform/UndoManager.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "Platform/Logger.h"

namespace quorvel::platform {
namespace {

using Notification = UndoManager::Notification;

// A value whose changes register their own inverse, as a document's do.
struct Counter
{
    UndoManager &undo;
    int value = 0;

    void set(int newValue, const std::string &name = "Change")
    {
        const int previous = value;
        // The inverse is registered before value changes, so if registration throws, the counter
        // is left as it was. The closure holds this, so the Counter must stay alive and in place
        // for as long as the action can run.
        undo.registerUndo(this, [this, previous, name] { set(previous, name); });
        undo.setActionName(name);
        value = newValue;
    }
};

TEST(UndoManagerTest, UndoRedoAndNewChangeFollowTheStacks)
{
    UndoManager undo;
    Counter counter{undo};
    counter.set(1, "One");
    // No main loop runs in this test, so the group is closed by hand. Otherwise both changes would
    // fall into one step.
    undo.endAutomaticGrouping();
    counter.set(2, "Two");
    undo.endAutomaticGrouping();
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Two");
    EXPECT_FALSE(undo.canRedo());

    undo.undo();
    EXPECT_EQ(counter.value, 1);
    // The title follows the action to the other stack because the inverse passes its name on to
    // set().
    EXPECT_EQ(undo.redoMenuItemTitle(), "Redo Two");
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo One");
    undo.undo();
    EXPECT_EQ(counter.value, 0);
    EXPECT_FALSE(undo.canUndo());
    undo.redo();
    undo.redo();
    EXPECT_EQ(counter.value, 2);
    EXPECT_FALSE(undo.canRedo());
    undo.undo();
    EXPECT_EQ(counter.value, 1);

    // A new change makes the undone one unreachable.
    counter.set(5, "Five");
    undo.endAutomaticGrouping();
    EXPECT_FALSE(undo.canRedo());
    undo.undo();
    EXPECT_EQ(counter.value, 1);
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo One");
}

TEST(UndoManagerTest, OneGroupPerMainLoopTurn)
{
    UndoManager undo;
    Counter counter{undo};
    counter.set(1);
    counter.set(2);
    // Runs the pending sources without blocking, which ends the turn and closes the group holding
    // the first two changes.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    counter.set(3);
    // undo() closes the open group of the current turn first.
    undo.undo();
    // Only the change to 3 is undone. The next undo takes back 2 and 1 together, since they share
    // a group.
    EXPECT_EQ(counter.value, 2);
    undo.undo();
    EXPECT_EQ(counter.value, 0);
    EXPECT_EQ(undo.undoCount(), 0u);
}

// The group closes from a main-loop source: an observer's failure is logged and never reaches the loop.
TEST(UndoManagerTest, AFailingObserverAtTheTurnsEndStaysInsideTheSource)
{
    UndoManager undo;
    Counter counter{undo};
    undo.addObserver([](Notification notification) {
        if (notification == Notification::DidCloseUndoGroup) {
            throw std::runtime_error("observer failed");
        }
    });
    LogCapture log;
    counter.set(1);
    EXPECT_NO_THROW({
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    });
    // The group was already recorded when the observer threw, so the change can still be undone.
    EXPECT_EQ(undo.undoCount(), 1u);
    EXPECT_TRUE(log.contains("observer failed"));
}

TEST(UndoManagerTest, ExplicitGroupsNestAndEmptyGroupsAreNoSteps)
{
    UndoManager undo;
    // Without grouping by event no group opens by itself, so a change made outside an explicit
    // group throws.
    undo.setGroupsByEvent(false);
    Counter counter{undo};
    EXPECT_THROW(counter.set(1), std::logic_error);

    undo.beginUndoGrouping();
    counter.set(1);
    undo.beginUndoGrouping();
    counter.set(2);
    undo.endUndoGrouping();
    // The outer group is still open here, and undo() refuses to run in the middle of an explicit
    // group.
    EXPECT_THROW(undo.undo(), std::logic_error);
    undo.endUndoGrouping();
    undo.beginUndoGrouping();
    undo.endUndoGrouping();
    // The nested group became part of the outer one, and the empty group left no step.
    EXPECT_EQ(undo.undoCount(), 1u);
    // The actions run in reverse order: the value goes from 2 to 1, then to 0. In registration
    // order it would end at 1.
    undo.undo();
    EXPECT_EQ(counter.value, 0);
    EXPECT_EQ(undo.redoCount(), 1u);
}

TEST(UndoManagerTest, NotificationsAndFlags)
{
    UndoManager undo;
    Counter counter{undo};
    std::vector<Notification> seen;
    std::vector<std::pair<bool, bool>> flagsDuringUndo;
    undo.addObserver([&](Notification notification) { seen.push_back(notification); });
    counter.set(1);
    undo.endAutomaticGrouping();
    // An action may have no target. This one registers no inverse, so undoing it leaves nothing to
    // redo, and the later redo() applies to the counter's change.
    undo.registerUndo(nullptr, [&] { flagsDuringUndo.emplace_back(undo.isUndoing(), undo.isRedoing()); });
    undo.endAutomaticGrouping();
    undo.undo();
    undo.undo();
    undo.redo();
    // The inverses registered while undoing and redoing announce no groups of their own: open and
    // close appear only for the two original changes.
    EXPECT_EQ(seen, (std::vector<Notification>{Notification::DidOpenUndoGroup, Notification::DidCloseUndoGroup,
                                               Notification::DidOpenUndoGroup, Notification::DidCloseUndoGroup,
                                               Notification::WillUndoChange, Notification::DidUndoChange,
                                               Notification::WillUndoChange, Notification::DidUndoChange,
                                               Notification::WillRedoChange, Notification::DidRedoChange}));
    // One entry shows that the action ran once, with only the undoing flag set.
    EXPECT_EQ(flagsDuringUndo, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_FALSE(undo.isUndoing());
}

TEST(UndoManagerTest, RemovingActionsOfOneTargetKeepsTheOthers)
{
    UndoManager undo;
    Counter first{undo};
    Counter second{undo};
    first.set(1);
    second.set(1);
    undo.endAutomaticGrouping();
    first.set(2);
    undo.endAutomaticGrouping();
    // The second group held only an action of first and disappears. The earlier group loses its
    // action for first but keeps the one for second, so one step remains.
    undo.removeAllActions(&first);
    EXPECT_EQ(undo.undoCount(), 1u);
    undo.undo();
    EXPECT_EQ(second.value, 0);
    // Undoing no longer touches first, which keeps its latest value.
    EXPECT_EQ(first.value, 2);

    undo.disableUndoRegistration();
    // The value changes as usual, but no step is recorded for it.
    first.set(3);
    undo.enableUndoRegistration();
    undo.endAutomaticGrouping();
    EXPECT_FALSE(undo.canUndo());
    // Without a target the call clears everything, the redo side included.
    undo.removeAllActions();
    EXPECT_FALSE(undo.canRedo());
}

} // namespace
} // namespace quorvel::platform
