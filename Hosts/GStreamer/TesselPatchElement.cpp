/*
 * Presents the patch to GStreamer as an element with one sink and one source pad, and forwards
 * nearly everything to a PatchController that each instance owns. Properties, buffers, sink
 * events, allocation queries and source caps queries arrive in the C callbacks here, which find
 * the controller through the instance. State changes reach the controller both before and after
 * the base class handles them, so that it can prepare before data flows and clean up once it has
 * stopped. The controller lives from instance init to finalize, so the callbacks use it without a
 * null check.
 */
#include "Hosts/GStreamer/TesselPatchElement.h"

#include "Hosts/GStreamer/PatchController.h"
#include "Hosts/GStreamer/PixelFormatMap.h"

#include <new>

// Must be initialised before anything logs to it, which zelt_tessel_patch_register does before it
// registers the type.
GST_DEBUG_CATEGORY(zelt_tessel_patch_debug);
#define GST_CAT_DEFAULT zelt_tessel_patch_debug

using Zelt::GStreamer::PatchController;
using Zelt::GStreamer::WorkerRequest;

// The parent has to stay the first field, since GObject casts between the instance and its base
// classes by address. Once added, the pads belong to the element and are only borrowed here; the
// controller is owned and deleted in finalize.
struct _ZeltTesselPatch {
    GstElement parent;
    GstPad* sinkPad;
    GstPad* sourcePad;
    PatchController* controller;
};

// Declares the static class_init and init functions defined below, which is why those two stand
// outside the unnamed namespace. It also defines the zelt_tessel_patch_parent_class pointer that
// changeState and finalize use to reach the base class.
G_DEFINE_TYPE(ZeltTesselPatch, zelt_tessel_patch, GST_TYPE_ELEMENT)

namespace {

enum Property {
    // GObject reserves property id 0, so the real ids start at 1.
    PROP_0,
    PROP_UNIT_PATH,
    PROP_COMPOSITION,
    PROP_SETTINGS,
    PROP_WIDTH,
    PROP_HEIGHT,
    PROP_KEEP_ASPECT,
    PROP_QUEUE_SIZE,
    PROP_QUEUE_DURATION,
    PROP_DROP,
};

PatchController& controllerOf(gpointer object) {
    return *ZELT_TESSEL_PATCH(object)->controller;
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    PatchController& controller = controllerOf(object);
    // A string property set to NULL is treated like an empty string, which clears the setting.
    const char* text = G_VALUE_HOLDS_STRING(value) ? g_value_get_string(value) : nullptr;
    // The three worker properties share one request. Each case changes its own field in this copy
    // and hands the whole back, so setting drop, for example, keeps the queue size set before.
    WorkerRequest worker = controller.settings().worker;
    switch (id) {
    case PROP_UNIT_PATH:
        controller.setUnitPath(text ? text : "");
        break;
    case PROP_COMPOSITION:
        controller.setComposition(text ? text : "");
        break;
    case PROP_SETTINGS:
        controller.setSettings(text ? text : "");
        break;
    case PROP_WIDTH:
        // Width and height are set one at a time, so nullopt marks the dimension that this call
        // does not give.
        controller.setSize(g_value_get_int(value), std::nullopt);
        break;
    case PROP_HEIGHT:
        controller.setSize(std::nullopt, g_value_get_int(value));
        break;
    case PROP_KEEP_ASPECT:
        controller.setKeepAspect(g_value_get_boolean(value));
        break;
    case PROP_QUEUE_SIZE:
        worker.queueSize = g_value_get_uint(value);
        controller.setWorker(worker);
        break;
    case PROP_QUEUE_DURATION:
        worker.queueDuration = g_value_get_uint64(value);
        controller.setWorker(worker);
        break;
    case PROP_DROP:
        worker.allowDrops = g_value_get_boolean(value);
        controller.setWorker(worker);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    // A local copy, so the strings handed to GValue below stay alive while g_value_set_string
    // duplicates them.
    const Zelt::GStreamer::PatchSettings settings = controllerOf(object).settings();
    switch (id) {
    case PROP_UNIT_PATH:
        g_value_set_string(value, settings.unitPath.c_str());
        break;
    case PROP_COMPOSITION:
        g_value_set_string(value, settings.composition.c_str());
        break;
    case PROP_SETTINGS:
        g_value_set_string(value, settings.settings.c_str());
        break;
    case PROP_WIDTH:
        g_value_set_int(value, settings.width);
        break;
    case PROP_HEIGHT:
        g_value_set_int(value, settings.height);
        break;
    case PROP_KEEP_ASPECT:
        g_value_set_boolean(value, settings.keepAspect);
        break;
    case PROP_QUEUE_SIZE:
        // Unset, the size in force: the default, or the unit's own for a duration.
        g_value_set_uint(value,
                         Zelt::GStreamer::queueLimit(Zelt::GStreamer::resolveWorker(settings.worker, false)));
        break;
    case PROP_QUEUE_DURATION:
        g_value_set_uint64(value, settings.worker.queueDuration);
        break;
    case PROP_DROP:
        // Asks the controller for the policy in force, not the stored request, because an unset
        // drop depends on whether the pipeline is live.
        g_value_set_boolean(value, controllerOf(object).dropsFrames());
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

// A chain function receives the caller's reference to the buffer, and that ownership passes on to
// the controller here.
GstFlowReturn chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
    return controllerOf(parent).chain(buffer);
}

// As with buffers, the reference to the event goes along with the call, so it must not be used
// here afterwards.
gboolean sinkEvent(GstPad*, GstObject* parent, GstEvent* event) {
    return controllerOf(parent).sinkEvent(event);
}

gboolean sinkQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
    // Only the allocation query needs the controller, which can offer upstream memory that suits
    // the unit. The rest get GStreamer's default answers.
    if (GST_QUERY_TYPE(query) == GST_QUERY_ALLOCATION) return controllerOf(parent).proposeAllocation(query);
    return gst_pad_query_default(pad, parent, query);
}

gboolean sourceQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
    if (GST_QUERY_TYPE(query) == GST_QUERY_CAPS) {
        GstCaps* filter = nullptr;
        // The filter still belongs to the query and may be null when the peer gave none, so it is
        // not released here.
        gst_query_parse_caps(query, &filter);
        GstCaps* caps = controllerOf(parent).sourceCaps(filter);
        gst_query_set_caps_result(query, caps);
        // The query keeps its own reference to the result, so the one returned by sourceCaps is
        // dropped.
        gst_caps_unref(caps);
        return TRUE;
    }
    return gst_pad_query_default(pad, parent, query);
}

GstStateChangeReturn changeState(GstElement* element, GstStateChange transition) {
    PatchController& controller = controllerOf(element);
    // Preparation comes before the base class, which activates the pads on the way from READY to
    // PAUSED. A failure here therefore stops the change before any frame can arrive.
    if (!controller.changeStateUp(transition)) return GST_STATE_CHANGE_FAILURE;
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(zelt_tessel_patch_parent_class)->change_state(element, transition);
    if (result == GST_STATE_CHANGE_FAILURE) return result;
    // Cleanup comes after the base class, which on the way from PAUSED to READY deactivates the
    // pads and waits for the streaming thread to leave them. Done earlier, it could take the unit
    // away from under a running chain call.
    controller.changeStateDown(transition);
    return result;
}

void finalize(GObject* object) {
    // The controller goes first, because the base class's finalize ends the life of the instance
    // that holds the pointer.
    delete ZELT_TESSEL_PATCH(object)->controller;
    G_OBJECT_CLASS(zelt_tessel_patch_parent_class)->finalize(object);
}

// The mutable flags tell applications and tools in which states a change makes sense. GObject does
// not enforce them, so setProperty can still be called in other states.
constexpr auto kMutable =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
constexpr auto kMutableReady =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);

} // namespace

static void zelt_tessel_patch_class_init(ZeltTesselPatchClass* klass) {
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;
    elementClass->change_state = changeState;

    // Has neither of the mutable flags, since a path set later waits until the element next leaves
    // NULL.
    g_object_class_install_property(
        objectClass, PROP_UNIT_PATH,
        g_param_spec_string(
            "unit-path", "Unit path",
            "The unit bundle ZeltUnitTesselPatch.so, or a folder holding it; empty looks next to "
            "the plug-in and in ../zelt/units/. Read when the element leaves the NULL state",
            "", static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        objectClass, PROP_COMPOSITION,
        g_param_spec_string("composition", "Composition",
                            "The composition: a .tessel or .fs file, or the name of a bundled one (sepia, "
                            "blur, ...); empty passes frames through unchanged",
                            "", kMutable));
    g_object_class_install_property(
        objectClass, PROP_SETTINGS,
        g_param_spec_string("settings", "Settings",
                            "Values for the composition's inputs, typed by the composition: "
                            "\"intensity=0.5, tint=<1.0,0.8,0.6,1.0>\"",
                            "", kMutable));
    g_object_class_install_property(objectClass, PROP_WIDTH,
                                    g_param_spec_int("width", "Width",
                                                     "Width of the output; 0 (or a height of 0) renders at "
                                                     "the input's size. A change shows from the next "
                                                     "input format or start",
                                                     0, G_MAXINT, 0, kMutable));
    g_object_class_install_property(objectClass, PROP_HEIGHT,
                                    g_param_spec_int("height", "Height",
                                                     "Height of the output; 0 (or a width of 0) renders at "
                                                     "the input's size. A change shows from the next "
                                                     "input format or start",
                                                     0, G_MAXINT, 0, kMutable));
    g_object_class_install_property(
        objectClass, PROP_KEEP_ASPECT,
        g_param_spec_boolean("keep-aspect", "Keep aspect",
                             "Fit width and height to the input's aspect (one dimension shrinks)", FALSE,
                             kMutable));
    // None of the properties is a construct property, so GObject does not pass these defaults
    // through setProperty when an instance is made. That keeps an unset queue size distinct from
    // one set to the same number.
    g_object_class_install_property(
        objectClass, PROP_QUEUE_SIZE,
        g_param_spec_uint(
            "queue-size", "Queue size",
            "Frames the unit's worker may hold while upstream prepares the next ones; 0 renders on "
            "the streaming thread. Takes effect in READY",
            0, G_MAXUINT, Zelt::GStreamer::kDefaultQueueSize, kMutableReady));
    // The upper limit is that of a signed 64-bit number although the property is unsigned, because
    // UnitSession::setWorker turns the duration into a signed MediaTime and treats anything larger
    // as no duration.
    g_object_class_install_property(
        objectClass, PROP_QUEUE_DURATION,
        g_param_spec_uint64(
            "queue-duration", "Queue duration",
            "Nanoseconds of frames the worker may hold; not 0 selects the worker (with 10 frames "
            "unless queue-size is set). Takes effect in READY",
            0, G_MAXINT64, 0, kMutableReady));
    // FALSE is only the declared default: reading the property on a live pipeline can give TRUE
    // without anyone having set it.
    g_object_class_install_property(
        objectClass, PROP_DROP,
        g_param_spec_boolean(
            "drop", "Drop",
            "Whether the worker drops frames when its queue is full (their time goes to the frame "
            "before); otherwise the stream is held back. Unless set, it drops in a live pipeline "
            "only; reads the policy in force. Takes effect in READY",
            FALSE, kMutableReady));

    // Both templates share these caps. Each takes its own reference, so the one made here is
    // released after the second. The templates state what the pads could ever carry; what the
    // source pad offers at a given moment comes from sourceQuery.
    GstCaps* caps = Zelt::GStreamer::makeMappedFormatsCaps();
    gst_element_class_add_pad_template(elementClass,
                                       gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(elementClass,
                                       gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);
    gst_element_class_set_static_metadata(elementClass, "Tessel patch", "Filter/Effect/Video",
                                          "Renders a composition over every frame with the Zelt Tessel unit: "
                                          "BGRA out at the unit's output size",
                                          "Zelt Tessel");
}

static void zelt_tessel_patch_init(ZeltTesselPatch* self) {
    GstElementClass* elementClass = GST_ELEMENT_GET_CLASS(self);
    // The template names have to match those registered in class_init, or the lookup finds nothing
    // to make the pad from.
    self->sinkPad =
        gst_pad_new_from_template(gst_element_class_get_pad_template(elementClass, "sink"), "sink");
    gst_pad_set_chain_function(self->sinkPad, chain);
    gst_pad_set_event_function(self->sinkPad, sinkEvent);
    gst_pad_set_query_function(self->sinkPad, sinkQuery);
    gst_element_add_pad(GST_ELEMENT(self), self->sinkPad);
    self->sourcePad =
        gst_pad_new_from_template(gst_element_class_get_pad_template(elementClass, "src"), "src");
    gst_pad_set_query_function(self->sourcePad, sourceQuery);
    gst_pad_use_fixed_caps(self->sourcePad);
    gst_element_add_pad(GST_ELEMENT(self), self->sourcePad);
    // Comes last because the controller is given both pads. The callbacks are already installed by
    // now, but the element is still in NULL with its pads inactive, so no buffer can reach them
    // before the controller exists.
    self->controller = new PatchController(GST_ELEMENT(self), self->sinkPad, self->sourcePad);
}

gboolean zelt_tessel_patch_register(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(zelt_tessel_patch_debug, "tesselpatch", 0, "Zelt Tessel unit host");
    // Rank NONE keeps automatic pipeline builders such as decodebin from choosing the element; it
    // is used only where a pipeline names it.
    return gst_element_register(plugin, "tesselpatch", GST_RANK_NONE, ZELT_TYPE_TESSEL_PATCH);
}
