// The plug-in "tessel": the element tesselpatch.

#include "Hosts/GStreamer/TesselPatchElement.h"

namespace {

gboolean initialisePlugin(GstPlugin* plugin) {
    return zelt_tessel_patch_register(plugin);
}

} // namespace

// GST_PLUGIN_DEFINE uses PACKAGE as the name of the plug-in's source module, so it has to be
// defined before that macro is expanded.
#define PACKAGE "zelt-tessel"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tessel, "Zelt Tessel composition effects",
                  initialisePlugin, ZELT_TESSEL_VERSION, "Proprietary", "Zelt Tessel",
                  "https://zelt.invalid/tessel")
