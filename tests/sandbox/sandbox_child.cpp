// Builds what a media process builds before it confines itself, applies the sandbox, then prints one
// tab-separated line per finding for tst_sandbox: the layers, the kernel's view of them, what still
// works (reading under /usr, a descriptor opened before, TCP, name resolution, the pipeline given
// built once before and once after) and the probe's acts.
//   sandbox_child [--landlock-abi N] [--read PATH] [--write PATH] [--tcp-port N] [--resolve HOST]
//                 [--pipeline LAUNCH-LINE]
#include "mediaipc/UniqueFd.h"
#include "sandbox/Sandbox.h"
#include "sandbox/SandboxProbe.h"

#ifdef SANDBOX_CHILD_HAS_GSTREAMER
#include <gst/gst.h>
#endif

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using Confinement::Sandbox;
using Confinement::SandboxPolicy;
using Confinement::SandboxProbe;
using MediaIpc::UniqueFd;

namespace
{

// Writes one finding as key, tab, value. tst_sandbox splits only at the first tab, so a value may
// hold further tabs, as the status and probe lines do.
void line(const std::string& key, const std::string& value)
{
    std::printf("%s\t%s\n", key.c_str(), value.c_str());
}

// Reads errno, so it must be evaluated right after the call that failed, before any other call can
// change errno.
std::string errorText()
{
    return std::strerror(errno);
}

// Counts the entries of /proc/self/task other than "." and "..", one per thread. Gives -1 when the
// directory cannot be opened.
int threadCount()
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

// Reports only the NoNewPrivs and Seccomp fields, with the whitespace after the colon dropped. For
// example "Seccomp:\t2" becomes "status\tSeccomp\t2".
void printStatus()
{
    std::ifstream status("/proc/self/status");
    std::string text;
    while (std::getline(status, text)) {
        const std::size_t colon = text.find(':');
        const std::string name = text.substr(0, colon);
        if (name == "NoNewPrivs" || name == "Seccomp")
            line("status", name + "\t" + text.substr(text.find_first_not_of(" \t", colon + 1)));
    }
}

// "ok" only when the file opened and at least one byte was read; an empty file also prints the
// errno text.
void readFile(const std::string& path)
{
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char buffer[64];
    line("read", file.isValid() && read(file.get(), buffer, sizeof buffer) > 0 ? "ok" : errorText());
}

// The descriptor was opened before the sandbox was applied. The length leaves out the terminating
// NUL, and anything short of a full write counts as failure.
void writeThrough(const UniqueFd& file)
{
    static const char kText[] = "written after the sandbox\n";
    line("write", write(file.get(), kText, sizeof kText - 1) == sizeof kText - 1 ? "ok" : errorText());
}

// Connects to the loopback address and sends "hello", which tst_sandbox reads back on its
// listener.
void connectTcp(int port)
{
    const UniqueFd socketFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static const char kHello[] = "hello";
    const bool ok =
        socketFd.isValid() &&
        connect(socketFd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        write(socketFd.get(), kHello, sizeof kHello - 1) == sizeof kHello - 1;
    line("tcp", ok ? "ok" : errorText());
}

// getaddrinfo reports through its return code, not errno, hence gai_strerror.
void resolve(const std::string& host)
{
    addrinfo* found = nullptr;
    const int error = getaddrinfo(host.c_str(), nullptr, nullptr, &found);
    line("resolve", error == 0 ? "ok" : gai_strerror(error));
    if (found)
        freeaddrinfo(found);
}

#ifdef SANDBOX_CHILD_HAS_GSTREAMER
// A bound against a pipeline that never ends; the test's own timeout is longer.
constexpr GstClockTime kPipelineBound = 60 * GST_SECOND;

// Handoff callback of the sink: one call per buffer that reaches it.
void countFrame(GstElement*, GstBuffer*, GstPad*, gpointer frames)
{
    ++*static_cast<int*>(frames);
}

// Returns nullptr after printing an "unavailable" line when parsing fails. gst_parse_launch may
// return an element along with the error, so it is released here.
GstElement* buildPipeline(const std::string& launch, int* frames)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    if (error) {
        line("unavailable", error->message);
        g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        return nullptr;
    }
    // Frames are counted only on an element named "sink"; without one the count stays 0.
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    if (sink) {
        g_object_set(sink, "signal-handoffs", TRUE, nullptr);
        g_signal_connect(sink, "handoff", G_CALLBACK(countFrame), frames);
        gst_object_unref(sink);
    }
    return pipeline;
}

// Takes ownership of the pipeline and always releases it. Only an end of stream prints the frame
// count; an error or the bound running out prints "error" with a reason.
void runPipeline(const std::string& name, GstElement* pipeline, const int* frames)
{
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, kPipelineBound, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        line(name, "frames\t" + std::to_string(*frames));
    } else if (message) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        line(name, std::string("error\t") + error->message);
        g_error_free(error);
    } else {
        line(name, "error\tno end of stream");
    }
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}
#endif

} // namespace

// Arguments are read as key/value pairs: an unpaired last argument is ignored, and a repeated key
// keeps its last value.
int main(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2)
        options[argv[i]] = argv[i + 1];

    // Opened without O_CREAT, so the file must already exist; tst_sandbox creates it empty.
    // Without --write the descriptor stays invalid and nothing is written.
    const UniqueFd written(
        options.count("--write") ? open(options["--write"].c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC) : -1);
#ifdef SANDBOX_CHILD_HAS_GSTREAMER
    // The media process loads GStreamer's registry before it confines itself.
    gst_init(nullptr, nullptr);
    // This pipeline is built before the sandbox and run after it, so both the earlier build and
    // the later run are checked.
    int framesBefore = 0;
    GstElement* before =
        options.count("--pipeline") ? buildPipeline(options["--pipeline"], &framesBefore) : nullptr;
#endif

    SandboxPolicy policy = Sandbox::defaultPolicy();
    // The kernel's ABI stands in for an older kernel's, or for none (0).
    if (options.count("--landlock-abi")) {
        const int abi = std::atoi(options["--landlock-abi"].c_str());
        // Replaces the policy's ABI query with a fixed answer; for example "--landlock-abi 0"
        // makes it report none.
        policy.landlockAbi = [abi] { return abi; };
    }
    // Counted before apply, so the output shows how many threads existed when the sandbox took
    // effect.
    line("threads", std::to_string(threadCount()));
    const Confinement::SandboxReport report = Sandbox::apply(policy);
    for (const std::string& layer : report.inForce)
        line("inForce", layer);
    for (const std::string& layer : report.missing)
        line("missing", layer);
    printStatus();

    // Each probe line reads act, refused flag ("1" or "0") and detail, in that order.
    for (const Confinement::ProbeResult& result : SandboxProbe::run())
        line("probe", result.act + "\t" + (result.refused ? "1" : "0") + "\t" + result.detail);
    if (options.count("--read"))
        readFile(options["--read"]);
    if (written.isValid())
        writeThrough(written);
    if (options.count("--tcp-port"))
        connectTcp(std::atoi(options["--tcp-port"].c_str()));
    if (options.count("--resolve"))
        resolve(options["--resolve"]);
#ifdef SANDBOX_CHILD_HAS_GSTREAMER
    if (before)
        runPipeline("pipelineBefore", before, &framesBefore);
    int framesAfter = 0;
    // Built after the sandbox, so parsing and element creation under confinement are checked too.
    GstElement* after =
        options.count("--pipeline") ? buildPipeline(options["--pipeline"], &framesAfter) : nullptr;
    if (after)
        runPipeline("pipelineAfter", after, &framesAfter);
#else
    if (options.count("--pipeline"))
        line("unavailable", "built without GStreamer");
#endif
    // Output goes to a pipe and is therefore fully buffered; it is flushed here so that all of it
    // reaches the parent before exit.
    std::fflush(stdout);
    return EXIT_SUCCESS;
}
