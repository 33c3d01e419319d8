#include "app/ServiceSettings.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "dispatch/ValidPathRegistry.h"
#ifdef LOCALSERVICE_HAVE_X11
#include "native/X11Desktop.h"
#endif
#include "server/WebServer.h"
#include "video/VideoControl.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace
{

constexpr int kUsageErrorExitCode = 2;
constexpr int kAnotherInstanceExitCode = -1;

// Without a display the service still runs, on Qt's offscreen platform.
void useOffscreenWithoutDisplay()
{
#ifdef Q_OS_LINUX
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
}

// Returns the --config file, or an empty string for the file beside the executable.
QString parseCommandLine(const QApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local companion service for web pages that show and control video."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption(
        QStringLiteral("config"),
        QStringLiteral("Read the settings from <file> instead of LocalServiceConfig.json beside the "
                       "executable."),
        QStringLiteral("file"));
    parser.addOption(configOption);
    parser.process(app);
    return parser.value(configOption);
}

bool readFile(const QString& path, QByteArray& content, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    content = file.readAll();
    return true;
}

// The file beside the executable is optional; a file named on the command line must exist.
bool loadSettings(const QString& explicitPath, ServiceSettings& settings)
{
    const QString path =
        explicitPath.isEmpty()
            ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("LocalServiceConfig.json"))
            : explicitPath;
    QByteArray content;
    QString error;
    if (readFile(path, content, error)) {
        settings.apply(content);
        return true;
    }
    if (explicitPath.isEmpty())
        return true;
    QTextStream(stderr) << "LocalService: cannot read configuration file " << explicitPath << ": " << error
                        << '\n';
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    useOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("LocalService"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.117"));
    const QString configPath = parseCommandLine(app);

    // The real window system when Qt runs on X11; the simulated desktop otherwise.
    std::unique_ptr<NativeDesktop> desktop;
#ifdef LOCALSERVICE_HAVE_X11
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        desktop = X11Desktop::open();
#endif
    if (desktop)
        NativeDesktop::setCurrent(desktop.get());

    VC_Release(VC_Initialize(nullptr));

    ServiceSettings settings;
    if (!loadSettings(configPath, settings))
        return kUsageErrorExitCode;
    if (!checkSingleInstance(settings.instanceKey))
        return kAnotherInstanceExitCode;

    qDebug().noquote() << QString::number(settings.firstPort);
    auto server = std::make_unique<WebServer>(nullptr);
    qDebug("server start begin");
    server->startServer(settings.firstPort, settings.limitPort());
    qDebug("server start end");
    ValidPathRegistry::publish(server.get());

    QApplication::setQuitOnLastWindowClosed(false);
    TerminationSignals quitOnSignal;
    const int result = QApplication::exec();

    ValidPathRegistry::publish(nullptr);
    server.reset();
    // The server hands its dispatcher to deferred deletion; run it while the application exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
