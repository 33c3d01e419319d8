#pragma once

#include <QJsonObject>
#include <QString>

namespace OpenVideo
{

// A text shown over a cell's picture: its top-left at x, y and its height a fraction of the
// picture's; with clock on the picture's time follows it.
struct OverlayText {
    static constexpr int kMaxTexts = 16;
    static constexpr int kMaxLength = 256;

    int id = 0;
    QString text;
    double x = 0;
    double y = 0;
    double size = 0.05;
    QString color = QStringLiteral("#ffffff");
    bool clock = false;

    static bool fromJson(const QJsonObject& object, OverlayText* text, QString* error);
    QJsonObject toJson() const;
};

} // namespace OpenVideo
