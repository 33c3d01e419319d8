// Command texts through the dispatcher and its command tables into the stand-in video library, on
// the offscreen platform. Every answer must be empty or a JSON object. One plug-in window, under the
// uuid of the seeds, is there for every text; whatever else a text creates is released after it.
#include "FuzzCheck.h"
#include "dispatch/MessageDispatch.h"
#include "dispatch/ValidPathRegistry.h"
#include "native/SimulatedDesktop.h"
#include "windows/WindowControlManager.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace
{

// The path-guarded commands are fuzzed up to their guard: no path a fuzzed text names is ever
// handed to the library, which would read or write it.
class RefusingRegistry : public ValidPathRegistry
{
public:
    void addValidPath(const QString&, const QString&) override {}
    bool isValidPath(const QString&, const QString&) override { return false; }
};

const QString WindowUuid = QStringLiteral("{6f1c2a9e-1b7d-4c1e-9a55-3d2f0c8e7b10}");

struct Fixture {
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QApplication> app;
    RefusingRegistry registry;
    SimulatedDesktop desktop;
    std::unique_ptr<WindowControlManager> windows;
    std::unique_ptr<MessageDispatch> dispatch;
};

// Never destroyed: at exit the stand-in library drops its statics in an order no destructor of ours
// can follow, and libFuzzer leaves by exit().
Fixture& fixture()
{
    static Fixture* const f = new Fixture;
    return *f;
}

// setLocalConfig makes the library store folders that later calls write into.
bool writesLibraryConfiguration(const QString& text)
{
    const QJsonObject command = QJsonDocument::fromJson(text.toUtf8()).object();
    return command.value(QStringLiteral("cmd"))
        .toString()
        .contains(QStringLiteral("LocalConfig"), Qt::CaseInsensitive);
}

void ensureWindow()
{
    if (fixture().windows->window(WindowUuid))
        return;
    const QJsonObject rect{{"left", 0}, {"top", 0}, {"width", 320}, {"height", 240}};
    const QJsonObject command{
        {"cmd", "window.createWnd"}, {"uuid", WindowUuid}, {"sequence", "0"}, {"rect", rect}};
    fixture().dispatch->dispatchMessage(
        QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact)));
}

void releaseOthers()
{
    WindowControlManager* manager = fixture().windows.get();
    for (const QString& uuid : manager->windowUuids()) {
        if (uuid != WindowUuid)
            manager->releaseWindow(uuid);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fixture& f = fixture();
    f.dir = std::make_unique<QTemporaryDir>();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VIDEO_CONTROL_CONFIG", f.dir->filePath(QStringLiteral("config.json")).toUtf8());
    qputenv("VIDEO_CONTROL_BROWSE", f.dir->filePath(QStringLiteral("chosen.txt")).toUtf8());
    qunsetenv("VIDEO_CONTROL_SCRIPT");
    qunsetenv("VIDEO_CONTROL_TRACE");
    // The handlers' debug lines would cost more than the calls they describe.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    f.app = std::make_unique<QApplication>(*argc, *argv);
    f.windows = std::make_unique<WindowControlManager>(f.desktop);
    f.dispatch = std::make_unique<MessageDispatch>(*f.windows);
    f.dispatch->setPathRegistry(&f.registry);
    QObject::connect(f.dispatch.get(), &MessageDispatch::messageResponse, f.dispatch.get(),
                     [](QString, QString message) {
                         fuzzCheck(message.isEmpty() || QJsonDocument::fromJson(message.toUtf8()).isObject(),
                                   "an answer is empty or a JSON object");
                     });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    if (writesLibraryConfiguration(text))
        return -1;
    ensureWindow();
    fixture().dispatch->dispatchMessage(text);
    releaseOthers();
    return 0;
}
