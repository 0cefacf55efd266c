#pragma once

#include <freerdp/server/cliprdr.h>

#include <mutex>
#include <string>

#include "tests/rdpserver/EventLog.h"

namespace velmora::rdpserver {

// The clipboard channel, Unicode text only: offers the server's text to the client (at the start
// and on the control command "clip"), answers the client's requests for it, and fetches and
// records the text the client announces. The channel runs its own thread; the callbacks come from
// there.
class ClipboardChannel {
  public:
    ClipboardChannel(HANDLE channelManager, std::string initialText, EventLog& log);
    ~ClipboardChannel();
    ClipboardChannel(const ClipboardChannel&) = delete;
    ClipboardChannel& operator=(const ClipboardChannel&) = delete;

    bool Open();
    // Makes `text` the server's clipboard and announces it to the client.
    bool Offer(const std::string& text);

  private:
    static ClipboardChannel& Of(CliprdrServerContext* context);
    static UINT OnClientFormatList(CliprdrServerContext* context, const CLIPRDR_FORMAT_LIST* list);
    static UINT OnClientFormatDataRequest(CliprdrServerContext* context,
                                          const CLIPRDR_FORMAT_DATA_REQUEST* request);
    static UINT OnClientFormatDataResponse(CliprdrServerContext* context,
                                           const CLIPRDR_FORMAT_DATA_RESPONSE* response);
    static UINT OnClientFormatListResponse(CliprdrServerContext* context,
                                           const CLIPRDR_FORMAT_LIST_RESPONSE* response);
    UINT SendFormatList();  // announces text_; with mutex_ held

    EventLog& log_;
    CliprdrServerContext* context_;
    std::mutex mutex_;
    std::string text_;          // what the server's clipboard holds (UTF-8)
    bool clientReady_ = false;  // the client has sent its first format list
    bool opened_ = false;
};

}  // namespace velmora::rdpserver
