// The element tesselpatch in a harness: caps, pixels, timing, the worker's drops and drain,
// property changes while playing, a broken composition, state cycling, and no leaks.

#include "tests/Hosts/GStreamer/ElementHarness.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace Zelt::Test {
namespace {

// Integer division: 33,333,333 ns, so thirty frames are 10 ns short of a second. The tests derive
// both times and totals from this value, which keeps their comparisons exact.
constexpr GstClockTime kFrame = GST_SECOND / 30;

// capsOf("BGRA") gives "video/x-raw,format=BGRA,width=32,height=18,framerate=30/1".
std::string capsOf(const char* format, int width = 32, int height = 18) {
    return std::string("video/x-raw,format=") + format + ",width=" + std::to_string(width) +
           ",height=" + std::to_string(height) + ",framerate=30/1";
}

// Reads the caps that arrived at the harness's own sink pad, which is what the element negotiated
// downstream, for example "BGRA 48x18". The words "none" and "unparsed" match no expected text, so
// a missing or unreadable format fails the comparison.
std::string outputFormat(GstHarness* harness) {
    GstCaps* caps = gst_pad_get_current_caps(harness->sinkpad);
    if (!caps) return "none";
    GstVideoInfo info;
    std::string text = "unparsed";
    if (gst_video_info_from_caps(&info, caps))
        text = std::string(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info))) + " " +
               std::to_string(GST_VIDEO_INFO_WIDTH(&info)) + "x" +
               std::to_string(GST_VIDEO_INFO_HEIGHT(&info));
    gst_caps_unref(caps);
    return text;
}

// BGRA bytes of the output buffer, rows of width*4 bytes (the video meta's stride honoured).
std::vector<uint8_t> bgraPixels(GstBuffer* buffer, int width, int height) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRA, width, height);
    GstVideoFrame frame;
    std::vector<uint8_t> pixels;
    // A buffer that cannot be mapped gives an empty vector, so callers check the size before they
    // index the result.
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return pixels;
    for (int y = 0; y < height; ++y) {
        // Steps by the stride but copies width*4 bytes, so padding at the end of a row is left
        // out: at 18 pixels 72 bytes are kept of each row, however long it is in memory. That
        // makes the pictures of buffers with different strides comparable.
        const auto* row = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                          y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        pixels.insert(pixels.end(), row, row + width * 4);
    }
    gst_video_frame_unmap(&frame);
    return pixels;
}

// Wraps each test in a count of live objects. GStreamer's tracking runs from SetUp to TearDown, so
// whatever a test makes has to be released by the end of its body; an ElementHarness does that
// when its scope closes, while pulled buffers and messages need unrefAll.
class TesselPatchElement : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ensureGStreamer();
        // Classes, templates and the bundle's process-wide state are made once; they are not leaks.
        ElementHarness warmUp("composition=sepia", capsOf("BGRA"));
        // push() takes over the frame. With the default queue the output may not be ready when
        // pullAll looks, which does not matter here: the frame has been through the element and
        // the harness is torn down with the rest.
        warmUp.push(warmUp.frame(0, kFrame));
        auto buffers = warmUp.pullAll();
        unrefAll(buffers);
    }
    void SetUp() override { startTrackingGStreamerObjects(); }
    void TearDown() override {
        // Reading the list also ends the tracking, so it is done once and kept for the message.
        const auto left = gstreamerObjectsLeftSinceTracking();
        // gtest evaluates the streamed operands on failure alone, so front() is not called on an
        // empty list.
        EXPECT_TRUE(left.empty()) << left.size() << " GStreamer objects still alive, the first "
                                  << left.front();
        mPlatform.expectBalanced();
    }

private:
    // Made with the fixture object, before SetUp runs, so its span encloses the whole test body;
    // TearDown asks it for the balance.
    LiveObjectsGuard mPlatform;
};

TEST_F(TesselPatchElement, TakesEveryMappedFormatAndGivesBgraOrTheSameFormatWithoutAComposition) {
    // Nine input formats, each with and without a composition. At 48 pixels a v210 row is exactly
    // one 128-byte group, so the width suits the packed format without a partial group.
    for (const char* format : {"BGRA", "ARGB", "RGB", "RGB15", "RGB16", "UYVY", "YUY2", "v210", "v216"}) {
        SCOPED_TRACE(format);
        for (const bool withComposition : {true, false}) {
            // With queue-size=0 the rendering happens inside push(), so the one buffer is there as
            // soon as push() returns and no end of stream is needed to bring it out.
            ElementHarness h(withComposition ? "composition=sepia queue-size=0" : "queue-size=0",
                             capsOf(format, 48, 18));
            ASSERT_EQ(h.push(h.frame(0, kFrame)), GST_FLOW_OK);
            auto buffers = h.pullAll();
            ASSERT_EQ(buffers.size(), 1u);
            // A composition renders to BGRA whatever came in; without one the input format has to
            // come out unchanged, for example "v210 48x18".
            EXPECT_EQ(outputFormat(h.harness),
                      (withComposition ? std::string("BGRA") : std::string(format)) + " 48x18");
            unrefAll(buffers);
        }
    }
}

TEST_F(TesselPatchElement, RefusesFormatsTheUnitWouldNeedConverted) {
    ensureGStreamer();
    GstElement* element = gst_element_factory_make("tesselpatch", nullptr);
    // The sink pad is asked directly, with the element still in its initial state, so no unit,
    // composition or harness takes part in the answer.
    GstPad* sink = gst_element_get_static_pad(element, "sink");
    for (const char* format : {"I420", "NV12", "v308", "AYUV", "BGRx", "GRAY8"}) {
        GstCaps* caps = gst_caps_from_string(capsOf(format).c_str());
        EXPECT_FALSE(gst_pad_query_accept_caps(sink, caps)) << format;
        gst_caps_unref(caps);
    }
    GstCaps* caps = gst_caps_from_string(capsOf("BGRA").c_str());
    // The counterpart to the loop above: a pad that refused all caps would pass the loop but fail
    // here.
    EXPECT_TRUE(gst_pad_query_accept_caps(sink, caps));
    gst_caps_unref(caps);
    gst_object_unref(sink);
    gst_object_unref(element);
}

TEST_F(TesselPatchElement, RendersSepiaOverAKnownFrame) {
    struct Case {
        std::array<uint8_t, 4> bgra;
    };
    const std::array cases{Case{{0, 0, 255, 255}},   Case{{0, 255, 0, 255}},     Case{{255, 0, 0, 255}},
                           Case{{40, 80, 120, 255}}, Case{{255, 255, 255, 255}}, Case{{0, 0, 0, 255}}};
    // Eighteen columns hold the six colours three times over, so each colour is checked at several
    // positions in a row.
    constexpr size_t kSide = 18; // column x holds case x % 6
    ElementHarness h("composition=sepia queue-size=0", capsOf("BGRA", kSide, kSide));
    GstBuffer* input = h.frame(0, kFrame);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(input, &map, GST_MAP_WRITE));
    // Writes at tight rows of 18*4 = 72 bytes, which is the stride that the BGRA caps imply;
    // frame() sized the buffer from the same caps.
    for (size_t row = 0; row < kSide; ++row)
        for (size_t x = 0; x < kSide; ++x)
            std::copy(cases[x % cases.size()].bgra.begin(), cases[x % cases.size()].bgra.end(),
                      map.data + (row * kSide + x) * 4);
    // The mapping has to end before push(), which gives the buffer away.
    gst_buffer_unmap(input, &map);
    ASSERT_EQ(h.push(input), GST_FLOW_OK);
    auto buffers = h.pullAll();
    ASSERT_EQ(buffers.size(), 1u);
    const auto pixels = bgraPixels(buffers[0], kSide, kSide);
    // Stops here when mapping failed or the size is off, since the loop below indexes the vector
    // without a check of its own.
    ASSERT_EQ(pixels.size(), kSide * kSide * 4);
    for (size_t row = 0; row < kSide; ++row)
        for (size_t x = 0; x < kSide; ++x) {
            const auto& bgra = cases[x % cases.size()].bgra;
            const double b = bgra[0], g = bgra[1], r = bgra[2];
            // In the byte order of BGRA: blue, green, red. For the case {40, 80, 120} this gives
            // 80.6, 103.5 and 116.2. White shows why the sums are capped: its red would be 1.351 *
            // 255 = 344.5 and becomes 255, while its blue stays at 238.9.
            const double expected[3] = {std::min(255.0, 0.272 * r + 0.534 * g + 0.131 * b),
                                        std::min(255.0, 0.349 * r + 0.686 * g + 0.168 * b),
                                        std::min(255.0, 0.393 * r + 0.769 * g + 0.189 * b)};
            const uint8_t* pixel = &pixels[(row * kSide + x) * 4];
            // A tolerance of two steps covers rounding in the renderer; alpha is compared exactly
            // below.
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(pixel[channel], expected[channel], 2.0)
                    << "pixel " << x << " row " << row << " channel " << channel;
            EXPECT_EQ(pixel[3], 255);
        }
    unrefAll(buffers);
}

TEST_F(TesselPatchElement, PassesFramesThroughWithoutACopy) {
    // Without a composition the unit hands out the frame it was given: the buffer that comes out
    // shows the very memory that went in.
    ElementHarness h("queue-size=0", capsOf("UYVY", 40, 18));
    GstBuffer* input = h.frame(0, kFrame);
    GstMapInfo in;
    ASSERT_TRUE(gst_buffer_map(input, &in, GST_MAP_READ));
    // Kept as a plain number to compare with later. The memory stays allocated because the output
    // buffer shows it, so an equal address cannot come from a free and a new allocation.
    const guint8* address = in.data;
    gst_buffer_unmap(input, &in);
    ASSERT_EQ(h.push(input), GST_FLOW_OK);
    auto buffers = h.pullAll();
    ASSERT_EQ(buffers.size(), 1u);
    GstMapInfo out;
    ASSERT_TRUE(gst_buffer_map(buffers[0], &out, GST_MAP_READ));
    // Equal content would not be enough to pass: a copy has the same bytes at a different address.
    EXPECT_EQ(out.data, address);
    gst_buffer_unmap(buffers[0], &out);
    unrefAll(buffers);
}

// The element between two pads of the test's own, whose downstream one answers the allocation
// query with or without GstVideoMeta and keeps the buffers it receives.
struct MetaPeer {
    // Chooses the answer to the allocation query: true lists GstVideoMeta in it, false leaves it
    // out.
    bool readsMeta;
    // Holds one reference for each buffer, filled by the collector's chain function and emptied by
    // renderThroughPeer.
    std::vector<GstBuffer*> received;
};

// Pushes one grey frame through a sepia element and returns the first buffer that came out, or
// null when none did. The caller owns the result; further buffers are released here. The pads hold
// a plain pointer to the peer, so it has to outlive the call.
GstBuffer* renderThroughPeer(MetaPeer& peer, const std::string& caps) {
    GstElement* element = gst_element_factory_make("tesselpatch", nullptr);
    gst_object_ref_sink(element);
    // The varargs carry no types, hence 0u for the unsigned property. A queue of zero makes the
    // push below synchronous, so the output has been collected when it returns.
    g_object_set(element, "composition", "sepia", "queue-size", 0u, nullptr);
    GstPad* feeder = gst_pad_new("feeder", GST_PAD_SRC);
    GstPad* collector = gst_pad_new("collector", GST_PAD_SINK);
    g_object_set_data(G_OBJECT(collector), "peer", &peer);
    // The pad takes a plain function pointer, so the lambda can capture nothing and finds the peer
    // through the data stored on the pad.
    gst_pad_set_query_function(collector, [](GstPad* pad, GstObject* parent, GstQuery* query) -> gboolean {
        auto* self = static_cast<MetaPeer*>(g_object_get_data(G_OBJECT(pad), "peer"));
        // Both answers return TRUE: the query is handled in either case, and the one difference
        // the element sees is whether the meta is listed.
        if (GST_QUERY_TYPE(query) == GST_QUERY_ALLOCATION) {
            if (self->readsMeta) gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
            return TRUE;
        }
        return gst_pad_query_default(pad, parent, query);
    });
    gst_pad_set_chain_function(collector, [](GstPad* pad, GstObject*, GstBuffer* buffer) -> GstFlowReturn {
        // A chain function owns the buffer it is given, so storing the pointer keeps that
        // reference and none is added.
        static_cast<MetaPeer*>(g_object_get_data(G_OBJECT(pad), "peer"))->received.push_back(buffer);
        return GST_FLOW_OK;
    });
    GstPad* sink = gst_element_get_static_pad(element, "sink");
    GstPad* source = gst_element_get_static_pad(element, "src");
    gst_pad_link(feeder, sink);
    gst_pad_link(source, collector);
    // An inactive pad refuses data, so both are activated before the first event is sent.
    gst_pad_set_active(feeder, TRUE);
    gst_pad_set_active(collector, TRUE);
    EXPECT_EQ(gst_element_set_state(element, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    // Stream start, caps, segment, then the buffer: GStreamer expects the sticky events in this
    // order ahead of any data.
    gst_pad_push_event(feeder, gst_event_new_stream_start("meta-peer"));
    GstCaps* input = gst_caps_from_string(caps.c_str());
    gst_pad_push_event(feeder, gst_event_new_caps(input));
    GstVideoInfo info;
    gst_video_info_from_caps(&info, input);
    // The event holds a reference of its own, so this one is dropped after the video info has been
    // read from the caps.
    gst_caps_unref(input);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(feeder, gst_event_new_segment(&segment));
    GstBuffer* frame = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    gst_buffer_memset(frame, 0, 0x80, GST_VIDEO_INFO_SIZE(&info));
    GST_BUFFER_PTS(frame) = 0;
    GST_BUFFER_DURATION(frame) = kFrame;
    EXPECT_EQ(gst_pad_push(feeder, frame), GST_FLOW_OK);
    // The element stops before its neighbours are deactivated and released, so nothing is still
    // streaming into a pad that goes away. The received buffers stay valid, as the vector holds
    // references to them.
    gst_element_set_state(element, GST_STATE_NULL);
    gst_pad_set_active(feeder, FALSE);
    gst_pad_set_active(collector, FALSE);
    for (GstPad* pad : {feeder, collector, sink, source})
        gst_object_unref(pad);
    gst_object_unref(element);
    // The plain pointers remain in the vector after this, so the peer is not to be used for
    // another run.
    GstBuffer* output = peer.received.empty() ? nullptr : peer.received.front();
    for (size_t index = 1; index < peer.received.size(); ++index)
        gst_buffer_unref(peer.received[index]);
    return output;
}

TEST_F(TesselPatchElement, GivesRowsOfItsOwnLengthOnlyToPeersThatReadTheVideoMeta) {
    // 18 BGRA pixels are 72 bytes; the unit's rows are longer.
    std::vector<uint8_t> first;
    for (const bool readsMeta : {true, false}) {
        SCOPED_TRACE(readsMeta ? "peer reads GstVideoMeta" : "peer does not");
        MetaPeer peer{readsMeta, {}};
        GstBuffer* output = renderThroughPeer(peer, capsOf("BGRA", 18, 18));
        ASSERT_NE(output, nullptr);
        const GstVideoMeta* meta = gst_buffer_get_video_meta(output);
        // With the meta the stride may exceed the 72 bytes of the pixels. Without it a peer has to
        // assume the default layout, so the buffer must be exactly 18*18*4 = 1296 bytes; a meta
        // may still be attached there if it states that same layout.
        if (readsMeta) {
            ASSERT_NE(meta, nullptr);
            EXPECT_GT(meta->stride[0], 72) << "the unit's own rows, not repacked";
        } else {
            EXPECT_TRUE(!meta || meta->stride[0] == 72);
            EXPECT_EQ(gst_buffer_get_size(output), 18u * 18u * 4u) << "rows of the default length";
        }
        const auto pixels = bgraPixels(output, 18, 18);
        EXPECT_EQ(pixels.size(), 18u * 18u * 4u);
        // The first pass, whose peer reads the meta, sets the reference; the second is compared
        // with it. bgraPixels has removed the padding by then, so the vectors differ only if the
        // picture does.
        if (first.empty())
            first = pixels;
        else
            EXPECT_EQ(pixels, first) << "the same picture either way";
        gst_buffer_unref(output);
    }
}

TEST_F(TesselPatchElement, AnswersUpstreamsAllocationItselfWithRoomForTheFramesItHoldsOnPages) {
    // Downstream's pools and metas are for the element's output, of another format and size: it is
    // not asked (the harness's sink would add the crop meta). Frames that start on a page are
    // read where they lie, so the element asks for that alignment.
    struct Case {
        const char* properties;
        // Frames the element may keep at once. The expected values are one for rendering in the
        // push, and otherwise the queue size in force plus two: 4 + 2 = 6 by default, 7 + 2 = 9,
        // and 10 + 2 = 12 when a duration is given.
        guint held;
    };
    for (const Case& c : {Case{"composition=sepia queue-size=0", 1}, Case{"composition=sepia", 6},
                          Case{"composition=sepia queue-size=7", 9}, Case{"queue-duration=1000000000", 12}}) {
        SCOPED_TRACE(c.properties);
        ElementHarness h(c.properties, capsOf("UYVY", 64, 36), Upstream::NotLive);
        // Puts the crop meta into the harness's answer as downstream. If the element passed the
        // query on, the meta would turn up in the result below.
        gst_harness_add_propose_allocation_meta(h.harness, GST_VIDEO_CROP_META_API_TYPE, nullptr);
        GstCaps* caps = gst_caps_from_string(capsOf("UYVY", 64, 36).c_str());
        GstQuery* query = gst_query_new_allocation(caps, TRUE);
        gst_caps_unref(caps);
        // The peer of the harness's source pad is the element's sink pad, so this asks the
        // question as an upstream element would.
        ASSERT_TRUE(gst_pad_peer_query(h.harness->srcpad, query));
        EXPECT_TRUE(gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr));
        EXPECT_FALSE(gst_query_find_allocation_meta(query, GST_VIDEO_CROP_META_API_TYPE, nullptr));
        ASSERT_EQ(gst_query_get_n_allocation_pools(query), 1u);
        GstBufferPool* pool = nullptr;
        guint size = 0, min = 0, max = 0;
        gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
        EXPECT_EQ(pool, nullptr);
        // UYVY takes two bytes a pixel: 64 * 36 * 2 = 4608, the size of an input frame and not of
        // the BGRA output.
        EXPECT_EQ(size, 64u * 36u * 2u);
        EXPECT_EQ(min, c.held);
        // Zero as the maximum means that the pool has no upper limit.
        EXPECT_EQ(max, 0u);
        // Parsing hands out a reference. The expectation above does not end the test, so a pool
        // that came back against it is released here; the allocator below is treated the same way.
        if (pool) gst_object_unref(pool);
        ASSERT_EQ(gst_query_get_n_allocation_params(query), 1u);
        GstAllocator* allocator = nullptr;
        GstAllocationParams params;
        gst_query_parse_nth_allocation_param(query, 0, &allocator, &params);
        EXPECT_EQ(allocator, nullptr);
        // GStreamer writes alignment as a mask, one less than the number of bytes: a page of 4096
        // bytes is stated as 4095.
        EXPECT_EQ(params.align + 1, static_cast<gsize>(sysconf(_SC_PAGESIZE)));
        if (allocator) gst_object_unref(allocator);
        gst_query_unref(query);
    }
}

TEST_F(TesselPatchElement, ReadsRowsOfTheLengthTheVideoMetaGives) {
    // The same grey picture with tight rows and with rows padded to 256 bytes: the same output.
    constexpr int kWidth = 40, kHeight = 18;
    std::vector<std::vector<uint8_t>> outputs;
    // Tight rows are 40 * 4 = 160 bytes, the others 256, so the two buffers hold 2880 and 4608
    // bytes for the same 40 by 18 pixels.
    for (const gint stride : {kWidth * 4, 256}) {
        SCOPED_TRACE(stride);
        ElementHarness h("composition=sepia queue-size=0", capsOf("BGRA", kWidth, kHeight));
        GstBuffer* input = gst_buffer_new_allocate(nullptr, static_cast<gsize>(stride) * kHeight, nullptr);
        // The fill differs from the pixel values written below, so padding read as picture would
        // change the output.
        gst_buffer_memset(input, 0, 0xEE, static_cast<gsize>(stride) * kHeight); // the padding
        GstMapInfo map;
        ASSERT_TRUE(gst_buffer_map(input, &map, GST_MAP_WRITE));
        // The grey rises by one with each row, from 0x30 to 0x41, with alpha at 255. Reading with
        // the wrong row length would therefore mix values of neighbouring rows instead of yielding
        // the same flat colour.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth * 4; ++x)
                map.data[y * stride + x] = static_cast<uint8_t>(x % 4 == 3 ? 255 : 0x30 + y);
        gst_buffer_unmap(input, &map);
        gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
        // BGRA has a single plane, so its stride is the first entry and the remaining ones are
        // zero. The meta is the place where the longer rows are stated, as the caps carry no
        // stride.
        gint strides[GST_VIDEO_MAX_PLANES] = {stride};
        gst_buffer_add_video_meta_full(input, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_BGRA, kWidth,
                                       kHeight, 1, offsets, strides);
        GST_BUFFER_PTS(input) = 0;
        GST_BUFFER_DURATION(input) = kFrame;
        ASSERT_EQ(h.push(input), GST_FLOW_OK);
        auto buffers = h.pullAll();
        ASSERT_EQ(buffers.size(), 1u);
        outputs.push_back(bgraPixels(buffers[0], kWidth, kHeight));
        unrefAll(buffers);
    }
    // Two empty vectors would compare equal, so the size is settled first: 40 * 18 * 4 = 2880
    // bytes.
    ASSERT_EQ(outputs[0].size(), static_cast<size_t>(kWidth * kHeight * 4));
    EXPECT_EQ(outputs[0], outputs[1]);
}

TEST_F(TesselPatchElement, KeepsPresentationTimesAndDurations) {
    // Covers rendering in the push, passing through, a long queue and the default queue. Four
    // frames fit the default queue of four, so none is dropped even though the harness is live.
    for (const char* properties : {"composition=sepia queue-size=0", "queue-size=0",
                                   "composition=sepia queue-size=20", "composition=sepia"}) {
        SCOPED_TRACE(properties);
        ElementHarness h(properties, capsOf("UYVY"));
        // The durations differ from one another, and the third frame ends at 93 ms while the
        // fourth starts at 5 s. Times computed from the frame rate or from the distance between
        // frames would not match these.
        const std::array<std::pair<GstClockTime, GstClockTime>, 4> times{
            {{0, 40 * GST_MSECOND},
             {40 * GST_MSECOND, 20 * GST_MSECOND},
             {60 * GST_MSECOND, 33 * GST_MSECOND},
             {5 * GST_SECOND, 1 * GST_MSECOND}}};
        for (const auto& [pts, duration] : times)
            ASSERT_EQ(h.push(h.frame(pts, duration)), GST_FLOW_OK);
        // Brings out what a worker still holds, so the count below does not depend on how fast it
        // renders.
        h.endOfStream();
        auto buffers = h.pullAll();
        ASSERT_EQ(buffers.size(), times.size());
        // Safe to index because the sizes were asserted equal; the order of the output has to be
        // the order of the input.
        for (size_t index = 0; index < times.size(); ++index) {
            EXPECT_EQ(GST_BUFFER_PTS(buffers[index]), times[index].first) << index;
            EXPECT_EQ(GST_BUFFER_DURATION(buffers[index]), times[index].second) << index;
        }
        unrefAll(buffers);
    }
}

// Pushes forty frames at a blur that cannot keep up with a queue of two, then checks the loss from
// three sides: the durations of the kept frames, the order of the messages, and the counts in the
// last QoS message.
TEST_F(TesselPatchElement, AWorkerWithASmallQueueDropsStretchesAndReportsQos) {
    constexpr int kFrames = 40;
    ElementHarness h("composition=blur queue-size=2 drop=true", capsOf("BGRA", 320, 180));
    for (int index = 0; index < kFrames; ++index)
        ASSERT_EQ(h.push(h.frame(index * kFrame, kFrame)), GST_FLOW_OK);
    h.endOfStream();
    auto buffers = h.pullAll();
    ASSERT_FALSE(buffers.empty());
    // Some frames have to survive and some have to be lost; how many depends on the speed of the
    // machine, so the later checks are written in terms of what came out.
    EXPECT_LT(buffers.size(), static_cast<size_t>(kFrames));
    GstClockTime total = 0;
    for (GstBuffer* buffer : buffers)
        total += GST_BUFFER_DURATION(buffer);
    // The kept frames are stretched over the dropped ones. If 15 of the 40 come out, their
    // durations still add up to 40 frames and not 15.
    EXPECT_EQ(total, kFrames * kFrame) << "the kept frames' durations cover the whole input";
    // Both types are taken in one call, since messages() drops those it was not asked for.
    auto messages = h.messages(static_cast<GstMessageType>(GST_MESSAGE_QOS | GST_MESSAGE_ELEMENT));
    const auto isLoad = [](GstMessage* message) {
        return GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT &&
               gst_structure_has_name(gst_message_get_structure(message), "tesselpatch-load");
    };
    const auto isQos = [](GstMessage* message) { return GST_MESSAGE_TYPE(message) == GST_MESSAGE_QOS; };
    const auto firstLoad = std::find_if(messages.begin(), messages.end(), isLoad);
    const auto firstQos = std::find_if(messages.begin(), messages.end(), isQos);
    ASSERT_NE(firstQos, messages.end());
    // This also fails when no load was reported: firstLoad is then the end of the list, which is
    // not before firstQos.
    EXPECT_LT(firstLoad, firstQos) << "the load is reported before the drops";
    // A QoS message goes with the frame that follows drops and counts the frames up to it; frames
    // kept after the last drop come after the last message.
    const auto lastQos = std::find_if(messages.rbegin(), messages.rend(), isQos);
    GstFormat format;
    guint64 processed = 0, dropped = 0;
    gst_message_parse_qos_stats(*lastQos, &format, &processed, &dropped);
    gboolean live = FALSE;
    guint64 running = 0, stream = 0, timestamp = 0, duration = 0;
    gst_message_parse_qos(*lastQos, &live, &running, &stream, &timestamp, &duration);
    // The message's timestamp is matched with a buffer's presentation time, which is unique here
    // because the frames were pushed at distinct times.
    const auto carrier = std::find_if(buffers.begin(), buffers.end(),
                                      [&](GstBuffer* buffer) { return GST_BUFFER_PTS(buffer) == timestamp; });
    ASSERT_NE(carrier, buffers.end()) << "the last QoS message names a frame that came out";
    EXPECT_EQ(format, GST_FORMAT_BUFFERS);
    // Counts the carrier itself: if it is buffers[6], seven frames had been processed when the
    // message was made.
    EXPECT_EQ(processed, static_cast<guint64>(carrier - buffers.begin() + 1));
    // No drop follows the last message, so its count is the total: with 15 frames out of 40 it has
    // to say 25.
    EXPECT_EQ(dropped, kFrames - buffers.size());
    unrefAll(messages);
    unrefAll(buffers);
}

TEST_F(TesselPatchElement, MarksTheFirstFrameAfterAFormatChangeDiscontinuous) {
    ElementHarness h("composition=sepia queue-size=0", capsOf("BGRA", 32, 18));
    ASSERT_EQ(h.push(h.frame(0, kFrame)), GST_FLOW_OK);
    ASSERT_EQ(h.push(h.frame(kFrame, kFrame)), GST_FLOW_OK);
    gst_harness_set_src_caps_str(h.harness, capsOf("BGRA", 48, 18).c_str());
    // frame() takes its size from info, which the harness's caps call does not touch. Without this
    // line the new frames would have 32*18*4 = 2304 bytes where the new caps need 3456.
    gst_video_info_set_format(h.info, GST_VIDEO_FORMAT_BGRA, 48, 18);
    ASSERT_EQ(h.push(h.frame(2 * kFrame, kFrame)), GST_FLOW_OK);
    ASSERT_EQ(h.push(h.frame(3 * kFrame, kFrame)), GST_FLOW_OK);
    auto buffers = h.pullAll();
    ASSERT_EQ(buffers.size(), 4u);
    // The flag belongs to the third frame, the first one of the new size; the very first frame of
    // the stream does not carry it, and neither does the one after the change.
    const std::array expected{false, false, true, false};
    for (size_t index = 0; index < buffers.size(); ++index)
        EXPECT_EQ(GST_BUFFER_FLAG_IS_SET(buffers[index], GST_BUFFER_FLAG_DISCONT), expected[index]) << index;
    EXPECT_EQ(outputFormat(h.harness), "BGRA 48x18");
    unrefAll(buffers);
}

TEST_F(TesselPatchElement, EndOfStreamBringsOutEveryFrameTheWorkerHolds) {
    // Twelve frames fit the queue of 16 as a whole. The queue of four cannot hold them, but with
    // drop=false the push waits for room, so both settings have to give all of them back.
    constexpr int kFrames = 12;
    for (const char* properties :
         {"composition=blur queue-size=16", "composition=blur queue-size=4 drop=false"}) {
        SCOPED_TRACE(properties);
        ElementHarness h(properties, capsOf("BGRA", 160, 90));
        for (int index = 0; index < kFrames; ++index)
            ASSERT_EQ(h.push(h.frame(index * kFrame, kFrame)), GST_FLOW_OK);
        // The element drains its worker before the event gets through, so everything is queued in
        // the harness when pullAll runs.
        h.endOfStream();
        auto buffers = h.pullAll();
        ASSERT_EQ(buffers.size(), static_cast<size_t>(kFrames));
        for (int index = 0; index < kFrames; ++index)
            EXPECT_EQ(GST_BUFFER_PTS(buffers[index]), index * kFrame);
        auto qos = h.messages(GST_MESSAGE_QOS);
        // QoS messages accompany drops, so none may be posted in a run that loses nothing.
        EXPECT_TRUE(qos.empty());
        unrefAll(qos);
        unrefAll(buffers);
    }
}

TEST_F(TesselPatchElement, RendersOnItsWorkerByDefaultAndDropsOnlyWhenLiveOrAsked) {
    // Frames come faster than the worker renders a blur, so its queue fills: a worker that may drop
    // does; one that may not holds the stream back and loses nothing. The unit reports its queue's
    // load only from its worker, never on the streaming thread.
    struct Case {
        const char* properties;
        Upstream upstream;
        // The policy expected from the "drop" property: an explicit value wins, and without one it
        // follows whether upstream is live.
        bool drops;
    };
    constexpr int kFrames = 40;
    for (const Case& c :
         {Case{"composition=blur", Upstream::NotLive, false}, Case{"composition=blur", Upstream::Live, true},
          Case{"composition=blur drop=false", Upstream::Live, false},
          Case{"composition=blur drop=true", Upstream::NotLive, true}}) {
        SCOPED_TRACE(std::string(c.properties) + (c.upstream == Upstream::Live ? ", live" : ", not live"));
        ElementHarness h(c.properties, capsOf("BGRA", 320, 180), c.upstream);
        // Starts as the opposite of the expected value, so the check cannot pass if g_object_get
        // leaves the variable alone.
        gboolean drops = !c.drops;
        g_object_get(h.element, "drop", &drops, nullptr);
        EXPECT_EQ(static_cast<bool>(drops), c.drops) << "the policy in force";
        for (int index = 0; index < kFrames; ++index)
            ASSERT_EQ(h.push(h.frame(index * kFrame, kFrame)), GST_FLOW_OK);
        h.endOfStream();
        auto buffers = h.pullAll();
        auto qos = h.messages(GST_MESSAGE_QOS);
        if (c.drops) {
            EXPECT_LT(buffers.size(), static_cast<size_t>(kFrames));
            EXPECT_FALSE(qos.empty());
        } else {
            // An assertion and not an expectation, since the loop below indexes forty buffers.
            ASSERT_EQ(buffers.size(), static_cast<size_t>(kFrames));
            for (int index = 0; index < kFrames; ++index)
                EXPECT_EQ(GST_BUFFER_PTS(buffers[index]), index * kFrame) << index;
            EXPECT_TRUE(qos.empty());
        }
        unrefAll(qos);
        unrefAll(buffers);
    }
}

TEST_F(TesselPatchElement, ReportsTheWorkersLoadOnlyWhenItRendersThere) {
    struct Case {
        const char* properties;
        bool reportsLoad;
    };
    for (const Case& c : {Case{"composition=blur", true}, Case{"composition=blur queue-size=0", false}}) {
        SCOPED_TRACE(c.properties);
        // Upstream is not live and drop is not set, so no frame is lost and both cases have to
        // deliver all twenty; what differs between them is where the rendering runs.
        ElementHarness h(c.properties, capsOf("BGRA", 320, 180), Upstream::NotLive);
        for (int index = 0; index < 20; ++index)
            ASSERT_EQ(h.push(h.frame(index * kFrame, kFrame)), GST_FLOW_OK);
        h.endOfStream();
        auto buffers = h.pullAll();
        EXPECT_EQ(buffers.size(), 20u);
        auto messages = h.messages(GST_MESSAGE_ELEMENT);
        const bool load = std::any_of(messages.begin(), messages.end(), [](GstMessage* message) {
            return gst_structure_has_name(gst_message_get_structure(message), "tesselpatch-load");
        });
        EXPECT_EQ(load, c.reportsLoad);
        unrefAll(messages);
        unrefAll(buffers);
    }
}

TEST_F(TesselPatchElement, ReadsTheQueueSizeInForce) {
    struct Case {
        // Applied in the order written. A list and not a map, so a case can say which property is
        // set first.
        std::vector<std::pair<const char*, const char*>> set;
        guint queueSize;
    };
    // Four is the default, a duration alone raises it to ten, an explicit size wins over a
    // duration, and zero is a size like the others and not a sign for "unset".
    const Case cases[] = {{{}, 4},
                          {{{"queue-duration", "1000000"}}, 10},
                          {{{"queue-duration", "1000000"}, {"queue-size", "2"}}, 2},
                          {{{"queue-size", "0"}}, 0}};
    for (const Case& c : cases) {
        GstElement* element = gst_element_factory_make("tesselpatch", nullptr);
        gst_object_ref_sink(element);
        for (const auto& [name, value] : c.set)
            gst_util_set_object_arg(G_OBJECT(element), name, value);
        // None of the cases expects 99, so a read that did not happen is noticed.
        guint queueSize = 99;
        g_object_get(element, "queue-size", &queueSize, nullptr);
        EXPECT_EQ(queueSize, c.queueSize) << c.set.size() << " properties set";
        gst_object_unref(element);
    }
}

TEST_F(TesselPatchElement, TakesPropertyChangesWhilePlaying) {
    ElementHarness h("composition=sepia queue-size=0", capsOf("BGRA", 24, 18));
    // Pushes one frame and returns its pixels. Rendering in the push makes the effect of a
    // property change visible in the very next frame; an empty result stands for a missing buffer,
    // which is why callers check before indexing.
    auto pushOne = [&h](GstClockTime pts, uint8_t fill) {
        EXPECT_EQ(h.push(h.frame(pts, kFrame, fill)), GST_FLOW_OK);
        auto buffers = h.pullAll();
        EXPECT_EQ(buffers.size(), 1u);
        std::vector<uint8_t> pixels =
            buffers.empty() ? std::vector<uint8_t>() : bgraPixels(buffers[0], 24, 18);
        unrefAll(buffers);
        return pixels;
    };
    const auto sepia = pushOne(0, 0x60);
    ASSERT_FALSE(sepia.empty());
    // Index 0 is blue and index 2 is red. The weights in the sepia test add up to 0.937 for blue
    // and 1.351 for red, so equal inputs come out apart.
    EXPECT_NE(sepia[0], sepia[2]) << "sepia tints grey";

    g_object_set(h.element, "settings", "intensity=0", nullptr);
    const auto untouched = pushOne(kFrame, 0x60);
    ASSERT_FALSE(untouched.empty());
    // At zero intensity the composition still renders, so a step of rounding is allowed; the
    // pass-through further down has to match exactly.
    EXPECT_NEAR(untouched[0], 0x60, 1);
    EXPECT_NEAR(untouched[2], 0x60, 1);

    // A composition that does not load is refused with a warning; the old one stays.
    g_object_set(h.element, "composition", "/nonexistent/broken.tessel", nullptr);
    auto warnings = h.messages(GST_MESSAGE_WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    GError* warning = nullptr;
    // The parsed error is a copy that the caller frees, apart from the message itself.
    gst_message_parse_warning(warnings[0], &warning, nullptr);
    EXPECT_NE(std::string(warning->message).find("composition /nonexistent/broken.tessel does not exist"),
              std::string::npos)
        << warning->message;
    g_error_free(warning);
    unrefAll(warnings);
    gchar* composition = nullptr;
    g_object_get(h.element, "composition", &composition, nullptr);
    // The property goes on naming the composition in use, not the one that was refused.
    EXPECT_STREQ(composition, "sepia");
    g_free(composition);

    // An empty name takes the composition away. The frame then passes through untouched, so all
    // 24*18*4 = 1728 bytes, alpha included, keep the fill value.
    g_object_set(h.element, "composition", "", nullptr);
    const auto passed = pushOne(2 * kFrame, 0x60);
    EXPECT_EQ(passed, std::vector<uint8_t>(24 * 18 * 4, 0x60));

    // The queue settings are kept for the next start; the unit refuses them while it runs.
    g_object_set(h.element, "queue-size", 3u, nullptr);
    guint queueSize = 0;
    g_object_get(h.element, "queue-size", &queueSize, nullptr);
    EXPECT_EQ(queueSize, 3u);
    // Covers what was posted after the warnings were taken, because that call emptied the bus.
    auto errors = h.messages(GST_MESSAGE_ERROR);
    EXPECT_TRUE(errors.empty());
    unrefAll(errors);
}

TEST_F(TesselPatchElement, ABrokenCompositionFailsTheStateChangeWithItsFileLineAndReason) {
    const std::string path = std::string(ZELT_GST_TEST_FOLDER) + "/broken-composition.tessel";
    // The doubled comma stands on the fourth line of the text, which is where the ":4:" expected
    // below comes from.
    std::ofstream(path) << "{\n  \"version\": 1,\n  \"patches\": [\n    {\"id\": \"a\",, }\n  ]\n}\n";
    struct Case {
        std::string composition;
        std::string expected;
    };
    // A generator: it loads, but takes no image.
    const std::string generator = std::string(ZELT_SOURCE_DIR) + "/Compositions/plasma.tessel";
    // Three stages of failure: a file that does not parse, a name that leads to no file, and a
    // composition that loads but cannot serve as a filter.
    for (const Case& c :
         {Case{path, path + ":4:"}, Case{"no-such-composition", "no-such-composition does not exist"},
          Case{generator, generator + " cannot be used"}}) {
        SCOPED_TRACE(c.composition);
        GstElement* element = gst_element_factory_make("tesselpatch", nullptr);
        GstBus* bus = gst_bus_new();
        gst_element_set_bus(element, bus);
        g_object_set(element, "composition", c.composition.c_str(), nullptr);
        // The change to READY loads the composition, so the failure shows here, before any caps or
        // frames.
        EXPECT_EQ(gst_element_set_state(element, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
        // Does not wait: the error was posted during the state change, so it is already on the
        // bus, and null means that there was none.
        GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        ASSERT_NE(error, nullptr);
        GError* reason = nullptr;
        gst_message_parse_error(error, &reason, nullptr);
        EXPECT_NE(std::string(reason->message).find(c.expected), std::string::npos) << reason->message;
        g_error_free(reason);
        gst_message_unref(error);
        // An element has to be back in NULL before its last reference is dropped, after a failed
        // change as well.
        gst_element_set_state(element, GST_STATE_NULL);
        gst_element_set_bus(element, nullptr);
        gst_object_unref(bus);
        gst_object_unref(element);
    }
}

TEST_F(TesselPatchElement, LoadsTheBundleItIsPointedAtOrSaysWhereItLooked) {
    const std::string bundle = ZELT_BUNDLE_PATH;
    // Cuts at the last slash: "/a/b/unit.so" gives "/a/b". The property accepts either the bundle
    // or the folder it lies in.
    const std::string folder = bundle.substr(0, bundle.rfind('/'));
    struct Case {
        std::string unitPath;
        bool loads;
        std::string reason;
    };
    // The two refusals differ: the first path leads to no bundle and the message lists where it
    // looked, while the README exists but is not something that can be loaded.
    for (const Case& c :
         {Case{bundle, true, ""}, Case{folder, true, ""},
          Case{"/nonexistent/units", false,
               "cannot find the unit bundle ZeltUnitTesselPatch.so (tried /nonexistent/units"},
          Case{std::string(ZELT_SOURCE_DIR) + "/README.md", false, "cannot load the unit bundle"}}) {
        SCOPED_TRACE(c.unitPath);
        GstElement* element = gst_element_factory_make("tesselpatch", nullptr);
        GstBus* bus = gst_bus_new();
        gst_element_set_bus(element, bus);
        // The path is set before the change to READY, which is when the bundle is loaded.
        g_object_set(element, "unit-path", c.unitPath.c_str(), "composition", "sepia", nullptr);
        EXPECT_EQ(gst_element_set_state(element, GST_STATE_READY),
                  c.loads ? GST_STATE_CHANGE_SUCCESS : GST_STATE_CHANGE_FAILURE);
        if (!c.loads) {
            GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
            ASSERT_NE(error, nullptr);
            GError* reason = nullptr;
            gst_message_parse_error(error, &reason, nullptr);
            EXPECT_NE(std::string(reason->message).find(c.reason), std::string::npos) << reason->message;
            g_error_free(reason);
            gst_message_unref(error);
        }
        gst_element_set_state(element, GST_STATE_NULL);
        gst_element_set_bus(element, nullptr);
        gst_object_unref(bus);
        gst_object_unref(element);
    }
}

TEST_F(TesselPatchElement, CyclesItsStatesAHundredTimes) {
    // Every cycle makes the unit, loads the composition, initialises and starts the worker, and
    // takes it all down again; the fixture checks that nothing is left.
    GstElement* element = gst_element_factory_make("tesselpatch", nullptr);
    gst_object_ref_sink(element);
    g_object_set(element, "composition", "sepia", "queue-size", 2u, nullptr);
    for (int cycle = 0; cycle < 100; ++cycle) {
        // Even cycles go down to READY and odd ones to NULL, so the next start is made in turn
        // from a partly and from a fully stopped element.
        const GstState low = cycle % 2 ? GST_STATE_NULL : GST_STATE_READY;
        ASSERT_EQ(gst_element_set_state(element, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS) << cycle;
        ASSERT_EQ(gst_element_set_state(element, low), GST_STATE_CHANGE_SUCCESS) << cycle;
    }
    gst_element_set_state(element, GST_STATE_NULL);
    gst_object_unref(element);
}

TEST_F(TesselPatchElement, TakesANewStreamAfterTheEndOfTheLastOne) {
    for (const char* properties :
         {"composition=sepia queue-size=0", "composition=sepia queue-size=4", "composition=sepia"}) {
        SCOPED_TRACE(properties);
        ElementHarness h(properties, capsOf("BGRA"));
        // The first stream uses the events that the harness sent when it was set up; the two after
        // it have to announce themselves.
        for (int stream = 0; stream < 3; ++stream) {
            SCOPED_TRACE(stream);
            if (stream > 0) {
                // A new stream without a flush, as a concatenating source sends one.
                ASSERT_TRUE(gst_harness_push_event(h.harness, gst_event_new_stream_start("next")));
                // The harness sends a fresh segment along with the caps, which the frames of the
                // new stream need.
                gst_harness_set_src_caps_str(h.harness, capsOf("BGRA").c_str());
            }
            // The times start again at zero, so state kept from the stream before must not make
            // these frames look late.
            ASSERT_EQ(h.push(h.frame(0, kFrame)), GST_FLOW_OK);
            ASSERT_EQ(h.push(h.frame(kFrame, kFrame)), GST_FLOW_OK);
            h.endOfStream();
            auto buffers = h.pullAll();
            // Counted for each stream, so frames held back into the next one would be noticed at
            // both ends.
            EXPECT_EQ(buffers.size(), 2u);
            unrefAll(buffers);
        }
    }
}

TEST_F(TesselPatchElement, AFlushForgetsTheFramesTheWorkerHolds) {
    struct Case {
        const char* properties;
        Upstream upstream;
    };
    // A queue larger than the eight frames, a default one that makes the push wait, and a default
    // one that may drop: the worker can be in a different state in each when the flush arrives.
    for (const Case& c :
         {Case{"composition=blur queue-size=16", Upstream::Live}, Case{"composition=blur", Upstream::NotLive},
          Case{"composition=blur", Upstream::Live}}) {
        SCOPED_TRACE(std::string(c.properties) + (c.upstream == Upstream::Live ? ", live" : ", not live"));
        ElementHarness h(c.properties, capsOf("BGRA", 160, 90), c.upstream);
        for (int index = 0; index < 8; ++index)
            ASSERT_EQ(h.push(h.frame(index * kFrame, kFrame)), GST_FLOW_OK);
        ASSERT_TRUE(gst_harness_push_event(h.harness, gst_event_new_flush_start()));
        // TRUE also resets the running time, so the frames after it are timed from the start.
        ASSERT_TRUE(gst_harness_push_event(h.harness, gst_event_new_flush_stop(TRUE)));
        auto before = h.pullAll();
        // Frames that were finished before the flush may have come out, and how many depends on
        // timing, so there is an upper bound and no exact count.
        EXPECT_LE(before.size(), 8u);
        unrefAll(before);
        // The flush clears the segment, and setting the caps through the harness sends a new one
        // with them.
        gst_harness_set_src_caps_str(h.harness, capsOf("BGRA", 160, 90).c_str());
        ASSERT_EQ(h.push(h.frame(10 * kFrame, kFrame)), GST_FLOW_OK);
        h.endOfStream();
        auto after = h.pullAll();
        ASSERT_EQ(after.size(), 1u) << "only the frame after the flush comes out at the end";
        // The time tells the new frame from a leftover one: the first eight end at index 7, and
        // this one was pushed at ten.
        EXPECT_EQ(GST_BUFFER_PTS(after[0]), 10 * kFrame);
        unrefAll(after);
    }
}

} // namespace
} // namespace Zelt::Test
