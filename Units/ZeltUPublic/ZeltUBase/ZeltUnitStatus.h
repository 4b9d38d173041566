#pragma once
// Statuses of the unit framework. Inside a unit a failure travels as a thrown int32_t; at the host
// boundary it becomes one of these (see ZeltUStatusTranslation.h).

#include <cstdint>

namespace Zelt::Unit {

inline constexpr int32_t kZeltStatus_Success = 0;
inline constexpr int32_t kZeltStatus_Failure = -1;
inline constexpr int32_t kZeltStatus_BadParameter = -50;
inline constexpr int32_t kZeltStatus_OutOfMemory = -108;

inline constexpr int32_t kZeltUnitErr_Unimplemented = -4;
inline constexpr int32_t kZeltUnitErr_NoSuchElement = -67401;
inline constexpr int32_t kZeltUnitErr_ElementInUse = -67402;
inline constexpr int32_t kZeltUnitErr_ConnectionRefused = -67404;
inline constexpr int32_t kZeltUnitErr_AlreadyConnected = -67429;
inline constexpr int32_t kZeltUnitErr_InvalidPropertyValue = -67438;
inline constexpr int32_t kZeltUnitErr_CannotDoWhenInitialized = -67444;
inline constexpr int32_t kZeltUnitErr_InvalidScope = -67445;
inline constexpr int32_t kZeltUnitErr_NoConnection = -67453;
inline constexpr int32_t kZeltUnitErr_InvalidElement = -67454;
inline constexpr int32_t kZeltUnitErr_InvalidProperty = -67456;

// Statuses of the host object layer, used when another unit's (or our own) host object lacks a
// class table or one of its operations.
inline constexpr int32_t kZeltHostObjectErr_NoClassTable = -12780;
inline constexpr int32_t kZeltHostObjectErr_NoSuchOperation = -12782;

} // namespace Zelt::Unit
