#pragma once
// The element's property values, as the application set them.

#include "Hosts/GStreamer/WorkerPolicy.h"

#include <cstdint>
#include <string>

namespace Zelt::GStreamer {

struct PatchSettings {
    std::string unitPath;
    std::string composition;
    std::string settings;
    int32_t width = 0;
    int32_t height = 0;
    bool keepAspect = false;
    WorkerRequest worker;
};

} // namespace Zelt::GStreamer
