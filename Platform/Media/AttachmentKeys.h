#pragma once
// Attachment keys by role. Attachments are string-keyed entries on samples, data buffers and image
// buffers (see Attachments.h); the keys of format extensions that image buffers share are in
// FormatExtensionKeys.h.

#include <string_view>

namespace Zelt::Platform {

// Sample attachments.
// Host clock ticks (see HostClock) when the frame was captured: a Number read as signed 64-bit.
inline constexpr std::string_view kSampleAttachmentKey_HostTime = "HostTime";
// SMPTE time code of the frame (a Data or Dictionary, carried unread).
inline constexpr std::string_view kSampleAttachmentKey_SMPTETime = "SMPTETime";
// Frame count of the source's own SMPTE time base (a Number).
inline constexpr std::string_view kSampleAttachmentKey_NativeSMPTEFrameCount = "NativeSMPTEFrameCount";
// HDV1 pack data and HDV2 VAUX data of tape sources (Data, carried unread).
inline constexpr std::string_view kSampleAttachmentKey_HDV1PackData = "HDV1PackData";
inline constexpr std::string_view kSampleAttachmentKey_HDV2VAUX = "HDV2VAUX";
// Pulldown cadence of the frame (a Dictionary, carried unread).
inline constexpr std::string_view kSampleAttachmentKey_PulldownCadenceInfo = "PulldownCadenceInfo";

// Image-buffer attachment: the ColorSpace object that describes the pixels.
inline constexpr std::string_view kImageBufferAttachmentKey_ColorSpace = "ColorSpace";

// Data-buffer attachment: the PixelBuffer whose bytes the data buffer shows (set by
// BlockBuffer::createForImageBuffer).
inline constexpr std::string_view kBlockBufferAttachmentKey_ImageBuffer = "ImageBuffer";

} // namespace Zelt::Platform
