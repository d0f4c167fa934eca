// The preview's diagnostics in the web inspector's front end, evaluated as one expression: reports the
// debugger's state to "inspectorDebuggerState" on every debugger and target event, keeps programmatic focus calls
// from pulling the keyboard focus into the inspector while the user works elsewhere, and answers true once set up.
(() => {
    if (window.quorvelPreviewDiagnostics) {
        window.quorvelPreviewDiagnostics.reportDebuggerState?.();
        return true;
    }
    if (typeof window.WI?.runtimeManager?.evaluateInInspectedWindow !== 'function') {
        return false;
    }
    const post = (name, body) => window.webkit.messageHandlers[name].postMessage(body);
    const keptFocus = HTMLElement.prototype.focus;
    HTMLElement.prototype.focus = function(...args) {
        if (!document.hasFocus()) {
            post('inspectorFocusBlocked', {tag: this.tagName});
            return;
        }
        return keptFocus.apply(this, args);
    };
    const debuggerManager = WI.debuggerManager;
    const pausedEvent = WI.DebuggerManager?.Event.Paused;
    const defaultPauseHandler = WI._debuggerDidPause;
    if (pausedEvent && typeof defaultPauseHandler === 'function' && typeof WI.showSourcesTab === 'function'
        && typeof WI._updateDebuggerKeyboardShortcuts === 'function' && WI.settings?.showScopeChainOnPause) {
        debuggerManager.removeEventListener(pausedEvent, defaultPauseHandler, WI);
        debuggerManager.addEventListener(pausedEvent, function(event) {
            if (document.hasFocus()) {
                return defaultPauseHandler.call(WI, event);
            }
            WI.showSourcesTab({showScopeChainSidebar: WI.settings.showScopeChainOnPause.value});
            WI._updateDebuggerKeyboardShortcuts();
            post('inspectorFocusBlocked', {tag: 'debugger-pause-activation'});
        }, WI);
    }
    function commands() {
        if (!(WI.targets || []).some(target => target.hasDomain?.('Debugger'))) {
            return [];
        }
        const list = [];
        if (typeof debuggerManager.pause === 'function' && typeof debuggerManager.resume === 'function') {
            list.push('pauseResume');
        }
        for (const name of ['stepOver', 'stepInto', 'stepOut', 'stepNext']) {
            if (typeof debuggerManager[name] === 'function' && InspectorBackend.hasCommand?.('Debugger.' + name)) {
                list.push(name);
            }
        }
        list.push('toggleBreakpoints');
        return list;
    }
    function reportDebuggerState() {
        const frame = debuggerManager.activeCallFrame;
        const location = frame?.sourceCodeLocation;
        const reason = frame ? debuggerManager.dataForTarget?.(frame.target)?.pauseReason : undefined;
        const paused = !!debuggerManager.paused;
        post('inspectorDebuggerState', {
            paused,
            hasCallFrame: !!frame,
            stoppedOnError: paused && ['exception', 'assertion', 'CSP-violation'].includes(reason),
            line: paused && location ? location.lineNumber + 1 : null,
            sourceURL: location?.sourceCode?.url || location?.sourceCode?.contentIdentifier || null,
            breakpointsEnabled: !!debuggerManager.breakpointsEnabled,
            commands: commands(),
        });
    }
    for (const name of ['Paused', 'Resumed', 'ActiveCallFrameDidChange', 'CallFramesDidChange',
                        'BreakpointsEnabledDidChange', 'ScriptsCleared']) {
        if (WI.DebuggerManager.Event[name]) {
            debuggerManager.addEventListener(WI.DebuggerManager.Event[name], reportDebuggerState);
        }
    }
    for (const name of ['TargetAdded', 'TargetRemoved']) {
        if (WI.TargetManager?.Event?.[name]) {
            WI.targetManager.addEventListener(WI.TargetManager.Event[name], reportDebuggerState);
        }
    }
    window.quorvelPreviewDiagnostics = {reportDebuggerState};
    reportDebuggerState();
    return true;
})()
