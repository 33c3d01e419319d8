#pragma once

#include <QColor>
#include <QRgb>
#include <QString>

// Colours read back from the screen or a picture: scaling and colour conversion blur them a little.
namespace ScreenColour
{

constexpr int kTolerance = 48;

inline bool near(QRgb pixel, quint32 rgb)
{
    return qAbs(qRed(pixel) - int((rgb >> 16U) & 0xffU)) <= kTolerance &&
           qAbs(qGreen(pixel) - int((rgb >> 8U) & 0xffU)) <= kTolerance &&
           qAbs(qBlue(pixel) - int(rgb & 0xffU)) <= kTolerance;
}

inline QString describe(QRgb pixel)
{
    return QStringLiteral("rgb(%1,%2,%3)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel));
}

inline bool near(const QColor& seen, const QColor& expected)
{
    return near(seen.rgb(), quint32(expected.rgb()) & 0xffffffU);
}

inline QString describe(const QColor& colour)
{
    return describe(colour.rgb());
}

} // namespace ScreenColour
