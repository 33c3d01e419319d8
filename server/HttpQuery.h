#pragma once

#include <QString>

// Fields of the URL query of an HTTP image request. A field is only found after an "&", so the
// first parameter of a query that does not start with "&" is never seen.
class HttpQuery
{
public:
    // What follows "&" + name + "=" up to the next "&" or the end; empty when missing.
    static QString field(const QString& query, const QString& name);
    static bool isLastPackage(const QString& query);
    // A decimal integer, 0 when the text is not one.
    static int toInt(const QString& text);
};
