#pragma once
// What the element does, apart from GObject's forms: it maps the pipeline's states onto the unit's
// life (NULL to READY loads the bundle, makes the unit and gives it the composition; READY to
// PAUSED initialises and starts it, since frames flow from PAUSED on; back down, stop and
// uninitialise, then release), frames onto the unit's samples and back, the end of the stream onto
// a drain, a flush onto a reset, and the unit's drops and load onto QoS and element messages.
//
// Threads: property writes come from the application's threads and take mMutex; the frame and
// event operations run on the streaming thread; the state changes run while the pads are
// inactive (going up) or after they were deactivated (going down), so no frame is in flight. The
// one restart of the unit on the streaming thread (for a live pipeline, at the first caps) comes
// before any frame and holds mMutex.

#include "Hosts/Common/UnitBundle.h"
#include "Hosts/GStreamer/InputFrames.h"
#include "Hosts/GStreamer/PatchSettings.h"
#include "Hosts/GStreamer/UnitSession.h"
#include "Platform/Host/NotificationCenter.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Zelt::GStreamer {

class PatchController {
public:
    PatchController(GstElement* element, GstPad* sinkPad, GstPad* sourcePad);
    ~PatchController();
    PatchController(const PatchController&) = delete;
    PatchController& operator=(const PatchController&) = delete;

    // Properties. The setters apply the value to a live unit where the unit takes it then.
    PatchSettings settings();
    void setUnitPath(std::string path);
    void setComposition(std::string composition);
    void setSettings(std::string settings);
    void setSize(std::optional<int32_t> width, std::optional<int32_t> height);
    void setKeepAspect(bool keep);
    void setWorker(const WorkerRequest& worker);
    // Whether the worker drops frames: as set, or else as the pipeline's liveness decides (not
    // live until the element has asked upstream).
    bool dropsFrames();

    // The state change before the parent class's (going up) or after it (going down); false posts
    // an error and fails the change.
    bool changeStateUp(GstStateChange transition);
    void changeStateDown(GstStateChange transition);

    GstFlowReturn chain(GstBuffer* buffer);
    bool sinkEvent(GstEvent* event);
    // Answers upstream's allocation query: rows of any length (GstVideoMeta), and a pool with room
    // for the frames the unit holds at once. Downstream is not asked, since its pools are for the
    // element's output, of another format and size.
    bool proposeAllocation(GstQuery* query);
    // The caps the source pad can give now; the caller's reference.
    GstCaps* sourceCaps(GstCaps* filter);

private:
    bool open();
    void close();
    // Applies every property to the unit; throws HostError.
    void configure(const PatchSettings& settings);
    void applyComposition(const PatchSettings& settings);
    void applySettings(const PatchSettings& settings);
    // A property the unit refused: a warning message naming the property's change and the reason.
    void warnRefused(const std::string& what, const std::string& reason);

    // Asks upstream, once per start, whether the pipeline is live; a live one gets the unit
    // restarted with the worker settings for it when the properties leave them to liveness. False
    // (with an error posted) when the unit does not start again.
    bool settleLiveness();
    bool setInputCaps(GstCaps* caps);
    GstCaps* predictedOutputCaps();
    GstCaps* outputCapsFor(const struct OutputPicture& picture);
    // Pushes the caps (taking the reference) and asks the peer whether it reads GstVideoMeta;
    // false when the peer refuses them.
    bool announceOutputCaps(GstCaps* caps);
    void emit(Platform::Ref<Platform::SampleBuffer> sample, uint64_t dropped);
    void postQos(GstBuffer* buffer);
    void postWatermark(int32_t frameDropValue);
    void observeWatermarks();

    GstElement* mElement;
    GstPad* mSinkPad;
    GstPad* mSourcePad;

    std::mutex mMutex; // guards mSettings and the session pointer against property writes
    PatchSettings mSettings;
    std::string mCompositionPath; // resolved
    std::unique_ptr<Hosts::UnitBundle> mBundle;
    std::unique_ptr<UnitSession> mSession;
    bool mStarted = false;
    WorkerSettings mStartedWorker;
    bool mLive = false; // what upstream answered since the start
    bool mLivenessKnown = false;
    Platform::NotificationCenter::Token mWatermarkToken = 0;

    // Streaming thread only.
    InputFrames mInput;
    GstCaps* mOutputCaps = nullptr;
    GstVideoInfo mOutputInfo{};
    bool mCopyOutput = false;
    GstSegment mSegment{};
    GstFlowReturn mFlow = GST_FLOW_OK;
};

} // namespace Zelt::GStreamer
