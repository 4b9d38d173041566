/*
 * Ties an input to its source of samples and pulls from that source during rendering. Connecting
 * queries the upstream host object for its render entry and unit pointer, rejects cycles and
 * conflicting media types, and stores what it found; a callback is stored in separate fields. The
 * connection kind then decides which stored procedure a pull calls. Each sample pulled
 * successfully goes through the format check before the caller gets it.
 */
#include "Units/ZeltUPublic/ZeltUBase/ZeltUInputElement.h"

#include "Platform/Host/HostObject.h"
#include "Platform/Media/SampleBuffer.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUBase.h"

namespace Zelt::Unit {

using namespace Zelt::Platform;

// The stored procedures and pointers stay behind, but PullInput does not use them once the kind is
// none. Going back to the default media type lets the next connection negotiate afresh.
void ZeltUInputElement::Disconnect() noexcept {
    mConnectionKind = kConnectionKind_None;
    mConnected = false;
    mCurrentMediaType = mDefaultMediaType;
}

int32_t ZeltUInputElement::SetConnection(const Connection& connection) {
    if (!connection.upstream) {
        Disconnect();
        return 0;
    }
    const UnitClassTable* upstream = HostObjectGetUnitTable(connection.upstream);
    RenderProc entry = nullptr;
    void* unit = nullptr;
    // A missing or failed query leaves the entry null. The connection can still be made, but
    // PullInput then succeeds without a sample.
    if (upstream && upstream->getProperty &&
        upstream->getProperty(connection.upstream, kZeltUnitProperty_DirectRenderEntry, kZeltUnitScope_Global,
                              0, &entry, sizeof entry, nullptr) != 0)
        entry = nullptr;
    // The pointer is treated as a ZeltUBase below only if the entry is ZeltUBase::DirectRender,
    // which casts its unit the same way.
    if (upstream && upstream->getUnitReference && upstream->getUnitReference(connection.upstream, &unit) != 0)
        unit = nullptr;
    // A connection that closes a cycle is refused before anything changes on either side.
    if (entry == &ZeltUBase::DirectRender && unit && static_cast<const ZeltUBase*>(unit)->PullsFrom(mOwner))
        return kZeltStatus_BadParameter;

    const uint32_t mine = mCurrentMediaType;
    // An upstream that cannot tell its media type counts as flexible, which conflicts with
    // nothing.
    uint32_t theirs = kZeltMediaType_Flexible;
    if (upstream && upstream->getProperty) {
        uint32_t answer = 0;
        if (upstream->getProperty(connection.upstream, kZeltUnitProperty_MediaType, kZeltUnitScope_Output,
                                  connection.upstreamOutput, &answer, sizeof answer, nullptr) == 0)
            theirs = answer;
    }
    if (mine != kZeltMediaType_Flexible && theirs != kZeltMediaType_Flexible && mine != theirs)
        return kZeltUnitErr_ConnectionRefused;
    if (!mOwner->CanConnectInput(connection.upstream, connection.upstreamOutput, theirs,
                                 connection.destinationInput))
        return kZeltUnitErr_ConnectionRefused;
    // A callback does not set mConnected, so it does not block a connection; an earlier upstream
    // must be disconnected first.
    if (mConnected) return kZeltUnitErr_AlreadyConnected;

    mConnected = true;
    mConnectionKind = kConnectionKind_Upstream;
    mConnection = connection;
    mUpstreamDirectRender = entry;
    mUpstreamUnit = unit;

    // The flexible side takes the type of the definite one: this input adopts the upstream's, or
    // the upstream's output is set to ours. If both are flexible or already equal, nothing
    // changes.
    if (mine == kZeltMediaType_Flexible && theirs != kZeltMediaType_Flexible) {
        mCurrentMediaType = theirs;
    } else if (mine != kZeltMediaType_Flexible && theirs == kZeltMediaType_Flexible) {
        if (!upstream) return kZeltHostObjectErr_NoClassTable;
        if (!upstream->setProperty) return kZeltHostObjectErr_NoSuchOperation;
        if (const int32_t status =
                upstream->setProperty(connection.upstream, kZeltUnitProperty_MediaType, kZeltUnitScope_Output,
                                      connection.upstreamOutput, &mine, sizeof mine))
            return status;
    }
    mOwner->InputConnected(connection.upstream, connection.upstreamOutput, connection.destinationInput);
    return 0;
}

void ZeltUInputElement::SetCallback(RenderProc procedure, void* refCon) noexcept {
    if (!procedure) {
        Disconnect();
        return;
    }
    mConnectionKind = kConnectionKind_Callback;
    mCallbackProc = procedure;
    mCallbackRefCon = refCon;
}

int32_t ZeltUInputElement::PullInput(uint32_t number, uint32_t renderFlags, uint32_t* actionFlags,
                                     Ref<SampleBuffer>& outSample) {
    // Cleared before the first return, so a caller never sees a sample left from an earlier pull.
    outSample = nullptr;
    *actionFlags = 0;
    SampleBuffer* pulled = nullptr;
    int32_t status = 0;
    switch (mConnectionKind) {
    case kConnectionKind_None:
        return kZeltUnitErr_NoConnection;
    case kConnectionKind_Upstream:
        if (!mUpstreamDirectRender) {
            // No sample can come, so this only clears the changed flag.
            CheckFormatChange(nullptr, kZeltUnitScope_Input);
            return 0;
        }
        status = mUpstreamDirectRender(mUpstreamUnit, mConnection.upstreamOutput, renderFlags, actionFlags,
                                       &pulled);
        break;
    case kConnectionKind_Callback:
        status = mCallbackProc(mCallbackRefCon, number, renderFlags, actionFlags, &pulled);
        break;
    }
    // Whatever came back is ours now, also on failure.
    auto sample = Ref<SampleBuffer>::adopt(pulled);
    // The local reference releases a sample that came with a failure, and the remembered format
    // stays as it was.
    if (status != 0) return status;
    try {
        CheckFormatChange(sample.get(), kZeltUnitScope_Input);
    } catch (int32_t thrown) {
        // Here too the sample is released and `outSample` stays null.
        return thrown;
    }
    outSample = std::move(sample);
    return 0;
}

} // namespace Zelt::Unit
