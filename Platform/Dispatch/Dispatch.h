#pragma once
// The work-queue facility in one include: queues, groups, blocks and the memory barrier.

#include "Platform/Dispatch/DispatchBlock.h"
#include "Platform/Dispatch/DispatchGroup.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/MemoryBarrier.h"
