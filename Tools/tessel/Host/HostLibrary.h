#pragma once
// The shared host library (Hosts/Common) under the names the command-line host uses.

#include "Hosts/Common/HostUnit.h"
#include "Hosts/Common/PixelBufferSupply.h"
#include "Hosts/Common/SampleFactory.h"
#include "Hosts/Common/SampleTiming.h"
#include "Hosts/Common/UnitBundle.h"
#include "Hosts/Common/UnitStatusNames.h"

namespace Zelt::Tessel {

using Hosts::describeUnitStatus;
using Hosts::firstSampleTiming;
using Hosts::FrameFormatHints;
using Hosts::HostUnit;
using Hosts::kTesselUnitDescription;
using Hosts::PixelBufferSupply;
using Hosts::SampleFactory;
using Hosts::SampleStorage;
using Hosts::UnitBundle;
using Hosts::unitStatusName;

} // namespace Zelt::Tessel
