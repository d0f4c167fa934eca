/*
 * Gives each debugger command a fixed text, as a view of a string literal that stays valid for the
 * whole run.
 */
#include "Viewers/WebPreview.h"

namespace quorvel {

std::string_view WebPreview::rawValue(DebuggerCommand command)
{
    switch (command) {
        case DebuggerCommand::pauseResume:
            return "pauseResume";
        case DebuggerCommand::stepOver:
            return "stepOver";
        case DebuggerCommand::stepInto:
            return "stepInto";
        case DebuggerCommand::stepOut:
            return "stepOut";
        case DebuggerCommand::stepNext:
            return "stepNext";
        case DebuggerCommand::toggleBreakpoints:
            return "toggleBreakpoints";
    }
    // Reached only by a value outside the enumerators, since each of those returns above.
    return "";
}

} // namespace quorvel
