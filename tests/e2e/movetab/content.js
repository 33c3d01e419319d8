// Passes the page's request to move its tab on to the extension, which alone may move tabs.
window.addEventListener('message', (event) => {
    if (event.source === window && event.data && event.data.moveTab) {
        chrome.runtime.sendMessage({moveTab: event.data.moveTab});
    }
});
