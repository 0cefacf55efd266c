#pragma once

#include <freerdp/client/disp.h>

#include <QSize>
#include <mutex>

namespace velmora {

// The display-control channel: asks the server to give the remote desktop a new size while the
// session runs. Sizes asked for before the server has told its limits are sent once it has. Its
// state is under its own lock: the dynamic-channel thread attaches it and runs its callback, the
// GUI thread asks for sizes.
class RdpDisplayControl {
  public:
    // The channel of the current connection; nullptr when it closes.
    void Attach(DispClientContext* channel);
    // Asks for a desktop of this size in pixels, with the scale factors the connection started
    // with; false when no channel is there (yet): the size then goes out if one comes.
    bool RequestSize(QSize size, UINT32 desktopScale, UINT32 deviceScale);

  private:
    static UINT Caps(DispClientContext* channel, UINT32 maxMonitors, UINT32 maxFactorA,
                     UINT32 maxFactorB);
    bool SendLayout();  // mutex_ held

    std::mutex mutex_;
    DispClientContext* channel_ = nullptr;
    bool ready_ = false;
    QSize wanted_;
    UINT32 desktopScale_ = 100;
    UINT32 deviceScale_ = 100;
};

}  // namespace velmora
