// localservice-media: one plug-in window's media process (docs/media-process.md).
#include "mediaipc/UniqueFd.h"
#include "mediaprocess/CodecTable.h"
#include "mediaprocess/GstHandle.h"
#include "mediaprocess/MediaServer.h"

#ifdef MEDIA_SANDBOX
#include "sandbox/Sandbox.h"
#include "sandbox/SandboxProbe.h"
#endif

#include <X11/Xlib.h>
#include <glib.h>
#include <gst/gst.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>

namespace
{

using MediaProcess::MediaServer;

constexpr int kUsageStatus = 2;

// Elements the pipelines make by name beside those of the codec table: loaded before the sandbox
// closes the file system, so no plug-in is looked for afterwards.
const char* const kPipelineFactories[] = {
    "rtspsrc",
    "rtpbin",
    "rtpjitterbuffer",
    "rtpsession",
    "rtpssrcdemux",
    "rtpptdemux",
    "rtpstorage",
    "udpsrc",
    "udpsink",
    "souphttpsrc",
    "fdsink",
    "parsebin",
    "typefind",
    "qtdemux",
    "matroskademux",
    "tee",
    "queue",
    "videocrop",
    "videoscale",
    "videoconvert",
    "capsfilter",
    "appsink",
    "audioconvert",
    "fakesink",
    "matroskamux",
    "mp4mux",
    "jpegenc",
    "pngenc",
    "jpegparse",
    "aacparse",
    "appsrc",
    "decodebin",
    // Talk.
    "audioresample",
    "mulawenc",
    "alawenc",
    "avenc_aac",
    "voaacenc",
    "rtppcmupay",
    "rtppcmapay",
    "rtpmp4gpay",
};

int socketArgument(int argc, char** argv)
{
    for (int index = 1; index + 1 < argc; ++index) {
        if (std::strcmp(argv[index], "--socket") == 0) {
            char* end = nullptr;
            const long fd = std::strtol(argv[index + 1], &end, 10);
            if (end && *end == '\0' && fd >= 0)
                return int(fd);
        }
    }
    return -1;
}

// A cell window that went away mid-picture is no reason to end the process.
int ignoreXError(Display*, XErrorEvent* event)
{
    std::fprintf(stderr, "localservice-media: X error %d (request %d)\n", int(event->error_code),
                 int(event->request_code));
    return 0;
}

Display* openDisplay()
{
    if (!std::getenv("DISPLAY"))
        return nullptr;
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (display)
        XSetErrorHandler(ignoreXError);
    return display;
}

// Loads every plug-in the pipelines use, and answers the folders they came from.
std::set<std::string> loadPlugins()
{
    std::set<std::string> folders;
    std::vector<std::string> names = MediaProcess::CodecTable::factories();
    names.insert(names.end(), std::begin(kPipelineFactories), std::end(kPipelineFactories));
    GstRegistry* registry = gst_registry_get();
    for (const std::string& name : names) {
        MediaProcess::GstHandle<GstPluginFeature> feature(
            gst_registry_find_feature(registry, name.c_str(), GST_TYPE_ELEMENT_FACTORY));
        if (!feature)
            continue;
        MediaProcess::GstHandle<GstPluginFeature> loaded(gst_plugin_feature_load(feature.get()));
        GstPlugin* plugin = loaded ? gst_plugin_feature_get_plugin(loaded.get()) : nullptr;
        if (!plugin)
            continue;
        if (const gchar* file = gst_plugin_get_filename(plugin)) {
            gchar* folder = g_path_get_dirname(file);
            folders.insert(folder);
            g_free(folder);
        }
        gst_object_unref(plugin);
    }
    // Finding a stream's type asks every type finder.
    GList* finders = gst_type_find_factory_get_list();
    for (GList* item = finders; item; item = item->next)
        MediaProcess::GstHandle<GstPluginFeature>(gst_plugin_feature_load(GST_PLUGIN_FEATURE(item->data)));
    gst_plugin_feature_list_free(finders);
    return folders;
}

void confine(const std::set<std::string>& pluginFolders, MediaServer::Startup* startup)
{
#ifdef MEDIA_SANDBOX
    Confinement::SandboxPolicy policy = Confinement::Sandbox::defaultPolicy();
    policy.readOnlyPaths.insert(policy.readOnlyPaths.end(), pluginFolders.begin(), pluginFolders.end());
    const Confinement::SandboxReport report = Confinement::Sandbox::apply(policy);
    startup->sandboxInForce = report.inForce;
    startup->sandboxMissing = report.missing;
    for (const std::string& layer : report.missing)
        std::fprintf(stderr, "localservice-media: sandbox layer missing: %s\n", layer.c_str());
    const char* probe = std::getenv("LOCALSERVICE_MEDIA_SANDBOX_PROBE");
    if (probe && std::strcmp(probe, "1") == 0) {
        for (const Confinement::ProbeResult& result : Confinement::SandboxProbe::run())
            startup->probe.push_back({result.act, result.refused, result.detail});
    }
#else
    (void)pluginFolders;
    startup->sandboxMissing = {"no_new_privs", "seccomp", "landlock"};
#endif
}

} // namespace

#ifdef __SANITIZE_ADDRESS__
// The leak checker stops the process's threads with ptrace at exit, which the sandbox refuses: in a
// sanitized build it would end every run with its own failure. Address errors are still caught.
extern "C" int __lsan_is_turned_off() // NOLINT(bugprone-reserved-identifier,readability-identifier-naming)
{
    return 1;
}
#endif

int main(int argc, char** argv)
{
    const int socket = socketArgument(argc, argv);
    if (socket < 0) {
        std::fprintf(stderr, "usage: %s --socket FD\n", argv[0]);
        return kUsageStatus;
    }
    // A recording into a pipe whose reader left must fail as a write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // GIO's settings would be read and written under the home, which the sandbox closes: its network
    // code needs none of them.
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    MediaServer::Startup startup;
    startup.display = openDisplay();
    gst_init(nullptr, nullptr);
    // Overlay clocks show local time: GLib reads the zone once and keeps it, so it is read while the
    // sandbox still lets it open the zone file.
    g_time_zone_unref(g_time_zone_new_local());
    confine(loadPlugins(), &startup);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int status = 0;
    bool clean = true;
    {
        MediaServer server(MediaIpc::UniqueFd(socket), loop, startup);
        server.start();
        g_main_loop_run(loop);
        status = server.exitStatus();
        clean = server.stoppedCleanly();
        // A pipeline stuck in a source keeps its thread: leave without waiting for it.
        if (!clean)
            _exit(status);
    }
    g_main_loop_unref(loop);
    if (startup.display)
        XCloseDisplay(startup.display);
    return status;
}
