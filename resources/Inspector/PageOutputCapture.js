// Injected at the start of every document of a JavaScript preview: forwards what the page writes into its own
// document with document.write and document.writeln to the "previewOutput" message handler, at most 262144 UTF-16
// code units per document. The first statement is written per run (the run's identifier).
(() => {
    const run = '%RUN%';
    let remaining = 262144;
    for (const name of ['write', 'writeln']) {
        const kept = Document.prototype[name];
        Document.prototype[name] = function (...parts) {
            if (this !== document) {
                return kept.apply(this, parts);
            }
            const strings = parts.map(String);
            const text = strings.join('') + (name === 'writeln' ? '\n' : '');
            if (remaining > 0) {
                const chunk = text.slice(0, remaining);
                remaining -= chunk.length;
                window.webkit.messageHandlers.previewOutput.postMessage(
                    {run, text: chunk, truncated: text.length > chunk.length || remaining === 0});
            }
            return kept.apply(this, strings);
        };
    }
})();
