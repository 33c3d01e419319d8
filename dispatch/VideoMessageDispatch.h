#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// Serves the video.* commands: nearly all go to the window registry operation of their name;
// the path-guarded ones check or register the connection's valid paths first, and the point
// list runs on a pool thread while this thread keeps serving.
class VideoMessageDispatch : public QObject
{
    Q_OBJECT

public:
    explicit VideoMessageDispatch(QObject* parent = nullptr);

    // The methods of the video module, from the command table.
    static QStringList methods();

    void dispatchMessage(QString message);

signals:
    void messageResponse(QString strUUID, QString message);

public slots:
    void onMessageProcess(QString strResponse);

private:
    using ManagerOperation = QString (*)(QString strRequest);
    using Handler = std::function<void(VideoMessageDispatch&, const QString&)>;

    static const QHash<QString, Handler>& handlers();

    void serve(const QString& message, ManagerOperation operation);
    void serveRegisteringPaths(const QString& message, ManagerOperation operation,
                               QStringList (*pathsOfReply)(const QJsonObject&));
    void servePathChecked(const QString& message, ManagerOperation operation,
                          QStringList (*pathsOfRequest)(const QJsonObject&));
    void deleteDownloadFile(const QString& message);
    void getSlfPointList(const QString& message);
};
