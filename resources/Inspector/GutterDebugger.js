// The gutter debugger, run in the web inspector's front end as the body of an async function with the arguments
// url, offset, token, revision, lines and disabledLines (JSON text of arrays of numbers) and applyInitial
// (1 or 0). It keeps the inspector's JavaScript breakpoints of the page `url` in step with the source gutter's
// lines and posts the debugger's state to the "gutterDebugger" message handler.
const initialLines = typeof lines === 'string' ? JSON.parse(lines) : lines;
const initialDisabledLines = typeof disabledLines === 'string' ? JSON.parse(disabledLines) : disabledLines;
const deadline = performance.now() + 5000;
while (!window.WI?.debuggerManager || !WI.JavaScriptBreakpoint || !WI.pageTarget?.DebuggerAgent) {
    if (performance.now() > deadline) {
        throw new Error('Inspector debugger API unavailable');
    }
    await new Promise(resolve => setTimeout(resolve, 25));
}
await Promise.all(WI.Target._initializationPromises || []);
window.quorvelGutterDebugger?.dispose();

const manager = WI.debuggerManager;
const subscriptions = [];
const consoleSubscriptions = [];
let changing = false;
let applying = Promise.resolve();
let scheduled = false;
let disposed = false;
let last = '';
let currentRevision = revision;
let diagnostic = null;

const post = message => window.webkit.messageHandlers.gutterDebugger.postMessage(message);
const oneLine = text => String(text).replace(/[\r\n]+/g, ' ').slice(0, 500);
const sourceLine = location => location ? location.lineNumber - offset + 1 : 0;
const ownsBreakpoint = breakpoint => !breakpoint.special && breakpoint.contentIdentifier === url;
const gutterBreakpoints = () => manager.breakpoints.filter(ownsBreakpoint);

const editorPrototype = WI.SourceCodeTextEditor?.prototype;
const keptPrepare = typeof editorPrototype?._prepareEditorForInitialContent === 'function'
    ? editorPrototype._prepareEditorForInitialContent : null;
const guardedPrepare = function(...args) {
    if (this.sourceCode?.url !== url) {
        return keptPrepare.apply(this, args);
    }
    const autoFormat = this._autoFormat;
    const result = keptPrepare.apply(this, args);
    this._autoFormat = autoFormat;
    return result;
};
if (keptPrepare) {
    editorPrototype._prepareEditorForInitialContent = guardedPrepare;
}

function schedule() {
    if (scheduled || disposed) {
        return;
    }
    scheduled = true;
    queueMicrotask(() => {
        scheduled = false;
        report();
    });
}

function pauseMessage(reason, data) {
    if (reason === 'exception') {
        return data?.description ?? (data?.value !== undefined ? String(data.value) : 'JavaScript exception');
    }
    if (reason === 'assertion') {
        return data?.message ? 'Assertion failed: ' + data.message : 'Assertion failed';
    }
    return 'Content Security Policy violation: ' + (data?.directive ?? 'unknown directive');
}

function report() {
    if (disposed || changing) {
        return;
    }
    const breakpoints = [];
    for (const breakpoint of gutterBreakpoints()) {
        const line = sourceLine(breakpoint.sourceCodeLocation);
        if (line > 0) {
            breakpoints.push({
                line,
                disabled: !!breakpoint.disabled,
                active: !!manager.breakpointsEnabled && !breakpoint.disabled && !!breakpoint.resolved,
            });
        }
    }
    const frame = manager.activeCallFrame;
    const location = frame?.sourceCodeLocation;
    const source = location?.sourceCode;
    const inPreview = source && (source.contentIdentifier === url || source.url === url);
    const pausedLine = manager.paused && inPreview ? sourceLine(location) : 0;
    const data = frame ? manager.dataForTarget?.(frame.target) : null;
    const reason = data?.pauseReason;
    let stoppedOnError = !!manager.paused && ['exception', 'assertion', 'CSP-violation'].includes(reason);
    let message = stoppedOnError && pausedLine > 0 ? oneLine(pauseMessage(reason, data.pauseData)) : null;
    let line = pausedLine > 0 ? pausedLine : null;
    if (diagnostic) {
        if (!(pausedLine > 0)) {
            line = diagnostic.line;
            stoppedOnError = true;
        }
        if (diagnostic.message) {
            message = diagnostic.message;
        }
    }
    const exceptionLine = message === null ? null : (diagnostic ? diagnostic.line : line);
    const state = {
        token,
        revision: currentRevision,
        breakpoints,
        breakpointsEnabled: !!manager.breakpointsEnabled,
        paused: !!manager.paused,
        line,
        stoppedOnError,
        exceptionMessage: message,
        exceptionLine,
        diagnostic,
    };
    const text = JSON.stringify(state);
    if (text !== last) {
        last = text;
        post(state);
    }
}

// The inspector gives a breakpoint the script it resolves in only when that resolution arrives, and then takes it
// out of the page and sets it again: meanwhile the page runs past it, and a removal in between leaves it set.
// Given the page's scripts of `url` as soon as the inspector knows them, the breakpoints stay as they are.
function adoptScript(script) {
    if (script?.contentIdentifier === url && !script.injected && typeof manager.breakpointsForSourceCode === 'function') {
        manager.breakpointsForSourceCode(script);
    }
}

function adoptKnownScripts() {
    const target = WI.pageTarget || WI.mainTarget;
    const scripts = target && typeof manager.scriptsForURL === 'function' ? manager.scriptsForURL(url, target) : [];
    for (const script of scripts) {
        adoptScript(script);
    }
}

// Each change waits until the page has answered the one before: the inspector does not take a breakpoint out of
// the page before the page has answered its setting, so one set and taken away at once would stay set there.
function apply(newLines, newDisabledLines, newRevision) {
    const run = applying.then(() => applyNow(newLines, newDisabledLines, newRevision)).then(settled);
    applying = run.catch(() => {});
    return run;
}

function applyNow(newLines, newDisabledLines, newRevision) {
    if (disposed) {
        return;
    }
    currentRevision = newRevision;
    changing = true;
    try {
        const wanted = new Set(newLines);
        for (const breakpoint of gutterBreakpoints()) {
            if (!wanted.has(sourceLine(breakpoint.sourceCodeLocation))) {
                manager.removeBreakpoint(breakpoint);
            }
        }
        const present = new Set(gutterBreakpoints().map(breakpoint => sourceLine(breakpoint.sourceCodeLocation)));
        const disabled = new Set(newDisabledLines);
        for (const line of newLines) {
            if (present.has(line)) {
                continue;
            }
            present.add(line);
            const location = new WI.SourceCodeLocation(null, line - 1 + offset, 0);
            const breakpoint = new WI.JavaScriptBreakpoint(location, {contentIdentifier: url});
            if (disabled.has(line)) {
                breakpoint.disabled = true;
            }
            manager.addBreakpoint(breakpoint);
        }
        adoptKnownScripts();
    } finally {
        changing = false;
    }
    report();
}

function receiveConsoleMessage(event) {
    const message = event?.data?.message;
    if (!message || message.level !== 'error' || message.source !== 'javascript') {
        return;
    }
    const source = message.sourceCodeLocation?.sourceCode;
    if (message.url !== url && source?.url !== url && source?.contentIdentifier !== url) {
        return;
    }
    const line = message.line > 0 ? message.line - offset : sourceLine(message.sourceCodeLocation);
    if (!(line > 0)) {
        return;
    }
    diagnostic = {line, message: oneLine(message.messageText || 'JavaScript exception')};
    schedule();
}

function clearDiagnostic() {
    diagnostic = null;
    schedule();
}

function subscribe(object, event, handler) {
    if (object && typeof object.addEventListener === 'function' && event) {
        object.addEventListener(event, handler);
        subscriptions.push([object, event, handler]);
    }
}

// A pause is reported before the inspector's own pause handling, which lays out its Sources view, runs.
const debuggerEvents = WI.DebuggerManager?.Event || {};
const ownDispatch = Object.prototype.hasOwnProperty.call(manager, 'dispatchEventToListeners')
    ? manager.dispatchEventToListeners : undefined;
const keptDispatch = manager.dispatchEventToListeners;
const reportingDispatch = function(type, ...rest) {
    if (type === debuggerEvents.Paused) {
        report();
    }
    return keptDispatch.call(this, type, ...rest);
};
if (debuggerEvents.Paused && typeof keptDispatch === 'function') {
    manager.dispatchEventToListeners = reportingDispatch;
}

function dispose() {
    disposed = true;
    if (manager.dispatchEventToListeners === reportingDispatch) {
        if (ownDispatch) {
            manager.dispatchEventToListeners = ownDispatch;
        } else {
            delete manager.dispatchEventToListeners;
        }
    }
    if (keptPrepare && editorPrototype._prepareEditorForInitialContent === guardedPrepare) {
        editorPrototype._prepareEditorForInitialContent = keptPrepare;
    }
    for (const [object, event, handler] of subscriptions) {
        object.removeEventListener(event, handler);
    }
    subscriptions.length = 0;
    for (const [event, handler] of consoleSubscriptions) {
        WI.consoleManager?.removeEventListener(event, handler);
    }
    consoleSubscriptions.length = 0;
}

for (const name of ['BreakpointAdded', 'BreakpointRemoved', 'BreakpointMoved', 'Paused', 'Resumed',
                    'ActiveCallFrameDidChange', 'ScriptsCleared', 'BreakpointsEnabledDidChange']) {
    subscribe(manager, debuggerEvents[name], schedule);
}
subscribe(WI.JavaScriptBreakpoint, WI.JavaScriptBreakpoint.Event?.ResolvedStateDidChange, schedule);
subscribe(manager, debuggerEvents.ScriptAdded, event => adoptScript(event?.data?.script));
subscribe(WI.JavaScriptBreakpoint, WI.Breakpoint?.Event?.DisabledStateDidChange, schedule);
const consoleEvents = WI.ConsoleManager?.Event || {};
for (const [name, handler] of [['MessageAdded', receiveConsoleMessage], ['SessionStarted', clearDiagnostic],
                               ['Cleared', clearDiagnostic]]) {
    if (WI.consoleManager && consoleEvents[name]) {
        WI.consoleManager.addEventListener(consoleEvents[name], handler);
        consoleSubscriptions.push([consoleEvents[name], handler]);
    }
}

// Resolves once the page's targets have answered every command sent to them so far, among them the breakpoints
// just added: the inspector does not await them, and a page that starts before may run past them. Bounded, for a
// target that stops answering.
function settled() {
    const targets = Array.from(WI.targets || []).filter(target => target.hasDomain?.('Debugger') && target.connection);
    const answered = Promise.all(targets.map(target => new Promise(resolve => {
        target.connection.runAfterPendingDispatches(resolve);
    })));
    let timer = 0;
    const bound = new Promise(resolve => {
        timer = setTimeout(resolve, 5000);
    });
    return Promise.race([answered, bound]).finally(() => clearTimeout(timer));
}

const installed = {apply, report, dispose, breakpointsArePlaced: false};
window.quorvelGutterDebugger = installed;
if (applyInitial === true || applyInitial === 1) {
    await apply(initialLines, initialDisabledLines, revision);
} else {
    report();
}
// A page that waits for the gutter's breakpoints may start now.
installed.breakpointsArePlaced = true;
return true;
