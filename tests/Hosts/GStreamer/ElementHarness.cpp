/*
 * Runs one tesselpatch element inside a GstHarness and finds the GStreamer objects a test leaves
 * alive. ensureGStreamer prepares the process once and stores the leaks tracer in a global that
 * the two tracking functions read, so it has to run before them. A harness takes frames made by
 * frame() through push(), and pullAll() and messages() hand back what came out as references that
 * the unrefAll overloads release. Tracking is started first and read last, once the harness and
 * those references are gone, or they would be counted as left.
 */
#include "tests/Hosts/GStreamer/ElementHarness.h"

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace Zelt::Test {

namespace {

// Holds its own reference for the life of the process; null until ensureGStreamer has found the
// tracer.
GstTracer* gLeaksTracer = nullptr;

} // namespace

void ensureGStreamer() {
    static std::once_flag once;
    std::call_once(once, [] {
        // gst_init reads these variables, so they are in place before it is called; a later change
        // would not load the tracer or move the registry.
        setenv("GST_TRACERS", "leaks", 1);
        setenv("GST_REGISTRY", ZELT_GST_TEST_REGISTRY, 1);
        // Only the build's plug-in, scanned in this process: a sanitizer build's plug-in does not
        // load into the uninstrumented scanner program, and the machine's plug-ins stay out of the
        // sanitizers' view (and out of the time the tests take).
        setenv("GST_REGISTRY_FORK", "no", 1);
        setenv("GST_PLUGIN_SYSTEM_PATH_1_0", ZELT_GST_PLUGIN_DIR, 1);
        unsetenv("GST_PLUGIN_PATH");
        unsetenv("GST_PLUGIN_PATH_1_0");
        gst_init(nullptr, nullptr);
        // The list comes with a reference to each tracer and g_list_free_full drops them, so the
        // one that is kept takes another first.
        GList* tracers = gst_tracing_get_active_tracers();
        for (GList* item = tracers; item; item = item->next)
            if (std::strcmp(G_OBJECT_TYPE_NAME(item->data), "GstLeaksTracer") == 0)
                gLeaksTracer = GST_TRACER(gst_object_ref(item->data));
        g_list_free_full(tracers, gst_object_unref);
        // Without the element no test can run; say why once instead of failing every one of them.
        GstElementFactory* factory = gst_element_factory_find("tesselpatch");
        if (!factory) {
            std::fprintf(stderr, "the plug-in in %s does not register tesselpatch\n", ZELT_GST_PLUGIN_DIR);
            std::abort();
        }
        gst_object_unref(factory);
    });
}

void startTrackingGStreamerObjects() {
    if (!gLeaksTracer) {
        ADD_FAILURE() << "the leaks tracer is not active";
        return;
    }
    g_signal_emit_by_name(gLeaksTracer, "activity-start-tracking");
}

// Takes the removed entries out of the created ones; what remains is alive. An address can be used
// again after a free, so equal entries are counted: two objects made and one removed at the same
// address leave one entry. Without a tracer or a checkpoint the result is empty.
std::vector<std::string> gstreamerObjectsLeftSinceTracking() {
    std::vector<std::string> left;
    if (!gLeaksTracer) return left;
    GstStructure* checkpoint = nullptr;
    g_signal_emit_by_name(gLeaksTracer, "activity-get-checkpoint", &checkpoint);
    g_signal_emit_by_name(gLeaksTracer, "activity-stop-tracking");
    if (!checkpoint) return left;
    // Entries carry the type name and the address as text, so reading them takes no reference.
    auto entries = [checkpoint](const char* field) {
        std::multiset<std::string> found;
        const GValue* list = gst_structure_get_value(checkpoint, field);
        for (guint index = 0; list && index < gst_value_list_get_size(list); ++index) {
            const GstStructure* entry = gst_value_get_structure(gst_value_list_get_value(list, index));
            const char* type = gst_structure_get_string(entry, "type-name");
            const char* address = gst_structure_get_string(entry, "address");
            found.insert(std::string(type ? type : "?") + " " + (address ? address : "?"));
        }
        return found;
    };
    std::multiset<std::string> created = entries("objects-created-list");
    for (const std::string& removed : entries("objects-removed-list"))
        if (const auto match = created.find(removed); match != created.end()) created.erase(match);
    left.assign(created.begin(), created.end());
    gst_structure_free(checkpoint);
    return left;
}

ElementHarness::ElementHarness(const std::string& properties, const std::string& inputCaps,
                               Upstream upstream) {
    ensureGStreamer();
    element = gst_element_factory_make("tesselpatch", nullptr);
    if (!element) {
        ADD_FAILURE() << "no element tesselpatch";
        return;
    }
    // Turns the floating reference into one that the destructor drops.
    gst_object_ref_sink(element);
    gchar** assignments = g_strsplit(properties.c_str(), " ", -1);
    for (gchar** assignment = assignments; *assignment; ++assignment) {
        // Splits at the first equals sign: "a=b=c" gives "a" and "b=c". A word without one has no
        // second part and is skipped.
        gchar** pair = g_strsplit(*assignment, "=", 2);
        if (pair[0] && pair[1]) gst_util_set_object_arg(G_OBJECT(element), pair[0], pair[1]);
        g_strfreev(pair);
    }
    g_strfreev(assignments);
    bus = gst_bus_new();
    gst_element_set_bus(element, bus);
    // The properties and the bus are in place by now because making the harness starts the
    // element.
    harness = gst_harness_new_with_element(element, "sink", "src");
    // Before the caps, which is when the element asks.
    gst_harness_set_live(harness, upstream == Upstream::Live);
    gst_harness_set_src_caps_str(harness, inputCaps.c_str());
    GstCaps* caps = gst_caps_from_string(inputCaps.c_str());
    info = gst_video_info_new();
    gst_video_info_from_caps(info, caps);
    gst_caps_unref(caps);
}

ElementHarness::~ElementHarness() {
    // The members stay null when the constructor gave up without an element, hence the checks.
    if (harness) gst_harness_teardown(harness);
    if (element) {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_element_set_bus(element, nullptr);
        gst_object_unref(element);
    }
    if (bus) {
        // Flushing drops the unread messages, and with them the references they hold to the
        // element.
        gst_bus_set_flushing(bus, TRUE);
        gst_object_unref(bus);
    }
    if (info) gst_video_info_free(info);
}

GstBuffer* ElementHarness::frame(GstClockTime pts, GstClockTime duration, uint8_t fill) const {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(info), nullptr);
    gst_buffer_memset(buffer, 0, fill, GST_VIDEO_INFO_SIZE(info));
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = duration;
    return buffer;
}

std::vector<GstBuffer*> ElementHarness::pullAll() {
    std::vector<GstBuffer*> buffers;
    // Returns at once when nothing is queued, so frames a worker still holds are missed unless the
    // stream was ended first.
    while (GstBuffer* buffer = gst_harness_try_pull(harness))
        buffers.push_back(buffer);
    return buffers;
}

std::vector<GstMessage*> ElementHarness::messages(GstMessageType type) {
    std::vector<GstMessage*> found;
    // Empties the bus: messages of other types are dropped, so types wanted from the same run have
    // to be asked for together, joined with |.
    while (GstMessage* message = gst_bus_pop(bus)) {
        if (GST_MESSAGE_TYPE(message) & type)
            found.push_back(message);
        else
            gst_message_unref(message);
    }
    return found;
}

void unrefAll(std::vector<GstBuffer*>& buffers) {
    for (GstBuffer* buffer : buffers)
        gst_buffer_unref(buffer);
    buffers.clear();
}

void unrefAll(std::vector<GstMessage*>& messages) {
    for (GstMessage* message : messages)
        gst_message_unref(message);
    messages.clear();
}

} // namespace Zelt::Test
