#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>

class QTcpServer;
class QTcpSocket;

// Serves the test page on loopback and talks to it: the page takes its next step from GET /next and
// reports what it sees with POST /report. GET /clock answers the test's monotonic clock in milliseconds.
class PageServer : public QObject
{
    Q_OBJECT
public:
    explicit PageServer(const QString& pagePath, QObject* parent = nullptr);

    bool listen();
    quint16 port() const;
    void enqueue(const QJsonObject& step);
    // Also serves the files of folder under the URL path prefix ("/dist/"), nothing outside it.
    void serveFolder(const QByteArray& prefix, const QString& folder);
    // Reports in arrival order: {"kind": ..., "data": ...}.
    const QList<QJsonObject>& reports() const { return m_reports; }
    void clearReports()
    {
        m_reports.clear();
        m_reportsTaken = 0;
    }
    // Gives the page a step and waits, polling every pollMs, for the first report of that kind after
    // the ones taken so far; answers its data, or an empty object when none comes in timeoutMs. Every
    // report that has come by then counts as taken: the page reports some kinds again and again.
    QJsonObject takeReport(const QString& kind, const QJsonObject& step, int timeoutMs, int pollMs);
    void skipReports() { m_reportsTaken = int(m_reports.size()); }

private slots:
    void onNewConnection();

private:
    void handle(QTcpSocket* socket);
    void answer(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body);

    bool serveFile(QTcpSocket* socket, const QByteArray& path);

    QString m_pagePath;
    QByteArray m_folderPrefix;
    QString m_folder;
    QTcpServer* m_server;
    QQueue<QJsonObject> m_steps;
    QList<QJsonObject> m_reports;
    int m_reportsTaken = 0;
};
