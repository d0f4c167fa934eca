// The debugger's readiness before a run, run in the web inspector's front end as the body of an async function
// with the argument `needsGutter` (1 or 0). It answers true once the inspected page's debugger target is in place
// and initialised (with `needsGutter` also the gutter debugger, its breakpoints in place) and the page's runtime
// has answered a request sent after them. One budget of 5000 ms covers both waits.
const deadline = performance.now() + 5000;
const later = () => new Promise(resolve => setTimeout(resolve, 25));
while (!window.WI?.pageTarget?.DebuggerAgent) {
    if (performance.now() > deadline) {
        throw new Error('Inspector debugger target did not become ready');
    }
    await later();
}
await Promise.all(WI.Target?._initializationPromises || []);
if (needsGutter === true || needsGutter === 1) {
    while (!window.quorvelGutterDebugger?.breakpointsArePlaced) {
        if (performance.now() > deadline) {
            throw new Error('Gutter debugger did not become ready');
        }
        await later();
    }
}
await WI.pageTarget.RuntimeAgent.evaluate.invoke({expression: '0', doNotPauseOnExceptionsAndMuteConsole: true});
return true;
