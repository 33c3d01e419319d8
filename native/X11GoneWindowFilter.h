#pragma once

#include <QAbstractNativeEventFilter>

#include <deque>

// The toolkit's own X connection still knows a plug-in window that the server destroyed with the
// browser window it lived in, and tears it down with requests that can only fail. Their errors are
// expected: this filter drops the BadWindow and BadDrawable errors about such windows, and lets every
// other error through to the toolkit's log.
class X11GoneWindowFilter : public QAbstractNativeEventFilter
{
public:
    // Gone windows remembered at most; the oldest is forgotten first.
    static constexpr int kMaxGoneWindows = 64;

    void remember(unsigned long window);
    bool isGone(unsigned long window) const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

private:
    std::deque<unsigned long> m_gone;
};
