#pragma once

#include <QJsonObject>
#include <QString>

namespace OpenVideo
{

// How a shape looks and whether the user may change it: the style of one shape, and the style a
// cell gives the shapes the user draws next.
struct ShapeStyle {
    static constexpr int kMinLineWidth = 1;
    static constexpr int kMaxLineWidth = 16;
    static constexpr int kMaxLabelLength = 128;
    static constexpr int kMaxGridSize = 64;
    static constexpr int kDefaultGridSize = 8;

    QString color = QStringLiteral("#ff0000");
    int lineWidth = 2;
    // Empty: no fill.
    QString fill;
    double fillOpacity = 0;
    QString label;
    bool editable = true;
    // Lines: "none", "leftToRight", "rightToLeft" or "both".
    QString direction = QStringLiteral("none");
    // Grids: the size a grid drawn with the mouse gets.
    int rows = kDefaultGridSize;
    int columns = kDefaultGridSize;

    // Takes the members the object has; false with the reason, and nothing changed, for a bad one.
    bool update(const QJsonObject& members, QString* error);
    void writeTo(QJsonObject* members) const;

    // "#rrggbb" in lower case; empty for anything else.
    static QString colourName(const QJsonValue& value);
    static bool readGridSize(const QJsonObject& members, const QString& key, int* size, QString* error);
};

} // namespace OpenVideo
