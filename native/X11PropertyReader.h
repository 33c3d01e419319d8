#pragma once

#include <QString>

#include <optional>
#include <vector>

struct _XDisplay;
class X11Atoms;

// Reads window properties. Every read is one request with its reply; an X error makes it come back
// empty, and the caller decides whether the error matters (traps it or ignores it).
class X11PropertyReader
{
public:
    X11PropertyReader(_XDisplay* display, const X11Atoms& atoms);

    // A format-32 list of the given type (0, AnyPropertyType, takes any type); empty when the property is
    // missing or of another type or format.
    std::vector<unsigned long> list(unsigned long window, unsigned long property, unsigned long type) const;
    std::vector<unsigned long> windowList(unsigned long window, unsigned long property) const;
    std::vector<unsigned long> atomList(unsigned long window, unsigned long property) const;
    std::vector<unsigned long> cardinalList(unsigned long window, unsigned long property) const;
    // The first item of a format-32 property of any type.
    std::optional<long> cardinal(unsigned long window, unsigned long property) const;
    // _NET_WM_NAME (UTF-8), else WM_NAME in its own encoding (UTF-8 or Latin-1).
    QString title(unsigned long window) const;
    // The class part of WM_CLASS (Latin-1).
    QString className(unsigned long window) const;

private:
    struct Property {
        unsigned long type = 0;
        int format = 0;
        unsigned long count = 0;
        std::vector<unsigned char> bytes;
    };
    std::optional<Property> read(unsigned long window, unsigned long property, unsigned long type,
                                 long maxLength) const;
    std::vector<unsigned long> longs(const Property& property) const;

    _XDisplay* m_display;
    const X11Atoms& m_atoms;
};
