#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QVector>

#include <memory>

struct _XDisplay;
class X11Atoms;
class X11PropertyReader;

// Another X client, as a test needs one: it makes windows the way a browser would, and reads back what
// the server shows (tree, shapes, stacking, pixels).
class X11TestClient
{
public:
    explicit X11TestClient(const QString& display);
    ~X11TestClient();
    X11TestClient(const X11TestClient&) = delete;
    X11TestClient& operator=(const X11TestClient&) = delete;

    bool isOpen() const { return m_display != nullptr; }
    _XDisplay* display() const { return m_display; }
    unsigned long root() const;

    // A top-level window with WM_CLASS ("instance", className) and a title in _NET_WM_NAME (UTF-8) and
    // WM_NAME (Latin-1); with netName false only in WM_NAME.
    unsigned long createTopLevel(const QString& title, const QString& className, const QRect& rect,
                                 bool map = true, bool netName = true);
    unsigned long createChild(unsigned long parent, const QRect& rect, bool map = true,
                              bool inputOnly = false);
    // The title in WM_NAME, and in _NET_WM_NAME too (a browser showing another tab).
    void setTitle(unsigned long window, const QString& title);
    void map(unsigned long window);
    void unmap(unsigned long window);
    // ICCCM withdrawal: unmap and tell the window manager.
    void withdraw(unsigned long window);
    void destroy(unsigned long window);
    void move(unsigned long window, int x, int y);
    void sync();

    bool exists(unsigned long window);
    unsigned long parentOf(unsigned long window);
    QVector<unsigned long> children(unsigned long window);
    // Root coordinates of the window's inside.
    QRect geometry(unsigned long window);
    bool isViewable(unsigned long window);
    bool isShaped(unsigned long window);
    // The bounding shape as rectangles in window coordinates.
    QVector<QRect> shape(unsigned long window);
    QVector<unsigned long> windowListProperty(unsigned long window, const char* name);
    QString title(unsigned long window);
    // A window below the root (in any depth) whose title contains the text; 0 if none.
    unsigned long findByTitle(const QString& text);
    QImage grabScreen();

private:
    unsigned long findByTitleBelow(unsigned long window, const QString& text);

    _XDisplay* m_display = nullptr;
    std::unique_ptr<X11Atoms> m_atoms;
    std::unique_ptr<X11PropertyReader> m_properties;
};
