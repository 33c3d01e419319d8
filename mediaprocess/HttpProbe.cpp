/*
 * Makes a single HTTP request through a paused two-element pipeline and reduces the server's
 * answer to File or Live. start() builds the pipeline and arms a bus watch and a timer. Whichever
 * comes first, the response headers, an error or end-of-stream, or the timeout, calls finish().
 * finish() removes the other sources, hands the pipeline to the reaper and runs the callback once.
 * The watch and the timer carry the probe as their data, so end() must remove them before the
 * probe goes, and the destructor calls it for that.
 */
#include "mediaprocess/HttpProbe.h"

#include "mediaprocess/Reaper.h"

#include <strings.h>

#include <cstdlib>
#include <string>

namespace MediaProcess
{

namespace
{

gboolean onBus(GstBus*, GstMessage* message, gpointer probe)
{
    // Returning false removes the watch, which matches m_busWatch having been cleared in
    // onBusMessage().
    return static_cast<HttpProbe*>(probe)->onBusMessage(message) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean onTimer(gpointer probe)
{
    static_cast<HttpProbe*>(probe)->onTimeout();
    return G_SOURCE_REMOVE;
}

// A header's value whatever the case of its name; empty when absent.
std::string header(const GstStructure* headers, const char* name)
{
    // Field names are compared ignoring case, so a content-length field answers to Content-Length.
    for (int index = 0; index < gst_structure_n_fields(headers); ++index) {
        const char* field = gst_structure_nth_field_name(headers, guint(index));
        if (strcasecmp(field, name) != 0)
            continue;
        const GValue* value = gst_structure_get_value(headers, field);
        if (G_VALUE_HOLDS_STRING(value))
            return g_value_get_string(value) ? g_value_get_string(value) : "";
        // A header sent more than once comes as an array of texts: the first one stands.
        if (GST_VALUE_HOLDS_ARRAY(value) && gst_value_array_get_size(value) > 0) {
            const GValue* first = gst_value_array_get_value(value, 0);
            if (G_VALUE_HOLDS_STRING(first) && g_value_get_string(first))
                return g_value_get_string(first);
        }
    }
    return std::string();
}

bool positiveNumber(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // The text must be all digits and above zero, so "0", "" and "12a" fail; strtoull saturates on
    // overflow, so a very long number still counts.
    return std::strtoull(text.c_str(), nullptr, 10) > 0;
}

} // namespace

HttpProbe::HttpProbe(const PlaySettings& settings, Reaper& reaper)
    : m_settings(settings)
    , m_reaper(reaper)
{
}

HttpProbe::~HttpProbe()
{
    end();
}

HttpProbe::Answer HttpProbe::answerOf(const GstStructure* httpHeaders)
{
    guint status = 0;
    const GstStructure* response = nullptr;
    // Any status other than 200, or missing response headers, counts as live.
    if (!httpHeaders || !gst_structure_get_uint(httpHeaders, "http-status-code", &status) || status != 200 ||
        !gst_structure_get(httpHeaders, "response-headers", GST_TYPE_STRUCTURE, &response, nullptr) ||
        !response)
        return Answer::Live;
    // gst_structure_get gives a copy.
    auto* owned = const_cast<GstStructure*>(response);
    std::string ranges = header(response, "Accept-Ranges");
    // Accept-Ranges "Bytes" with Content-Length "1048576" gives File; "none", or a missing or zero
    // length, gives Live.
    const bool file = g_ascii_strcasecmp(ranges.c_str(), "bytes") == 0 &&
                      positiveNumber(header(response, "Content-Length"));
    gst_structure_free(owned);
    return file ? Answer::File : Answer::Live;
}

void HttpProbe::start(int timeoutMs, Done done)
{
    m_done = std::move(done);
    ElementHandle source = makeElement("souphttpsrc");
    ElementHandle sink = makeElement("fakesink");
    // Failures here call done before start() returns, still on the main loop.
    if (!source || !sink)
        return finish(Answer::Live);
    g_object_set(source.get(), "location", m_settings.url.c_str(), nullptr);
    if (!m_settings.user.empty())
        g_object_set(source.get(), "user-id", m_settings.user.c_str(), "user-pw", m_settings.password.c_str(),
                     nullptr);
    m_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    gst_bin_add_many(GST_BIN(m_pipeline.get()), source.get(), sink.get(), nullptr);
    if (!gst_element_link(source.get(), sink.get()))
        return finish(Answer::Live);
    const GstHandle<GstBus> bus(gst_element_get_bus(m_pipeline.get()));
    m_busWatch = gst_bus_add_watch(bus.get(), onBus, this);
    m_timer = g_timeout_add(guint(timeoutMs), onTimer, this);
    // Paused is enough: the source asks the server and the sink holds the first bytes.
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        finish(Answer::Live);
}

bool HttpProbe::onBusMessage(GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ELEMENT: {
        const GstStructure* structure = gst_message_get_structure(message);
        if (!structure || !gst_structure_has_name(structure, "http-headers"))
            return true;
        // Zeroed before finish() because returning false removes the watch, and end() must not
        // remove it a second time.
        m_busWatch = 0;
        finish(answerOf(structure));
        return false;
    }
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_EOS:
        // The pipeline of the run meets the same fault and reports it.
        m_busWatch = 0;
        finish(Answer::Live);
        return false;
    default:
        return true;
    }
}

void HttpProbe::onTimeout()
{
    // The timer removes itself by returning G_SOURCE_REMOVE, so end() must not remove it again.
    m_timer = 0;
    finish(Answer::Live);
}

void HttpProbe::finish(Answer answer)
{
    end();
    // Moved out so that a second finish() finds no callback, and done runs at most once.
    Done done = std::move(m_done);
    m_done = nullptr;
    // Last: it may destroy this probe.
    if (done)
        done(answer);
}

void HttpProbe::end()
{
    if (m_busWatch)
        g_source_remove(m_busWatch);
    m_busWatch = 0;
    if (m_timer)
        g_source_remove(m_timer);
    m_timer = 0;
    if (m_pipeline)
        m_reaper.reap(std::move(m_pipeline));
}

} // namespace MediaProcess
