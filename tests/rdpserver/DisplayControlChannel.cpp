/*
 * Receives monitor layouts from the display control channel on the channel's thread and keeps only
 * the latest requested desktop size. The server thread collects it with TakeRequest(). mutex_
 * guards request_ between the two threads, and Open() must run before any layout can arrive.
 */
#include "tests/rdpserver/DisplayControlChannel.h"

#include <freerdp/channels/disp.h>

#include <algorithm>
#include <string>
#include <utility>

namespace velmora::rdpserver {

DisplayControlChannel::DisplayControlChannel(HANDLE channelManager, EventLog& log)
    : log_(log), context_(disp_server_context_new(channelManager)) {}

DisplayControlChannel::~DisplayControlChannel() {
    if (!context_) return;
    if (opened_) context_->Close(context_);
    disp_server_context_free(context_);
}

bool DisplayControlChannel::Open() {
    if (!context_) return false;
    // custom must be set before Open(), because OnLayout() finds the object through it.
    context_->custom = this;
    context_->MaxNumMonitors = 1;
    context_->MaxMonitorAreaFactorA = DISPLAY_CONTROL_MAX_MONITOR_WIDTH;
    context_->MaxMonitorAreaFactorB = DISPLAY_CONTROL_MAX_MONITOR_HEIGHT;
    context_->DispMonitorLayout = OnLayout;
    opened_ = context_->Open(context_) == CHANNEL_RC_OK;
    // opened_ reflects Open() alone, so the destructor closes the channel even if sending the caps
    // fails and this returns false.
    return opened_ && context_->DisplayControlCaps(context_) == CHANNEL_RC_OK;
}

std::optional<DisplayControlChannel::Size> DisplayControlChannel::TakeRequest() {
    std::lock_guard lock(mutex_);
    // Returns the pending size and clears it, so each request is taken once.
    return std::exchange(request_, std::nullopt);
}

UINT DisplayControlChannel::OnLayout(DispServerContext* context,
                                     const DISPLAY_CONTROL_MONITOR_LAYOUT_PDU* pdu) {
    auto& self = *static_cast<DisplayControlChannel*>(context->custom);
    if (pdu->NumMonitors == 0) return CHANNEL_RC_OK;
    // The primary monitor sets the desktop; there is one desktop for all monitors here.
    const DISPLAY_CONTROL_MONITOR_LAYOUT* primary = &pdu->Monitors[0];
    // Any monitor flagged primary wins, and a later flagged one replaces an earlier one; without a
    // flag, the first monitor is used.
    for (UINT32 i = 0; i < pdu->NumMonitors; ++i)
        if (pdu->Monitors[i].Flags & DISPLAY_CONTROL_MONITOR_PRIMARY) primary = &pdu->Monitors[i];
    self.log_.Write("display-layout " + std::to_string(pdu->NumMonitors) + " " +
                    std::to_string(primary->Width) + "x" + std::to_string(primary->Height) +
                    " desktop-scale " + std::to_string(primary->DesktopScaleFactor) +
                    " device-scale " + std::to_string(primary->DeviceScaleFactor));
    // Desktop widths are even, within the channel's bounds.
    const int width =
        std::clamp<int>(static_cast<int>(primary->Width) & ~1, DISPLAY_CONTROL_MIN_MONITOR_WIDTH,
                        DISPLAY_CONTROL_MAX_MONITOR_WIDTH);
    const int height =
        std::clamp<int>(static_cast<int>(primary->Height), DISPLAY_CONTROL_MIN_MONITOR_HEIGHT,
                        DISPLAY_CONTROL_MAX_MONITOR_HEIGHT);
    // Example: a primary of 1367x768 asks for 1366x768, if within the channel's bounds. The new
    // size replaces any request not yet taken.
    std::lock_guard lock(self.mutex_);
    self.request_ = Size{width, height};
    return CHANNEL_RC_OK;
}

}  // namespace velmora::rdpserver
