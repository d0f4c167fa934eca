// A Script-menu debugger command, run in the web inspector's front end as the body of an async function with the
// argument `command`.
const manager = window.WI?.debuggerManager;
if (!manager) {
    throw new Error('Debugger is unavailable');
}
if (command === 'toggleBreakpoints') {
    manager.breakpointsEnabled = !manager.breakpointsEnabled;
} else if (command === 'pauseResume') {
    await (manager.paused ? manager.resume() : manager.pause());
} else {
    if (!manager.paused || !manager.activeCallFrame || typeof manager[command] !== 'function') {
        return false;
    }
    await manager[command]();
}
window.quorvelPreviewDiagnostics?.reportDebuggerState();
return true;
