// The tab that asked goes to a new window, which then takes the bounds the page named (the browser's
// --window-position would otherwise place it where the first one is); the page in it lives on.
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
    if (message.moveTab && sender.tab) {
        chrome.windows.create({tabId: sender.tab.id, focused: true})
            .then((created) => chrome.windows.update(created.id, message.moveTab));
        sendResponse({moving: true});
    }
});

// A busy browser may load the pages it starts with before this extension: they get the content script
// now, as they would have at their load.
chrome.tabs.query({url: 'http://127.0.0.1/*'}).then((tabs) => tabs.forEach((tab) =>
    chrome.scripting.executeScript({target: {tabId: tab.id}, files: ['content.js']}).catch(() => {})));
