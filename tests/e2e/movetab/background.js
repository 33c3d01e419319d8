// The tab that asked goes to a new window, which then takes the bounds the page named (the browser's
// --window-position would otherwise place it where the first one is); the page in it lives on.
chrome.runtime.onMessage.addListener((message, sender) => {
    if (message.moveTab && sender.tab) {
        chrome.windows.create({tabId: sender.tab.id, focused: true})
            .then((created) => chrome.windows.update(created.id, message.moveTab));
    }
});
