#pragma once

#include <freerdp/server/disp.h>

#include <mutex>
#include <optional>

#include "tests/rdpserver/EventLog.h"

namespace velmora::rdpserver {

// The display control channel (dynamic, over drdynvc): takes the client's monitor layouts and
// keeps the size the client asked for last, for the server's thread to apply. The channel reads
// on a thread of its own.
class DisplayControlChannel {
  public:
    DisplayControlChannel(HANDLE channelManager, EventLog& log);
    ~DisplayControlChannel();
    DisplayControlChannel(const DisplayControlChannel&) = delete;
    DisplayControlChannel& operator=(const DisplayControlChannel&) = delete;

    bool Open();
    struct Size {
        int width, height;
    };
    // The size asked for since the last call, if any.
    std::optional<Size> TakeRequest();

  private:
    static UINT OnLayout(DispServerContext* context, const DISPLAY_CONTROL_MONITOR_LAYOUT_PDU* pdu);

    EventLog& log_;
    DispServerContext* context_;
    bool opened_ = false;
    std::mutex mutex_;
    std::optional<Size> request_;
};

}  // namespace velmora::rdpserver
