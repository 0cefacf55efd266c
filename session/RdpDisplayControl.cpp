#include "session/RdpDisplayControl.h"

#include <freerdp/channels/disp.h>

namespace velmora {

void RdpDisplayControl::Attach(DispClientContext* channel) {
    std::lock_guard lock(mutex_);
    channel_ = channel;
    ready_ = false;
    if (!channel) return;
    channel->custom = this;
    channel->DisplayControlCaps = Caps;
}

UINT RdpDisplayControl::Caps(DispClientContext* channel, UINT32, UINT32, UINT32) {
    auto* self = static_cast<RdpDisplayControl*>(channel->custom);
    std::lock_guard lock(self->mutex_);
    self->ready_ = true;
    if (self->wanted_.isValid()) self->SendLayout();
    return CHANNEL_RC_OK;
}

bool RdpDisplayControl::RequestSize(QSize size, UINT32 desktopScale, UINT32 deviceScale) {
    std::lock_guard lock(mutex_);
    // The protocol takes even widths from 200 to 8192 pixels and heights from 200 up. The size
    // is kept even before the channel is there: a view resized just after the logon, while the
    // channel is still being set up, still gets its desktop once the server tells its limits.
    wanted_ = QSize(qBound(200, size.width() & ~1, 8192), qBound(200, size.height(), 8192));
    desktopScale_ = desktopScale;
    deviceScale_ = deviceScale;
    if (!channel_) return false;
    return ready_ ? SendLayout() : true;
}

bool RdpDisplayControl::SendLayout() {
    DISPLAY_CONTROL_MONITOR_LAYOUT monitor{};
    monitor.Flags = DISPLAY_CONTROL_MONITOR_PRIMARY;
    monitor.Width = static_cast<UINT32>(wanted_.width());
    monitor.Height = static_cast<UINT32>(wanted_.height());
    monitor.Orientation = ORIENTATION_LANDSCAPE;
    monitor.DesktopScaleFactor = desktopScale_;
    monitor.DeviceScaleFactor = deviceScale_;
    wanted_ = QSize();
    return channel_->SendMonitorLayout(channel_, 1, &monitor) == CHANNEL_RC_OK;
}

}  // namespace velmora
