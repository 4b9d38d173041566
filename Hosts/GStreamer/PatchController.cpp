/*
 * Drives a rendering unit from inside a GStreamer element and keeps its property values, its
 * session and the stream in step. open() builds and configures the session from mSettings,
 * changeStateUp() starts it, and the first caps event may restart it before output caps are
 * announced. chain() wraps a buffer as a sample and hands it to the session, whose callback emit()
 * turns the result into a buffer and pushes it downstream. Errors met during that callback travel
 * back through mFlow, which chain() returns. Property setters try a value on a running session and
 * turn a refusal into a warning.
 */
#include "Hosts/GStreamer/PatchController.h"

#include "Hosts/Common/HostError.h"
#include "Hosts/GStreamer/OutputBuffers.h"
#include "Hosts/GStreamer/PluginPaths.h"
#include "Hosts/GStreamer/SettingsStructure.h"
#include "Platform/Composition/Composition.h"
#include "Platform/Core/Number.h"
#include "Platform/Media/PageMemory.h"
#include "PublicUtility/ProcessingBandwidthWatermarkInformer.h"

#include <algorithm>
#include <cmath>

GST_DEBUG_CATEGORY_EXTERN(zelt_tessel_patch_debug);
#define GST_CAT_DEFAULT zelt_tessel_patch_debug

namespace Zelt::GStreamer {

using namespace Zelt::Platform;

namespace {

// The size the unit renders at for a requested size with keep-aspect: the request shrunk in one
// dimension to the source's aspect, on even sizes, snapped to the request when within 4 pixels or
// 2 %. Used only to announce caps before the first frame; the frames themselves decide.
std::pair<int32_t, int32_t> fitToSource(int32_t width, int32_t height, int sourceWidth, int sourceHeight) {
    // Without a source size there is no aspect to keep, and the divisions below would be by zero.
    if (sourceWidth < 1 || sourceHeight < 1) return {width, height};
    // The smaller ratio makes the whole picture fit: 1920x1080 into 640x480 gives min(0.333,
    // 0.444), so the width stays 640 and the height becomes 360.
    const double scale =
        std::min(static_cast<double>(width) / sourceWidth, static_cast<double>(height) / sourceHeight);
    auto fit = [](double scaled, int32_t requested) {
        int32_t value = scaled >= requested ? requested : static_cast<int32_t>(scaled + 0.5);
        // An odd request is raised by one here and brought back by the snap below, since it is
        // then within 4 of itself; so an odd result can come only from an odd request.
        if (value % 2) ++value;
        // For 1920x1080 into 640x364 the scaled height is 360, which is 4 off, so the result is
        // the requested 364. At 480 the difference of 120 exceeds both 4 and 9.6, and 360 stands.
        if (std::abs(value - requested) <= 4 || std::abs(value - requested) <= 0.02 * requested)
            value = requested;
        return value;
    };
    const int32_t fittedWidth = fit(sourceWidth * scale, width);
    const int32_t fittedHeight = fit(sourceHeight * scale, height);
    // A very flat source can round to nothing: 1000x1 into 100x100 scales the height to 0.1, hence
    // 0. Caps need a positive size, so the request is used as it is.
    if (fittedWidth == 0 || fittedHeight == 0) return {width, height};
    return {fittedWidth, fittedHeight};
}

// Takes the value by position, not by key: the payload must hold exactly one entry and that entry
// must be a Number. Anything else gives nullopt, and the observer then posts no message.
std::optional<int32_t> frameDropValue(const Dictionary* payload) {
    if (!payload || payload->count() != 1) return std::nullopt;
    const auto* value = cast<Number>(payload->entries().front().value.get());
    if (!value) return std::nullopt;
    return value->int32Value();
}

} // namespace

PatchController::PatchController(GstElement* element, GstPad* sinkPad, GstPad* sourcePad)
    : mElement(element), mSinkPad(sinkPad), mSourcePad(sourcePad) {
    // Gives the segment and the output info valid empty contents, so that they can be read before
    // the first segment event or caps announcement fills them.
    gst_segment_init(&mSegment, GST_FORMAT_TIME);
    gst_video_info_init(&mOutputInfo);
}

PatchController::~PatchController() {
    close();
    gst_caps_replace(&mOutputCaps, nullptr);
}

// Returns a copy made under mMutex, so the caller can work on it unlocked. mMutex is not
// recursive: code that already holds it must read mSettings directly instead of calling this.
PatchSettings PatchController::settings() {
    std::lock_guard lock(mMutex);
    return mSettings;
}

void PatchController::warnRefused(const std::string& what, const std::string& reason) {
    // The stream goes on with what the unit had; the person reads why.
    GST_ELEMENT_WARNING(mElement, LIBRARY, SETTINGS, ("%s: %s", what.c_str(), reason.c_str()), (nullptr));
}

// Stored without a check; the path is resolved in open(), where a bad one fails the change to
// READY.
void PatchController::setUnitPath(std::string path) {
    std::lock_guard lock(mMutex);
    if (mSession)
        GST_WARNING_OBJECT(mElement, "unit-path takes effect when the element next leaves the NULL state");
    mSettings.unitPath = std::move(path);
}

void PatchController::setComposition(std::string composition) {
    std::lock_guard lock(mMutex);
    // Works on a copy, so that mSettings still describes what the unit runs when the new
    // composition is refused. Without a session the value is stored unchecked and open() applies
    // it.
    PatchSettings next = mSettings;
    next.composition = std::move(composition);
    if (mSession) {
        try {
            applyComposition(next);
        } catch (const Hosts::HostError& error) {
            // The unit keeps the composition it had.
            warnRefused("the composition was not changed", error.what());
            return;
        }
        mSettings.composition = next.composition;
        try {
            // The settings text is read against the composition, so it is applied again after each
            // accepted change. A misfit leaves the new composition in place and keeps the text in
            // mSettings.
            applySettings(mSettings);
        } catch (const Hosts::HostError& error) {
            // The new composition runs with its own defaults.
            warnRefused("the settings do not fit the new composition", error.what());
        }
        return;
    }
    mSettings = std::move(next);
}

void PatchController::setSettings(std::string settings) {
    std::lock_guard lock(mMutex);
    PatchSettings next = mSettings;
    next.settings = std::move(settings);
    if (mSession) {
        try {
            // Applied before it is stored: a refused text leaves mSettings as it was, and the
            // application reads back the earlier value.
            applySettings(next);
        } catch (const Hosts::HostError& error) {
            warnRefused("the settings were not changed", error.what());
            return;
        }
    }
    mSettings = std::move(next);
}

// A dimension given as nullopt keeps its value, which lets width and height be separate
// properties. Unlike a composition, the size is stored before the unit is asked, so a refused one
// remains in mSettings and is handed over again by configure().
void PatchController::setSize(std::optional<int32_t> width, std::optional<int32_t> height) {
    std::lock_guard lock(mMutex);
    if (width) mSettings.width = *width;
    if (height) mSettings.height = *height;
    if (!mSession) return;
    try {
        mSession->setSize(mSettings.width, mSettings.height);
    } catch (const Hosts::HostError& error) {
        warnRefused("the size was not changed", error.what());
    }
}

void PatchController::setKeepAspect(bool keep) {
    std::lock_guard lock(mMutex);
    mSettings.keepAspect = keep;
    if (!mSession) return;
    try {
        mSession->setKeepAspect(keep);
    } catch (const Hosts::HostError& error) {
        warnRefused("keep-aspect was not changed", error.what());
    }
}

// Compares resolved settings, not requests: a different request that resolves to what the unit was
// started with changes nothing and is not reported.
void PatchController::setWorker(const WorkerRequest& worker) {
    std::lock_guard lock(mMutex);
    mSettings.worker = worker;
    // The unit takes its queue settings only while it is not initialised.
    if (mStarted && resolveWorker(worker, mLive) != mStartedWorker)
        GST_INFO_OBJECT(mElement, "the queue settings take effect when the element next goes to PAUSED");
}

// Resolved afresh from the stored request, so after a property write it can differ from
// mStartedWorker, which the unit keeps until it is started again.
bool PatchController::dropsFrames() {
    std::lock_guard lock(mMutex);
    return resolveWorker(mSettings.worker, mLive).allowDrops;
}

// Expects mMutex held and a session present. mCompositionPath changes only once the unit has taken
// the composition, so after a throw it still names the one in use, which applySettings() relies
// on.
void PatchController::applyComposition(const PatchSettings& settings) {
    if (settings.composition.empty()) {
        mSession->setComposition("");
        mCompositionPath.clear();
        return;
    }
    const std::string path = resolveComposition(settings.composition);
    try {
        mSession->setComposition(path);
    } catch (const Hosts::HostError& error) {
        // The unit says only that it cannot use the file; the loader says why.
        std::string reason;
        // Loaded just to find the reason for the refusal; the result is dropped. A file that loads
        // here was refused for its kind of inputs or outputs, which the second message explains.
        if (!Composition::load(path, &reason))
            throw Hosts::HostError("composition " + path + " does not load: " +
                                   (reason.empty() ? std::string("not a composition") : reason));
        throw Hosts::HostError(
            "composition " + path + " cannot be used (" + error.what() +
            "): the unit takes image filters only (an image input inputImage, an image output "
            "outputImage), and none with a live video input once it runs");
    }
    mCompositionPath = path;
}

void PatchController::applySettings(const PatchSettings& settings) {
    // Blank text means no settings and is accepted even without a composition. Spaces and tabs
    // count as blank; a line break does not.
    if (settings.settings.find_first_not_of(" \t") == std::string::npos) return;
    if (mCompositionPath.empty()) throw Hosts::HostError("settings need a composition to set them on");
    std::string reason;
    // The composition is loaded a second time, apart from the unit's own, because parseSettings()
    // needs it to interpret the text. Values reach the unit only after the whole text has parsed.
    const Ref<Composition> composition = Composition::load(mCompositionPath, &reason);
    if (!composition) throw Hosts::HostError("composition " + mCompositionPath + " does not load: " + reason);
    const Ref<MutableDictionary> values = parseSettings(*composition, settings.settings, &reason);
    if (!values) throw Hosts::HostError(reason);
    if (values->count() > 0) mSession->setSettings(*values);
}

// The composition must come first: applySettings() reads the mCompositionPath that
// applyComposition() sets.
void PatchController::configure(const PatchSettings& settings) {
    applyComposition(settings);
    applySettings(settings);
    mSession->setSize(settings.width, settings.height);
    mSession->setKeepAspect(settings.keepAspect);
}

bool PatchController::open() {
    std::lock_guard lock(mMutex);
    try {
        // The bundle outlives close(), so going through NULL and back reuses it unless unit-path
        // now resolves elsewhere. It is replaced before a new session is made from it, when
        // close() has already released the old one.
        if (!mBundle || mBundle->path() != findBundle(mSettings.unitPath))
            mBundle = std::make_unique<Hosts::UnitBundle>(findBundle(mSettings.unitPath));
        mSession = std::make_unique<UnitSession>(*mBundle);
        configure(mSettings);
    } catch (const Hosts::HostError& error) {
        // Drops a session that was made but not fully configured, so that a non-null mSession
        // outside open() means configure() succeeded.
        mSession.reset();
        GST_ELEMENT_ERROR(mElement, LIBRARY, INIT, ("%s", error.what()), (nullptr));
        return false;
    }
    return true;
}

// Keeps mSettings and mBundle for the next open(). The path is cleared along with the session
// because it describes what that session runs.
void PatchController::close() {
    std::lock_guard lock(mMutex);
    mSession.reset();
    mCompositionPath.clear();
}

// Limited to notifications of this session's unit, so other units in the process do not report
// here. The callback captures this, so the observer has to be removed through mWatermarkToken
// before the controller goes; changeStateDown() does so.
void PatchController::observeWatermarks() {
    mWatermarkToken = NotificationCenter::graphCenter().addObserver(
        Unit::kZeltUnitNotification_ProcessingBandwithWatermarkReached, mSession->unit().object(),
        [this](std::string_view, Object*, const Dictionary* payload) {
            if (const auto value = frameDropValue(payload)) postWatermark(*value);
        });
}

bool PatchController::changeStateUp(GstStateChange transition) {
    switch (transition) {
    case GST_STATE_CHANGE_NULL_TO_READY:
        return open();
    case GST_STATE_CHANGE_READY_TO_PAUSED: {
        std::lock_guard lock(mMutex);
        // Whether the pipeline is live shows only once upstream is linked and running; until then
        // the unit starts as for one that is not (settleLiveness restarts it for a live one).
        mLive = false;
        // Makes settleLiveness() ask again after each start, since the element may have been
        // linked to another upstream in between.
        mLivenessKnown = false;
        const WorkerSettings worker = resolveWorker(mSettings.worker, mLive);
        try {
            mSession->setWorker(worker);
            mSession->start();
        } catch (const Hosts::HostError& error) {
            GST_ELEMENT_ERROR(mElement, LIBRARY, INIT, ("%s", error.what()), (nullptr));
            return false;
        }
        // Recorded after start() has returned, so a failed start leaves mStarted false.
        // mStartedWorker is the reference against which settleLiveness() and setWorker() detect a
        // change.
        mStartedWorker = worker;
        mStarted = true;
        observeWatermarks();
        gst_segment_init(&mSegment, GST_FORMAT_TIME);
        mFlow = GST_FLOW_OK;
        return true;
    }
    default:
        return true;
    }
}

void PatchController::changeStateDown(GstStateChange transition) {
    switch (transition) {
    case GST_STATE_CHANGE_PAUSED_TO_READY: {
        std::lock_guard lock(mMutex);
        // The observer goes before the unit stops, so that stopping posts no load messages.
        NotificationCenter::graphCenter().removeObserver(mWatermarkToken);
        mWatermarkToken = 0;
        if (mSession && mStarted) {
            try {
                mSession->stop();
            } catch (const Hosts::HostError& error) {
                GST_WARNING_OBJECT(mElement, "%s", error.what());
            }
        }
        // Cleared even when stop() failed, and the output caps are dropped too, so the next run
        // announces them anew.
        mStarted = false;
        gst_caps_replace(&mOutputCaps, nullptr);
        break;
    }
    case GST_STATE_CHANGE_READY_TO_NULL:
        close();
        break;
    default:
        break;
    }
}

// A guess from the properties, made before there is a frame to measure; the caller owns the
// result. Without a composition the input's own caps are repeated, format included. With one, the
// format is BGRA and the size is the input's unless both width and height are set: a width alone
// has no effect here.
GstCaps* PatchController::predictedOutputCaps() {
    const GstVideoInfo& input = mInput.info();
    const PatchSettings settings = this->settings();
    if (settings.composition.empty()) return gst_video_info_to_caps(&input);
    int32_t width = GST_VIDEO_INFO_WIDTH(&input);
    int32_t height = GST_VIDEO_INFO_HEIGHT(&input);
    if (settings.width > 0 && settings.height > 0) {
        width = settings.width;
        height = settings.height;
        if (settings.keepAspect)
            std::tie(width, height) =
                fitToSource(width, height, GST_VIDEO_INFO_WIDTH(&input), GST_VIDEO_INFO_HEIGHT(&input));
    }
    return outputCapsFor(OutputPicture{GST_VIDEO_FORMAT_BGRA, width, height, 0});
}

GstCaps* PatchController::outputCapsFor(const OutputPicture& picture) {
    const GstVideoInfo& input = mInput.info();
    GstVideoInfo info;
    gst_video_info_set_format(&info, picture.format, static_cast<guint>(picture.width),
                              static_cast<guint>(picture.height));
    GST_VIDEO_INFO_FPS_N(&info) = GST_VIDEO_INFO_FPS_N(&input);
    GST_VIDEO_INFO_FPS_D(&info) = GST_VIDEO_INFO_FPS_D(&input);
    const bool sameSize =
        picture.width == GST_VIDEO_INFO_WIDTH(&input) && picture.height == GST_VIDEO_INFO_HEIGHT(&input);
    // A pixel aspect describes the input's grid, so it is carried over only at the same size:
    // 720x576 at 16/15 keeps 16/15, while the same picture rendered at 360x288 is announced as
    // 1/1.
    GST_VIDEO_INFO_PAR_N(&info) = sameSize ? GST_VIDEO_INFO_PAR_N(&input) : 1;
    GST_VIDEO_INFO_PAR_D(&info) = sameSize ? GST_VIDEO_INFO_PAR_D(&input) : 1;
    // For another format the default that gst_video_info_set_format chose stays, since a YUV
    // input's matrix would be wrong for BGRA output.
    if (picture.format == GST_VIDEO_INFO_FORMAT(&input)) info.colorimetry = input.colorimetry;
    return gst_video_info_to_caps(&info);
}

bool PatchController::settleLiveness() {
    // Later caps events take this way out. After a failed restart mStarted is false, so they are
    // refused as well.
    if (mLivenessKnown) return mStarted;
    mLivenessKnown = true;
    // Asked without the lock: the query travels upstream and may take other elements' locks.
    GstQuery* query = gst_query_new_latency();
    // Stays FALSE when no peer answers, so an unanswered query counts as not live.
    gboolean live = FALSE;
    if (gst_pad_peer_query(mSinkPad, query)) gst_query_parse_latency(query, &live, nullptr, nullptr);
    gst_query_unref(query);
    std::lock_guard lock(mMutex);
    mLive = live;
    const WorkerSettings worker = resolveWorker(mSettings.worker, mLive);
    const bool onWorker = queueLimit(worker) > 0;
    GST_DEBUG_OBJECT(mElement, "upstream is %s; the unit renders %s", mLive ? "live" : "not live",
                     !onWorker           ? "on the streaming thread"
                     : worker.allowDrops ? "on its worker and drops frames when it falls behind"
                                         : "on its worker and holds the stream back");
    if (!mSession || !mStarted || worker == mStartedWorker) return true;
    // No frame has reached the unit yet, so restarting it loses nothing.
    try {
        // A running unit does not take queue settings, hence stop, set, start in this order.
        // mStartedWorker is updated last, once the unit really runs with them.
        mSession->stop();
        mSession->setWorker(worker);
        mSession->start();
        mStartedWorker = worker;
        return true;
    } catch (const Hosts::HostError& error) {
        GST_ELEMENT_ERROR(mElement, LIBRARY, INIT, ("%s", error.what()), (nullptr));
        // Keeps changeStateDown() from stopping a unit that did not start again.
        mStarted = false;
        return false;
    }
}

bool PatchController::setInputCaps(GstCaps* caps) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps) || !mInput.setFormat(info)) {
        GST_WARNING_OBJECT(mElement, "refusing caps %" GST_PTR_FORMAT, caps);
        return false;
    }
    // The unit renders nothing for a smaller picture: refuse it rather than lose every frame.
    constexpr int kSmallestRendered = 17;
    // Applies only with a composition set; without one small frames pass. Both sides count: 16x400
    // is refused, 17x17 is accepted.
    if (!settings().composition.empty() && (GST_VIDEO_INFO_WIDTH(&info) < kSmallestRendered ||
                                            GST_VIDEO_INFO_HEIGHT(&info) < kSmallestRendered)) {
        GST_ELEMENT_ERROR(mElement, STREAM, FORMAT,
                          ("frames of %dx%d are too small to render a composition over (17x17 at the least)",
                           GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)),
                          (nullptr));
        return false;
    }
    // A peer that refuses the announcement gets the caps of the first frame once more.
    announceOutputCaps(predictedOutputCaps());
    return true;
}

// On success the caps' reference moves into mOutputCaps, on refusal it is released. mOutputCaps is
// cleared first, so that after a refusal it is null and emit() announces again with the next
// frame.
bool PatchController::announceOutputCaps(GstCaps* caps) {
    gst_caps_replace(&mOutputCaps, nullptr);
    if (!gst_pad_push_event(mSourcePad, gst_event_new_caps(caps))) {
        gst_caps_unref(caps);
        return false;
    }
    mOutputCaps = caps;
    gst_video_info_from_caps(&mOutputInfo, caps);
    // A peer that cannot read a row length from a GstVideoMeta gets rows of the default length.
    GstQuery* query = gst_query_new_allocation(caps, FALSE);
    const bool answered = gst_pad_peer_query(mSourcePad, query);
    const bool readsMeta =
        answered && gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    gst_query_unref(query);
    GST_DEBUG_OBJECT(mElement, "allocation query %s; the peer %s GstVideoMeta",
                     answered ? "answered" : "not answered", readsMeta ? "reads" : "does not read");
    // An unanswered query counts as a peer that cannot read the meta, so rows are copied when in
    // doubt.
    mCopyOutput = !readsMeta;
    return true;
}

// Called back from process() and drain(). It has no return value, so failures are left in mFlow
// for chain() to return.
void PatchController::emit(Ref<SampleBuffer> sample, uint64_t dropped) {
    const auto picture = describeOutput(*sample);
    if (!picture) {
        GST_ELEMENT_ERROR(mElement, STREAM, FAILED, ("the unit handed out a frame without a picture"),
                          (nullptr));
        mFlow = GST_FLOW_ERROR;
        return;
    }
    // The frame decides over the prediction: missing caps or a different format, width or height
    // lead to a new announcement before the buffer is pushed.
    if (!mOutputCaps || picture->format != GST_VIDEO_INFO_FORMAT(&mOutputInfo) ||
        picture->width != GST_VIDEO_INFO_WIDTH(&mOutputInfo) ||
        picture->height != GST_VIDEO_INFO_HEIGHT(&mOutputInfo)) {
        if (!announceOutputCaps(outputCapsFor(*picture))) {
            if (mFlow == GST_FLOW_OK) mFlow = GST_FLOW_NOT_NEGOTIATED;
            return;
        }
    }
    // Copies only where the rows really differ from the default: BGRA at 638 pixels has a default
    // row of 2552 bytes, so rows of 2560 are copied, while at 640 pixels 2560 is the default and
    // the memory is shared.
    const bool copy = mCopyOutput && picture->bytesPerRow !=
                                         static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&mOutputInfo, 0));
    GstBuffer* buffer = wrapOutputSample(*sample, copy);
    // Gives up this reference before the push, so that downstream's release of the buffer is not
    // delayed by it.
    sample = nullptr;
    if (!buffer) {
        GST_ELEMENT_ERROR(mElement, RESOURCE, NO_SPACE_LEFT, ("cannot make an output buffer"), (nullptr));
        mFlow = GST_FLOW_ERROR;
        return;
    }
    // Must come before the push, which takes the buffer over; its timestamps may not be read
    // afterwards.
    if (dropped > 0) postQos(buffer);
    const GstFlowReturn flow = gst_pad_push(mSourcePad, buffer);
    // Keeps the first failure when one call delivers several outputs; a later result does not
    // replace it.
    if (flow != GST_FLOW_OK && mFlow == GST_FLOW_OK) mFlow = flow;
}

// Reports the position of the frame that follows the drop, converted through the last segment
// received, together with the session's counts of frames delivered and dropped.
void PatchController::postQos(GstBuffer* buffer) {
    const GstClockTime timestamp = GST_BUFFER_PTS(buffer);
    const GstClockTime running = gst_segment_to_running_time(&mSegment, GST_FORMAT_TIME, timestamp);
    const GstClockTime stream = gst_segment_to_stream_time(&mSegment, GST_FORMAT_TIME, timestamp);
    GstMessage* message = gst_message_new_qos(GST_OBJECT(mElement), FALSE, running, stream, timestamp,
                                              GST_BUFFER_DURATION(buffer));
    gst_message_set_qos_stats(message, GST_FORMAT_BUFFERS, mSession->framesOut(), mSession->framesDropped());
    gst_element_post_message(mElement, message);
}

void PatchController::postWatermark(int32_t frameDropValue) {
    GstStructure* structure =
        gst_structure_new("tesselpatch-load", "frame-drop-value", G_TYPE_INT, frameDropValue, nullptr);
    gst_element_post_message(mElement, gst_message_new_element(GST_OBJECT(mElement), structure));
}

GstFlowReturn PatchController::chain(GstBuffer* buffer) {
    if (!mInput.hasFormat() || !mSession) {
        gst_buffer_unref(buffer);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    try {
        Ref<SampleBuffer> sample = mInput.wrap(buffer);
        // The reference that came with the call is given back once wrap() has run; from here on
        // the sample alone is passed on.
        gst_buffer_unref(buffer);
        if (!sample) {
            GST_ELEMENT_ERROR(mElement, STREAM, FORMAT, ("an input frame does not match its caps"),
                              (nullptr));
            return GST_FLOW_ERROR;
        }
        // Clears the result of the previous call, so that an earlier failure downstream is not
        // reported for this frame. A call that yields no output returns OK.
        mFlow = GST_FLOW_OK;
        mSession->process(std::move(sample), [this](Ref<SampleBuffer> output, uint64_t dropped) {
            emit(std::move(output), dropped);
        });
        return mFlow;
    } catch (const Hosts::HostError& error) {
        GST_ELEMENT_ERROR(mElement, STREAM, FAILED, ("%s", error.what()), (nullptr));
        return GST_FLOW_ERROR;
    }
}

bool PatchController::sinkEvent(GstEvent* event) {
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
        // Comes before the caps are handled because no frame can precede them: this is the last
        // moment at which the unit can be restarted without losing any.
        if (!settleLiveness()) {
            gst_event_unref(event);
            return false;
        }
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        const bool accepted = setInputCaps(caps);
        // The parsed caps belong to the event, so it is released only after setInputCaps() is done
        // with them. It is not forwarded: the output has caps of its own, announced separately.
        gst_event_unref(event);
        return accepted;
    }
    case GST_EVENT_SEGMENT:
        // Kept for the times in QoS messages; the event itself goes on downstream unchanged.
        gst_event_copy_segment(event, &mSegment);
        break;
    case GST_EVENT_EOS:
        if (mSession && mStarted) {
            try {
                // The remaining frames have to be pushed before the event is forwarded below,
                // since downstream takes no buffers after the end of the stream. A failed drain
                // does not hold the event back.
                mSession->drain(
                    [this](Ref<SampleBuffer> output, uint64_t dropped) { emit(std::move(output), dropped); });
            } catch (const Hosts::HostError& error) {
                GST_ELEMENT_ERROR(mElement, STREAM, FAILED, ("%s", error.what()), (nullptr));
            }
        }
        break;
    case GST_EVENT_FLUSH_STOP:
        if (mSession && mStarted) {
            try {
                mSession->flush();
            } catch (const Hosts::HostError& error) {
                GST_ELEMENT_ERROR(mElement, STREAM, FAILED, ("%s", error.what()), (nullptr));
            }
        }
        // A flush ends the old timeline; a new segment event sets the next one. Resetting mFlow
        // drops any failure caused by the flush.
        gst_segment_init(&mSegment, GST_FORMAT_TIME);
        mFlow = GST_FLOW_OK;
        break;
    default:
        break;
    }
    return gst_pad_push_event(mSourcePad, event);
}

bool PatchController::proposeAllocation(GstQuery* query) {
    // The frame is mapped through its meta, whatever its rows' length and planes' offsets.
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    GstVideoInfo info;
    // Without usable caps no frame size can be given, so the answer holds just the meta.
    if (!caps || !gst_video_info_from_caps(&info, caps)) return true;
    WorkerSettings worker;
    {
        std::lock_guard lock(mMutex);
        // Uses what the unit was started with rather than the stored request, which may not be in
        // effect yet.
        worker = mStartedWorker;
    }
    // The worker's queue, the frame it renders and the one on its way in; on the streaming thread
    // only the frame being rendered.
    const guint queued = queueLimit(worker);
    // A queue limit of 3 asks for 5 buffers, a limit of 0 for 1.
    const guint held = queued > 0 ? queued + 2 : 1;
    // The null pool leaves making one to upstream and only suggests size and minimum count; the 0
    // sets no maximum.
    gst_query_add_allocation_pool(query, nullptr, static_cast<guint>(GST_VIDEO_INFO_SIZE(&info)), held, 0);
    // Frames that start on a page are read by the unit where they lie instead of copied for it.
    GstAllocationParams params;
    gst_allocation_params_init(&params);
    // GStreamer takes the alignment as a bit mask, one less than the size: pages of 4096 bytes
    // give 4095.
    params.align = PageMemory::pageSize() - 1;
    gst_query_add_allocation_param(query, nullptr, &params);
    return true;
}

GstCaps* PatchController::sourceCaps(GstCaps* filter) {
    // Once caps are negotiated these alone are offered; before that the pad template stands for
    // everything possible.
    GstCaps* caps = gst_pad_get_current_caps(mSourcePad);
    if (!caps) caps = gst_pad_get_pad_template_caps(mSourcePad);
    if (filter) {
        // With the filter first, the result keeps the order of preference of whoever asked.
        GstCaps* intersected = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = intersected;
    }
    return caps;
}

} // namespace Zelt::GStreamer
