// The inspector diagnostics script (resources/Inspector/PreviewDiagnostics.js) against a fake inspector front end.
// Run: node PreviewDiagnosticsScriptTest.js <script>
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');

const scriptText = fs.readFileSync(process.argv[2], 'utf8');

class Emitter {
    constructor() { this.listeners = []; }
    addEventListener(event, handler, thisObject) { this.listeners.push({event, handler, thisObject}); }
    removeEventListener(event, handler, thisObject) {
        this.listeners = this.listeners.filter(l => !(l.event === event && l.handler === handler &&
                                                      l.thisObject === thisObject));
    }
    dispatch(event, data) {
        for (const l of this.listeners.filter(l => l.event === event)) { l.handler.call(l.thisObject, {data}); }
    }
}

// A fresh front end; `options` leave parts out. Answers what the script did to it.
function makeFrontend({runtime = true, debuggerDomain = true, backendCommands = ['stepOver', 'stepInto']} = {}) {
    const posted = [];
    const calls = [];
    let hasFocus = false;
    class HTMLElement {
        constructor(tagName) { this.tagName = tagName; }
        focus() { calls.push(['focus', this.tagName]); return 'focused'; }
    }
    globalThis.window = globalThis;
    globalThis.HTMLElement = HTMLElement;
    globalThis.document = {hasFocus: () => hasFocus};
    window.quorvelPreviewDiagnostics = undefined;
    window.webkit = {messageHandlers: {
        inspectorDebuggerState: {postMessage: m => posted.push(['state', JSON.parse(JSON.stringify(m))])},
        inspectorFocusBlocked: {postMessage: m => posted.push(['focus', m])},
    }};
    const Event = {Paused: 'paused', Resumed: 'resumed', ActiveCallFrameDidChange: 'frame',
                   CallFramesDidChange: 'frames', BreakpointsEnabledDidChange: 'enabled', ScriptsCleared: 'cleared'};
    const manager = Object.assign(new Emitter(), {
        paused: false, activeCallFrame: null, breakpointsEnabled: true,
        pause() {}, resume() {}, stepOver() {}, stepInto() {}, stepOut() {},
        dataForTarget: () => ({pauseReason: 'exception'}),
    });
    const WI = {
        runtimeManager: runtime ? {evaluateInInspectedWindow() {}} : {},
        debuggerManager: manager, DebuggerManager: {Event},
        targetManager: new Emitter(), TargetManager: {Event: {TargetAdded: 'added', TargetRemoved: 'removed'}},
        targets: [{hasDomain: name => debuggerDomain && name === 'Debugger'}],
        settings: {showScopeChainOnPause: {value: true}},
        showSourcesTab(options) { calls.push(['sources', options]); },
        _updateDebuggerKeyboardShortcuts() { calls.push(['shortcuts']); },
        _debuggerDidPause() { calls.push(['default pause', this === WI]); },
    };
    manager.addEventListener(Event.Paused, WI._debuggerDidPause, WI);
    window.WI = WI;
    window.InspectorBackend = {hasCommand: name => backendCommands.includes(name.replace('Debugger.', ''))};
    return {posted, calls, WI, manager, Event, HTMLElement, focus: value => { hasFocus = value; }};
}

const run = () => (0, eval)(scriptText);
const states = posted => posted.filter(([kind]) => kind === 'state').map(([, body]) => body);

// Without the runtime manager nothing is installed.
{
    const frontend = makeFrontend({runtime: false});
    assert.equal(run(), false);
    assert.equal(window.quorvelPreviewDiagnostics, undefined);
    assert.deepEqual(frontend.posted, []);
}

// The first report, the commands the front end offers, and a fresh report on each debugger event.
{
    const frontend = makeFrontend();
    assert.equal(run(), true);
    assert.deepEqual(states(frontend.posted), [{paused: false, hasCallFrame: false, stoppedOnError: false, line: null,
                                                sourceURL: null, breakpointsEnabled: true,
                                                commands: ['pauseResume', 'stepOver', 'stepInto',
                                                           'toggleBreakpoints']}],
                     'stepOut lacks its backend command, stepNext its function');
    Object.assign(frontend.manager, {paused: true, activeCallFrame: {
        target: {}, sourceCodeLocation: {lineNumber: 2, sourceCode: {url: 'file:///p.html'}}}});
    frontend.manager.dispatch(frontend.Event.ActiveCallFrameDidChange);
    assert.deepEqual(states(frontend.posted).at(-1), {paused: true, hasCallFrame: true, stoppedOnError: true, line: 3,
                                                      sourceURL: 'file:///p.html', breakpointsEnabled: true,
                                                      commands: ['pauseResume', 'stepOver', 'stepInto',
                                                                 'toggleBreakpoints']});
    frontend.WI.targetManager.dispatch('removed');
    assert.equal(states(frontend.posted).length, 3);

    // A second install reports once and adds nothing.
    const guard = frontend.HTMLElement.prototype.focus;
    assert.equal(run(), true);
    assert.equal(states(frontend.posted).length, 4);
    assert.equal(frontend.HTMLElement.prototype.focus, guard);
    assert.equal(frontend.manager.listeners.filter(l => l.event === frontend.Event.Paused).length, 2);
}

// Without a debugger domain there are no commands at all.
{
    const frontend = makeFrontend({debuggerDomain: false});
    run();
    assert.deepEqual(states(frontend.posted)[0].commands, []);
}

// Focus calls and pauses pull the inspector forward only while it has the focus.
{
    const frontend = makeFrontend();
    run();
    frontend.posted.length = 0;
    const input = new frontend.HTMLElement('INPUT');
    assert.equal(input.focus(), undefined);
    frontend.manager.dispatch(frontend.Event.Paused);
    assert.deepEqual(frontend.posted.filter(([kind]) => kind === 'focus'),
                     [['focus', {tag: 'INPUT'}], ['focus', {tag: 'debugger-pause-activation'}]]);
    assert.deepEqual(frontend.calls, [['sources', {showScopeChainSidebar: true}], ['shortcuts']]);

    frontend.focus(true);
    frontend.calls.length = 0;
    frontend.posted.length = 0;
    assert.equal(input.focus(), 'focused');
    frontend.manager.dispatch(frontend.Event.Paused);
    assert.deepEqual(frontend.calls, [['focus', 'INPUT'], ['default pause', true]]);
    assert.equal(frontend.posted.filter(([kind]) => kind === 'focus').length, 0);
}

console.log('inspector diagnostics script: all cases passed');
