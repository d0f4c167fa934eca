// The page-output capture script (resources/Inspector/PageOutputCapture.js) against a fake document.
// Run: node PageOutputCaptureScriptTest.js <script>
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');

const scriptText = fs.readFileSync(process.argv[2], 'utf8').replace('%RUN%', 'RUN-1');

// A fresh page: the script runs at its start; answers the posted messages and what each document received.
function loadPage() {
    const posted = [];
    const received = [];
    class Document {
        constructor(name) { this.name = name; }
        write(...parts) { received.push([this.name, 'write', parts]); return 'wrote'; }
        writeln(...parts) { received.push([this.name, 'writeln', parts]); }
    }
    globalThis.window = globalThis;
    globalThis.Document = Document;
    globalThis.document = new Document('page');
    window.webkit = {messageHandlers: {previewOutput: {postMessage: m => posted.push(JSON.parse(JSON.stringify(m)))}}};
    (0, eval)(scriptText);
    return {posted, received, Document};
}

// Arguments are converted and joined; writeln adds a line feed; the document gets the strings.
{
    const {posted, received} = loadPage();
    assert.equal(document.write(1, 2), 'wrote');
    document.writeln('line');
    document.write();
    assert.deepEqual(posted, [{run: 'RUN-1', text: '12', truncated: false},
                              {run: 'RUN-1', text: 'line\n', truncated: false},
                              {run: 'RUN-1', text: '', truncated: false}]);
    assert.deepEqual(received, [['page', 'write', ['1', '2']], ['page', 'writeln', ['line']], ['page', 'write', []]]);
}

// A document made by script is neither captured nor converted.
{
    const {posted, received, Document} = loadPage();
    const other = new Document('other');
    other.write(1, {});
    assert.equal(posted.length, 0);
    assert.equal(received[0][0], 'other');
    assert.equal(received[0][2][0], 1, 'the argument as it was');
}

// A write that fills the budget exactly is posted whole and marked; later writes post nothing but still write.
{
    const {posted, received} = loadPage();
    document.write('a'.repeat(262140));
    document.write('bcdef');
    assert.deepEqual(posted.map(m => [m.text.length, m.truncated]), [[262140, false], [4, true]]);
    const exact = loadPage();
    document.write('a'.repeat(262144));
    document.write('more');
    assert.deepEqual(exact.posted.map(m => [m.text.length, m.truncated]), [[262144, true]]);
    assert.equal(exact.received.length, 2);
    assert.equal(received.length, 2);
}

console.log('page output capture script: all cases passed');
