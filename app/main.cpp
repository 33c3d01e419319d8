#include "LocalServiceVersion.h"
#include "app/AppLog.h"
#include "app/LogSink.h"
#include "app/OpenFileLimit.h"
#include "app/OriginDialog.h"
#include "app/ServiceContext.h"
#include "app/ServicePaths.h"
#include "app/ServiceSettings.h"
#include "app/ServiceTray.h"
#include "app/SingleInstance.h"
#include "app/SitesWindow.h"
#include "app/TerminationSignals.h"
#include "dispatch/MessageDispatch.h"
#ifdef LOCALSERVICE_HAVE_X11
#include "native/X11Desktop.h"
#endif
#ifdef Q_OS_WIN
#include "native/Win32Desktop.h"
#endif
#include "server/OriginDecisions.h"
#include "server/OriginPolicy.h"
#include "server/WebServer.h"
#include "slf/SlfLibrary.h"
#include "video/VideoControl.h"
#ifdef LOCALSERVICE_VIDEO_LOADER
#include "videoloader/VideoLibraryLoader.h"
#endif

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
constexpr int kVideoLibraryExitCode = 3;

// Without a display the service still runs, on Qt's offscreen platform.
void useOffscreenWithoutDisplay()
{
#ifdef Q_OS_LINUX
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
}

struct CommandLine {
    // Empty: the default configuration file.
    QString configPath;
    // Empty: the log file of the configuration, if any.
    QString logPath;
};

CommandLine parseCommandLine(const QApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local companion service for web pages that show and control video."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption(
        QStringLiteral("config"),
        QStringLiteral("Read the settings from <file> instead of LocalServiceConfig.json beside the "
                       "executable or in the configuration folders."),
        QStringLiteral("file"));
    const QCommandLineOption logOption(
        QStringLiteral("log"),
        QStringLiteral("Write the log to <file> as well as to the standard error stream."),
        QStringLiteral("file"));
    parser.addOptions({configOption, logOption});
    parser.process(app);
    return {parser.value(configOption), parser.value(logOption)};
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

// The default file is optional; a file named on the command line must exist. What is wrong
// inside the file goes to *warnings, to be logged once the log is set up.
bool loadSettings(const QString& explicitPath, ServiceSettings& settings, QStringList* warnings)
{
    const QString path = explicitPath.isEmpty() ? ServicePaths::defaultConfigFile() : explicitPath;
    if (path.isEmpty())
        return true;
    QByteArray content;
    QString error;
    if (readFile(path, content, error)) {
        for (const QString& warning : settings.apply(content))
            warnings->append(QStringLiteral("configuration file %1: %2").arg(path, warning));
        return true;
    }
    if (explicitPath.isEmpty())
        return true;
    QTextStream(stderr) << "LocalService: cannot read configuration file " << explicitPath << ": " << error
                        << '\n';
    return false;
}

// The log file of the command line, else that of the configuration. A failure leaves the log on stderr.
QString openLogFile(LogSink& sink, const QString& commandLinePath, const ServiceSettings& settings)
{
    QString path = commandLinePath.isEmpty() ? ServicePaths::configuredLogFile(settings.logFile)
                                             : QDir::current().absoluteFilePath(commandLinePath);
    if (path.isEmpty())
        return QString();
    QString error;
    if (sink.openFile(path, LogFile::kDefaultMaxBytes, &error))
        return path;
    qCWarning(lcApp).noquote() << QStringLiteral("cannot open log file %1: %2").arg(path, error);
    return QString();
}

// The real window system when Qt runs on X11 or Windows; none (the simulated desktop) otherwise.
std::unique_ptr<NativeDesktop> openNativeDesktop()
{
#ifdef LOCALSERVICE_HAVE_X11
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return X11Desktop::open();
#endif
#ifdef Q_OS_WIN
    if (QGuiApplication::platformName() == QLatin1String("windows"))
        return std::make_unique<Win32Desktop>();
#endif
    return nullptr;
}

OriginPolicy::Settings originSettings(const ServiceSettings& settings)
{
    OriginPolicy::Settings origins;
    OriginPolicy::parseMode(settings.originPolicy, &origins.mode);
    origins.allowed = settings.allowedOrigins;
    return origins;
}

// Which video control library runs, or why none can: told once the log is set up.
struct VideoLibraryStart {
    bool loaded = true;
    QString line;
};

#ifdef LOCALSERVICE_VIDEO_LOADER
// Loads the video control library that LOCALSERVICE_VIDEO_LIBRARY chooses.
VideoLibraryStart loadVideoLibrary()
{
    VideoLibraryLoader loader;
    QString error;
    const QStringList candidates = VideoLibraryLoader::candidates(
        qEnvironmentVariable(VideoLibraryLoader::kSettingName), ServicePaths::videoLibraryFolders(), &error);
    if (candidates.isEmpty() || !loader.load(candidates, &error))
        return {false, error};
    return {true, QStringLiteral("video control library loaded: %1").arg(loader.fileName())};
}
#endif

// The library is initialised before the instance check, so a second instance initialises it too.
VideoLibraryStart startVideoLibrary()
{
#ifdef LOCALSERVICE_VIDEO_LOADER
    VideoLibraryStart start = loadVideoLibrary();
#else
    VideoLibraryStart start;
#endif
    if (start.loaded)
        VC_Release(VC_Initialize(nullptr));
    return start;
}

void logListeningPort(const WebServer& server, const ServiceSettings& settings)
{
    if (server.isListening())
        qCInfo(lcApp).noquote() << QStringLiteral("listening on 127.0.0.1:%1").arg(server.serverPort());
    else
        qCWarning(lcApp).noquote() << QStringLiteral("not listening: no port from %1 to %2 could be used")
                                          .arg(settings.firstPort)
                                          .arg(settings.limitPort() - 1);
}

} // namespace

int main(int argc, char* argv[])
{
    LogSink logSink;
    useOffscreenWithoutDisplay();
    OpenFileLimit::raiseToHardLimit();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("LocalService"));
    QApplication::setApplicationVersion(QStringLiteral(LOCALSERVICE_VERSION));
    const CommandLine commandLine = parseCommandLine(app);
    // From here on, a stop request ends the event loop once it runs, with a clean teardown.
    TerminationSignals quitOnSignal;

    const VideoLibraryStart videoLibrary = startVideoLibrary();
    ServiceSettings settings;
    QStringList settingsWarnings;
    if (!loadSettings(commandLine.configPath, settings, &settingsWarnings))
        return kUsageErrorExitCode;
    QString instanceFailure;
    if (!checkSingleInstance(settings.instanceKey, &instanceFailure)) {
        // Only to stderr: the log file belongs to the running instance.
        for (const QString& warning : qAsConst(settingsWarnings))
            qCWarning(lcApp).noquote() << warning;
        if (!videoLibrary.loaded)
            qCCritical(lcApp).noquote() << videoLibrary.line;
        QTextStream(stderr) << instanceFailure << '\n';
        return kAnotherInstanceExitCode;
    }
    const QString logPath = openLogFile(logSink, commandLine.logPath, settings);
    for (const QString& warning : qAsConst(settingsWarnings))
        qCWarning(lcApp).noquote() << warning;
    if (!videoLibrary.loaded) {
        qCCritical(lcApp).noquote() << videoLibrary.line;
        return kVideoLibraryExitCode;
    }
    if (!videoLibrary.line.isEmpty())
        qCInfo(lcApp).noquote() << videoLibrary.line;
    SlfLibrary::setCandidates(ServicePaths::slfCandidates());

    qCDebug(lcApp).noquote() << QString::number(settings.firstPort);
    // Declared before the server, so that they outlive its connections.
    OriginDecisions originDecisions(OriginDecisions::defaultFilePath());
    OriginDialog originDialog;
    OriginPolicy originPolicy(originSettings(settings), &originDialog, &originDecisions);
    ServiceContext context(openNativeDesktop());
    context.dispatch().setMaxCellsPlayingPerOrigin(settings.maxCellsPlayingPerOrigin);
    WebServer& server = context.server();
    server.setOriginPolicy(&originPolicy);
    qCDebug(lcApp) << "server start begin";
    server.startServer(settings.firstPort, settings.limitPort());
    qCDebug(lcApp) << "server start end";
    logListeningPort(server, settings);

    QApplication::setQuitOnLastWindowClosed(false);
    SitesWindow sitesWindow(originPolicy, originDecisions);
    ServiceTray tray(server.serverPort(), logPath);
    QObject::connect(&server, &WebServer::connectionCountChanged, &tray, &ServiceTray::setConnectedPages);
    QObject::connect(&tray, &ServiceTray::sitesRequested, &sitesWindow, &SitesWindow::showAndRaise);
    QObject::connect(&tray, &ServiceTray::quitRequested, &app, &QApplication::quit);
    return QApplication::exec();
}
