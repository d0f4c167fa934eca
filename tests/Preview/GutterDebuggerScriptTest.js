// The gutter debugger script (resources/Inspector/GutterDebugger.js) against a fake inspector front end.
// Run: node GutterDebuggerScriptTest.js <script>
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');

const scriptText = fs.readFileSync(process.argv[2], 'utf8');
const AsyncFunction = (async () => {}).constructor;
const url = 'file:///tmp/preview/page.html';

class Emitter {
    constructor() { this.listeners = new Map(); }
    addEventListener(event, handler) {
        if (!this.listeners.has(event)) { this.listeners.set(event, []); }
        this.listeners.get(event).push(handler);
    }
    removeEventListener(event, handler) {
        this.listeners.set(event, (this.listeners.get(event) || []).filter(h => h !== handler));
    }
    dispatch(event, data) { for (const handler of this.listeners.get(event) || []) { handler({data}); } }
}

// A fresh fake front end with the given breakpoints (page lines, 0-based) and the messages posted to native.
function makeFrontend(existing = []) {
    const posted = [];
    const manager = new Emitter();
    const Event = {BreakpointAdded: 'added', BreakpointRemoved: 'removed', Paused: 'paused', Resumed: 'resumed',
                   BreakpointsEnabledDidChange: 'enabled', ScriptAdded: 'scriptAdded'};
    class SourceCodeLocation {
        constructor(sourceCode, lineNumber, columnNumber) { Object.assign(this, {sourceCode, lineNumber, columnNumber}); }
    }
    class JavaScriptBreakpoint {
        constructor(location, {contentIdentifier}) {
            Object.assign(this, {sourceCodeLocation: location, contentIdentifier, disabled: false, resolved: true,
                                 special: false});
        }
    }
    Object.assign(JavaScriptBreakpoint, new Emitter(), Emitter.prototype);
    JavaScriptBreakpoint.listeners = new Map();
    JavaScriptBreakpoint.Event = {ResolvedStateDidChange: 'resolved'};
    Object.assign(manager, {
        breakpoints: [], breakpointsEnabled: true, paused: false, activeCallFrame: null, pause: null,
        addBreakpoint(b) { this.breakpoints.push(b); this.dispatch(Event.BreakpointAdded); },
        removeBreakpoint(b) { this.breakpoints = this.breakpoints.filter(x => x !== b); this.dispatch(Event.BreakpointRemoved); },
        dataForTarget() { return {pauseReason: this.pause?.reason, pauseData: this.pause?.data}; },
        dispatchEventToListeners(event, data) { this.dispatch(event, data); },
    });
    for (const [line, identifier, special] of existing) {
        const b = new JavaScriptBreakpoint(new SourceCodeLocation(null, line, 0), {contentIdentifier: identifier ?? url});
        b.special = !!special;
        manager.breakpoints.push(b);
    }
    const consoleManager = new Emitter();
    globalThis.window = globalThis;
    window.quorvelGutterDebugger = undefined;
    window.webkit = {messageHandlers: {gutterDebugger: {postMessage: m => posted.push(JSON.parse(JSON.stringify(m)))}}};
    window.WI = {
        debuggerManager: manager, DebuggerManager: {Event}, JavaScriptBreakpoint, SourceCodeLocation,
        Breakpoint: {Event: {DisabledStateDidChange: 'disabled'}}, pageTarget: {DebuggerAgent: {}},
        Target: {_initializationPromises: []}, consoleManager,
        ConsoleManager: {Event: {MessageAdded: 'message', SessionStarted: 'session', Cleared: 'cleared'}},
    };
    return {posted, manager, consoleManager, Event, SourceCodeLocation};
}

async function install({lines = [], disabledLines = [], applyInitial = 1, offset = 0, revision = 1} = {}) {
    const run = new AsyncFunction('url', 'offset', 'token', 'revision', 'lines', 'disabledLines', 'applyInitial',
                                  scriptText);
    return run(url, offset, 'T', revision, JSON.stringify(lines), JSON.stringify(disabledLines), applyInitial);
}

const tick = () => new Promise(resolve => setTimeout(resolve, 0));
const lineStates = message => message.breakpoints.map(b => [b.line, b.disabled, b.active]);

const tests = {
    async applyReplacesTheInspectorsGutterBreakpointsAndLeavesOthers() {
        const f = makeFrontend([[4], [9], [2, 'file:///other.js'], [6, url, true]]);
        assert.equal(await install({lines: [3, 5], disabledLines: [3, 5]}), true);
        assert.equal(f.posted.length, 1, 'one report for the whole apply');
        // Line 5 existed (keeps its own flag), 10 is removed, 3 is made disabled; foreign and special stay.
        assert.deepEqual(lineStates(f.posted[0]), [[5, false, true], [3, true, false]]);
        assert.equal(f.manager.breakpoints.length, 4);
        assert.equal(f.posted[0].token, 'T');
        assert.equal(f.posted[0].revision, 1);
    },
    async withoutTheInitialSetTheInspectorsBreakpointsAreReported() {
        const f = makeFrontend([[4], [9]]);
        await install({lines: [1], applyInitial: 0});
        assert.deepEqual(lineStates(f.posted[0]), [[5, false, true], [10, false, true]]);
        window.quorvelGutterDebugger.apply([10], [], 2);
        await tick();
        assert.equal(f.posted.length, 2, 'the apply reports once, the events it caused are absorbed');
        assert.deepEqual(lineStates(f.posted[1]), [[10, false, true]]);
        assert.equal(f.posted[1].revision, 2);
    },
    async anOffsetMapsBothWaysAndLinesAtOrBelowZeroAreNeverReported() {
        const f = makeFrontend([[1]]); // source line 1 - 2 = -1 with offset 2
        await install({lines: [4], offset: 2});
        assert.deepEqual(lineStates(f.posted[0]), [[4, false, true]]);
        assert.equal(f.manager.breakpoints.length, 1);
        assert.equal(f.manager.breakpoints[0].sourceCodeLocation.lineNumber, 5, 'source 4 is page line 6');
    },
    async aPauseInAnotherScriptHasNoLineAndAnErrorThereNoMessage() {
        const f = makeFrontend();
        await install();
        f.manager.paused = true;
        f.manager.activeCallFrame = {target: {}, sourceCodeLocation: {lineNumber: 3, sourceCode: {url: 'file:///o.js'}}};
        f.manager.pause = {reason: 'exception', data: {description: 'Error: elsewhere'}};
        f.manager.dispatchEventToListeners(f.Event.Paused);
        await tick();
        const last = f.posted.at(-1);
        assert.equal(last.paused, true);
        assert.equal(last.line, null);
        assert.equal(last.stoppedOnError, true);
        assert.equal(last.exceptionMessage, null);
    },
    async anErrorPauseInThePageCarriesItsOneLineMessage() {
        const f = makeFrontend();
        await install();
        f.manager.paused = true;
        f.manager.activeCallFrame = {target: {}, sourceCodeLocation: {lineNumber: 6, sourceCode: {url}}};
        f.manager.pause = {reason: 'exception', data: {description: 'TypeError:\r\n  bad\n' + 'x'.repeat(600)}};
        f.manager.dispatchEventToListeners(f.Event.Paused);
        await tick();
        const last = f.posted.at(-1);
        assert.equal(last.line, 7);
        assert.equal(last.exceptionLine, 7);
        assert.equal(last.exceptionMessage.length, 500);
        assert.ok(last.exceptionMessage.startsWith('TypeError:   bad x'));
    },
    async consoleErrorsOfThePageStandForTheStopAndAreCleared() {
        const f = makeFrontend();
        await install({offset: 1});
        const message = (text, extra = {}) => f.consoleManager.dispatch('message', {message: {
            level: 'error', source: 'javascript', url, line: 8, messageText: text, ...extra}});
        message('ignored warning', {level: 'warning'});
        message('ignored elsewhere', {url: 'file:///other.js'});
        await tick();
        assert.equal(f.posted.length, 1);
        message('ReferenceError: x\nis not defined');
        await tick();
        const last = f.posted.at(-1);
        assert.equal(last.stoppedOnError, true);
        assert.equal(last.line, 7);
        assert.equal(last.exceptionLine, 7);
        assert.equal(last.exceptionMessage, 'ReferenceError: x is not defined');
        assert.deepEqual(last.diagnostic, {line: 7, message: 'ReferenceError: x is not defined'});
        f.consoleManager.dispatch('cleared');
        await tick();
        assert.equal(f.posted.at(-1).diagnostic, null);
        assert.equal(f.posted.at(-1).stoppedOnError, false);
    },
    async eventsOfOneTaskMakeOneMessageAndDisposeStopsReports() {
        const f = makeFrontend();
        await install({lines: [2]});
        f.manager.breakpointsEnabled = false;
        f.manager.dispatch(f.Event.BreakpointsEnabledDidChange);
        f.manager.dispatch(f.Event.Resumed);
        await tick();
        assert.equal(f.posted.length, 2);
        assert.deepEqual(lineStates(f.posted[1]), [[2, false, false]]);
        window.quorvelGutterDebugger.dispose();
        f.manager.breakpointsEnabled = true;
        f.manager.dispatch(f.Event.BreakpointsEnabledDidChange);
        await tick();
        assert.equal(f.posted.length, 2);
    },
    async aPauseIsPostedBeforeTheInspectorsOwnPauseHandlingRuns() {
        const f = makeFrontend();
        const seen = [];
        f.manager.addEventListener(f.Event.Paused, () => seen.push(f.posted.length)); // the inspector's own
        await install({lines: [3]});
        f.manager.paused = true;
        f.manager.activeCallFrame = {target: {}, sourceCodeLocation: {lineNumber: 2, sourceCode: {url}}};
        f.manager.dispatchEventToListeners(f.Event.Paused);
        assert.deepEqual(seen, [2], 'the pause was posted first');
        assert.equal(f.posted[1].line, 3);
        await tick();
        assert.equal(f.posted.length, 2, 'and only once');
        window.quorvelGutterDebugger.dispose();
        assert.equal(Object.hasOwn(f.manager, 'dispatchEventToListeners'), true, 'its own dispatch is back');
        f.manager.dispatchEventToListeners(f.Event.Paused);
        assert.equal(f.posted.length, 2);
    },
    async eachChangeWaitsForThePagesAnswerAndTheBreakpointsTakeThePagesScripts() {
        const f = makeFrontend();
        const waiting = [];
        const adopted = [];
        const script = {contentIdentifier: url};
        window.WI.targets = [{hasDomain: domain => domain === 'Debugger',
                              connection: {runAfterPendingDispatches: resolve => waiting.push(resolve)}}];
        f.manager.scriptsForURL = (address, target) => address === url && target === window.WI.pageTarget ? [script] : [];
        f.manager.breakpointsForSourceCode = sourceCode => adopted.push(sourceCode);
        let answer = null;
        const installed = install({lines: [3]}).then(result => { answer = result; });
        await tick();
        assert.equal(waiting.length, 1);
        assert.equal(answer, null, 'no answer before the page answered the breakpoint');
        assert.equal(window.quorvelGutterDebugger.breakpointsArePlaced, false);
        assert.deepEqual(adopted, [script]);

        // Line 4 set and taken away at once: the removal waits for the page's answer to the setting.
        window.quorvelGutterDebugger.apply([3, 4], [], 2);
        window.quorvelGutterDebugger.apply([3], [], 3);
        waiting.shift()();
        await installed;
        assert.equal(answer, true);
        assert.equal(window.quorvelGutterDebugger.breakpointsArePlaced, true, 'a waiting page may start now');
        await tick();
        assert.equal(f.manager.breakpoints.length, 2);
        assert.equal(waiting.length, 1);
        waiting.shift()();
        await tick();
        assert.deepEqual(f.manager.breakpoints.map(b => b.sourceCodeLocation.lineNumber), [2]);
        assert.equal(f.posted.at(-1).revision, 3);

        // A script of the page that the inspector learns later is given to the breakpoints at once.
        const later = {contentIdentifier: url};
        f.manager.dispatch('scriptAdded', {script: {contentIdentifier: 'file:///other.js'}});
        f.manager.dispatch('scriptAdded', {script: later});
        assert.equal(adopted.at(-1), later);
        assert.equal(adopted.filter(sourceCode => sourceCode !== script && sourceCode !== later).length, 0);
    },
    async aFrontEndWithoutADebuggerFailsWithTheKnownMessage() {
        makeFrontend();
        delete window.WI.pageTarget;
        const started = Date.now();
        await assert.rejects(install(), /Inspector debugger API unavailable/);
        assert.ok(Date.now() - started >= 4900);
    },
};

(async () => {
    let failed = 0;
    for (const [name, test] of Object.entries(tests)) {
        try {
            await test();
            console.log('ok', name);
        } catch (error) {
            failed += 1;
            console.log('FAILED', name, error);
        }
    }
    process.exit(failed ? 1 : 0);
})();
