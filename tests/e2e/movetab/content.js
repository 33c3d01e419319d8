// Passes the page's request to move its tab on to the extension, which alone may move tabs. Injected at
// the page's load and perhaps again by the extension's start: one listener only.
if (!globalThis.moveTabListening) {
    globalThis.moveTabListening = true;
    // The extension's worker may not take messages yet: ask again until it answers.
    const ask = (moveTab, triesLeft) => chrome.runtime.sendMessage({moveTab})
        .then((reply) => reply && reply.moving ? undefined : Promise.reject(new Error('no answer')))
        .catch(() => triesLeft > 0 && setTimeout(() => ask(moveTab, triesLeft - 1), 200));
    window.addEventListener('message', (event) => {
        if (event.source === window && event.data && event.data.moveTab) {
            ask(event.data.moveTab, 20);
        }
    });
}
