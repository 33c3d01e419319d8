#include "videoshared/LayoutMessage.h"

#include <QJsonArray>

namespace VideoShared
{

namespace
{

// Fractions come from a large nominal widget, so they do not depend on the widget's current size.
constexpr int kNominalSide = 100000;

} // namespace

QJsonObject LayoutMessage::describe(const GridLayout& layout, const Colors& colors, int borderWidth,
                                    int fullScreenCell)
{
    const QVector<QRect> rects = layout.cellRects(QSize(kNominalSide, kNominalSide));
    QJsonArray cells;
    for (int index = 0; index < rects.size(); ++index) {
        const QRect& rect = rects.at(index);
        const bool hidden = layout.isHidden(index) || rect.isEmpty();
        cells.append(
            QJsonObject{{QStringLiteral("index"), index},
                        {QStringLiteral("x"), hidden ? 0.0 : double(rect.x()) / kNominalSide},
                        {QStringLiteral("y"), hidden ? 0.0 : double(rect.y()) / kNominalSide},
                        {QStringLiteral("width"), hidden ? 0.0 : double(rect.width()) / kNominalSide},
                        {QStringLiteral("height"), hidden ? 0.0 : double(rect.height()) / kNominalSide},
                        {QStringLiteral("hidden"), hidden}});
    }
    const QJsonObject colorNames{{QStringLiteral("background"), colors.background.name()},
                                 {QStringLiteral("subBackground"), colors.subBackground.name()},
                                 {QStringLiteral("border"), colors.border.name()},
                                 {QStringLiteral("selectedBorder"), colors.selectedBorder.name()}};
    return {{QStringLiteral("cells"), cells},
            {QStringLiteral("selected"), layout.selected()},
            {QStringLiteral("fullScreenCell"), fullScreenCell},
            {QStringLiteral("colors"), colorNames},
            {QStringLiteral("borderWidth"), borderWidth}};
}

} // namespace VideoShared
