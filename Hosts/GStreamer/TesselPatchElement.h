#pragma once
// The element "tesselpatch": one unit of the bundle in a GStreamer pipeline.

#include <gst/gst.h>

G_BEGIN_DECLS

#define ZELT_TYPE_TESSEL_PATCH (zelt_tessel_patch_get_type())
G_DECLARE_FINAL_TYPE(ZeltTesselPatch, zelt_tessel_patch, ZELT, TESSEL_PATCH, GstElement)

G_END_DECLS

// Registers the element with the plug-in.
gboolean zelt_tessel_patch_register(GstPlugin* plugin);
