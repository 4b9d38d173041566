#pragma once
// The element under test in a GstHarness: GStreamer set up once per program with the leaks tracer
// and the build's plug-in, an element made with properties and a bus of its own (so its messages
// can be read), and the checks that GStreamer's and the platform's live objects are back where
// they started.

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Zelt::Test {

// gst_init with GST_TRACERS=leaks, the build's plug-in folder scanned. Idempotent.
void ensureGStreamer();
// The leaks tracer's record of objects and mini objects made and freed from now on.
void startTrackingGStreamerObjects();
// "type address" of every object made since the tracking started and still alive; ends tracking.
std::vector<std::string> gstreamerObjectsLeftSinceTracking();

// What the harness answers upstream's latency query with: GStreamer's harness says live, a file
// source would not.
enum class Upstream { Live, NotLive };

struct ElementHarness {
    // `properties` as gst-launch writes them: "composition=sepia queue-size=2".
    explicit ElementHarness(const std::string& properties, const std::string& inputCaps,
                            Upstream upstream = Upstream::Live);
    ~ElementHarness();
    ElementHarness(const ElementHarness&) = delete;
    ElementHarness& operator=(const ElementHarness&) = delete;

    // A frame of the input caps, every byte `fill` (or from `bytes` when given), with the times.
    GstBuffer* frame(GstClockTime pts, GstClockTime duration, uint8_t fill = 0x80) const;
    GstFlowReturn push(GstBuffer* buffer) { return gst_harness_push(harness, buffer); }
    void endOfStream() { gst_harness_push_event(harness, gst_event_new_eos()); }
    // Every buffer the element has pushed so far (the caller's references).
    std::vector<GstBuffer*> pullAll();
    // The messages of a type posted so far (the caller's references).
    std::vector<GstMessage*> messages(GstMessageType type);

    GstHarness* harness = nullptr;
    GstElement* element = nullptr;
    GstBus* bus = nullptr;
    GstVideoInfo* info = nullptr;
};

void unrefAll(std::vector<GstBuffer*>& buffers);
void unrefAll(std::vector<GstMessage*>& messages);

} // namespace Zelt::Test
