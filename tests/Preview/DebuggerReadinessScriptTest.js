// The readiness script of the debugger's start-up (resources/Inspector/DebuggerReadiness.js) against a fake
// inspector front end and a clock the test moves.
// Run: node DebuggerReadinessScriptTest.js <script>
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');

const scriptText = fs.readFileSync(process.argv[2], 'utf8');
const AsyncFunction = Object.getPrototypeOf(async function() {}).constructor;

// Milliseconds by the script's clock; every wait of the script moves it on by `step`.
let now = 0;
let step = 25;
Object.defineProperty(globalThis, 'performance', {value: {now: () => now}, configurable: true, writable: true});
const realSetTimeout = setTimeout;
globalThis.setTimeout = (callback, delay) => {
    now += step;
    return realSetTimeout(callback, 0);
};

// A front end whose page target appears after `targetAfter` ms (never when null) and whose gutter script after
// `gutterAfter` ms; answers what the page's runtime was asked.
function makeFrontend({targetAfter = 0, gutterAfter = 0, initialization = []} = {}) {
    now = 0;
    const evaluations = [];
    const target = {
        DebuggerAgent: {},
        RuntimeAgent: {evaluate: {invoke: async request => { evaluations.push(request); return {result: {}}; }}},
    };
    globalThis.window = globalThis;
    const WI = {Target: {_initializationPromises: initialization}};
    Object.defineProperty(WI, 'pageTarget', {get: () => targetAfter !== null && now >= targetAfter ? target : null});
    Object.defineProperty(window, 'quorvelGutterDebugger', {
        get: () => gutterAfter !== null && now >= gutterAfter ? {breakpointsArePlaced: true} : undefined, configurable: true,
    });
    window.WI = WI;
    return {evaluations};
}

const run = needsGutter => new AsyncFunction('needsGutter', scriptText)(needsGutter);

const tests = {
    async readyAtOnceItAsksThePagesRuntimeOnceAndAnswersTrue() {
        const f = makeFrontend();
        assert.equal(await run(1), true);
        assert.deepEqual(f.evaluations, [{expression: '0', doNotPauseOnExceptionsAndMuteConsole: true}]);
    },
    async itWaitsForTheTargetAndItsInitialisation() {
        let initialise;
        const initialised = new Promise(resolve => { initialise = resolve; });
        const f = makeFrontend({targetAfter: 1000, gutterAfter: null, initialization: [initialised]});
        const answer = run(0);
        while (now < 1000) {
            await new Promise(resolve => realSetTimeout(resolve, 0));
        }
        for (let turn = 0; turn < 10; ++turn) {
            await new Promise(resolve => realSetTimeout(resolve, 0));
        }
        assert.equal(f.evaluations.length, 0, 'the page is asked only once the target is initialised');
        initialise();
        assert.equal(await answer, true);
        assert.equal(f.evaluations.length, 1);
    },
    async aTargetThatNeverComesFailsAfterTheBudget() {
        const f = makeFrontend({targetAfter: null});
        await assert.rejects(run(1), {message: 'Inspector debugger target did not become ready'});
        assert.ok(now > 5000 && now <= 5000 + step);
        assert.equal(f.evaluations.length, 0);
    },
    async theGutterSharesTheBudgetWithTheTarget() {
        // The target came at once, the gutter script only after the 5000 ms that both waits share.
        let f = makeFrontend({targetAfter: 0, gutterAfter: 5100});
        await assert.rejects(run(1), {message: 'Gutter debugger did not become ready'});
        assert.equal(f.evaluations.length, 0);
        // The target took most of the budget: a gutter script late by the rest fails too.
        f = makeFrontend({targetAfter: 4000, gutterAfter: 5100});
        await assert.rejects(run(1), {message: 'Gutter debugger did not become ready'});
        f = makeFrontend({targetAfter: 2000, gutterAfter: 4000});
        assert.equal(await run(1), true);
    },
    async withoutBreakpointsItDoesNotWaitForTheGutter() {
        const f = makeFrontend({gutterAfter: null});
        assert.equal(await run(0), true);
        assert.equal(await run(false), true);
        assert.equal(f.evaluations.length, 2);
        await assert.rejects(run(1), {message: 'Gutter debugger did not become ready'});
    },
};

(async () => {
    for (const [name, test] of Object.entries(tests)) {
        try {
            await test();
            console.log(`ok ${name}`);
        } catch (error) {
            console.log(`FAILED ${name}`);
            console.log(error);
            process.exitCode = 1;
        }
    }
})();
