#include "video/WebClientComponents.h"

#include "video/BridgeReply.h"
#include "video/VideoCommandTable.h"
#include "video/VideoControl.h"
#include "video/VideoWidget.h"

#include <QJsonDocument>

namespace
{

// The four calling forms of the library's document functions; the compiler holds each table
// row to the form its function really has.
template <typename Function>
QJsonDocument* callWidgetRequest(Function function, QWidget* widget, const QJsonObject& request)
{
    const QJsonDocument params(request);
    return function(widget, &params);
}

template <typename Function>
QJsonDocument* callWidget(Function function, QWidget* widget, const QJsonObject&)
{
    return function(widget);
}

template <typename Function>
QJsonDocument* callRequest(Function function, QWidget*, const QJsonObject& request)
{
    const QJsonDocument params(request);
    return function(&params);
}

template <typename Function>
QJsonDocument* callNoArgs(Function function, QWidget*, const QJsonObject&)
{
    return function();
}

} // namespace

#define LOCALSERVICE_DEFINE_COMPONENT_CALL(method, function, form)                                           \
    QString WebClientComponents::method(const QJsonObject& request)                                          \
    {                                                                                                        \
        return BridgeReply::fromResult(request, call##form(function, m_videoWidget, request));               \
    }
LOCALSERVICE_VIDEO_WINDOW_COMMANDS(LOCALSERVICE_DEFINE_COMPONENT_CALL)
#undef LOCALSERVICE_DEFINE_COMPONENT_CALL

QString WebClientComponents::startPlay(const QJsonObject& request)
{
    QJsonObject params = request;
    params.insert(QStringLiteral("playGroup"), m_videoWidget->playGroup());
    return BridgeReply::fromResult(request, callWidgetRequest(VC_Play, m_videoWidget, params));
}

QString WebClientComponents::setPlayBackType(const QJsonObject& request)
{
    m_videoWidget->setPlayGroup(request.value(QStringLiteral("type")).toInt());
    return BridgeReply::skeletonText(request);
}
