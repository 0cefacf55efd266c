/*
 * Bridges the FreeRDP clipboard server channel to this server's own clipboard text. Open() stores
 * `this` in the context's custom field and installs the static callbacks. Of() recovers the object
 * from that field when the channel thread calls back. The client's format list is answered, a
 * request goes out for its text when it offers Unicode, and the first such list marks the client
 * ready so the server's stored text can be announced. mutex_ guards text_ and clientReady_, which
 * Offer() and the callbacks reach from different threads.
 */
#include "tests/rdpserver/ClipboardChannel.h"

#include <freerdp/channels/cliprdr.h>

#include <string_view>

#include "platform/TextCodec.h"

namespace velmora::rdpserver {
namespace {

constexpr UINT32 kUnicodeText = 13;  // the standard clipboard format of UTF-16 text

// The client's UTF-16LE text up to its terminating null, as UTF-8.
std::string ClientText(const BYTE* data, UINT32 length) {
    // Masking with ~1 drops a trailing odd byte, so the view holds whole UTF-16 units and units[i
    // + 1] stays in range.
    std::string_view units(reinterpret_cast<const char*>(data), length & ~1u);
    // Scanning only even offsets finds a null code unit. Example: bytes 'h',0,'i',0,0,0 become the
    // view "h\0i\0", decoded as "hi".
    for (size_t i = 0; i < units.size(); i += 2)
        if (units[i] == 0 && units[i + 1] == 0) {
            units = units.substr(0, i);
            break;
        }
    return Utf16LeToUtf8(units);
}

}  // namespace

// context_ is null if the channel context cannot be created; Open() then fails, and the destructor
// does nothing.
ClipboardChannel::ClipboardChannel(HANDLE channelManager, std::string initialText, EventLog& log)
    : log_(log),
      context_(cliprdr_server_context_new(channelManager)),
      text_(std::move(initialText)) {}

ClipboardChannel::~ClipboardChannel() {
    if (!context_) return;
    // Stop() runs only if Start() reported success in Open().
    if (opened_) context_->Stop(context_);
    cliprdr_server_context_free(context_);
}

// Valid only after Open() has stored `this` in custom; the callbacks rely on this.
ClipboardChannel& ClipboardChannel::Of(CliprdrServerContext* context) {
    return *static_cast<ClipboardChannel*>(context->custom);
}

bool ClipboardChannel::Open() {
    if (!context_) return false;
    // custom must be set before Start(), because callbacks may arrive on the channel thread as
    // soon as it runs.
    context_->custom = this;
    context_->useLongFormatNames = TRUE;
    context_->ClientFormatList = OnClientFormatList;
    context_->ClientFormatListResponse = OnClientFormatListResponse;
    context_->ClientFormatDataRequest = OnClientFormatDataRequest;
    context_->ClientFormatDataResponse = OnClientFormatDataResponse;
    opened_ = context_->Start(context_) == CHANNEL_RC_OK;
    return opened_;
}

UINT ClipboardChannel::SendFormatList() {
    log_.Write("clip offered " + EventLog::Escape(text_));
    // The format has no name; the text format is named by its id alone.
    CLIPRDR_FORMAT format{kUnicodeText, nullptr};
    CLIPRDR_FORMAT_LIST list{};
    list.msgType = CB_FORMAT_LIST;
    list.numFormats = 1;
    list.formats = &format;
    return context_->ServerFormatList(context_, &list);
}

bool ClipboardChannel::Offer(const std::string& text) {
    // The text is stored even when it is not sent, so a later data request from the client gets
    // the newest text.
    std::lock_guard lock(mutex_);
    text_ = text;
    // Before the client's first format list the channel is not ready; the text goes out then.
    if (!clientReady_) return true;
    return SendFormatList() == CHANNEL_RC_OK;
}

UINT ClipboardChannel::OnClientFormatList(CliprdrServerContext* context,
                                          const CLIPRDR_FORMAT_LIST* list) {
    ClipboardChannel& self = Of(context);
    std::string ids;
    bool hasText = false;
    // The ids are joined with commas for the log. Example: formats 13 and 1 give "13,1", and an
    // empty list logs "-".
    for (UINT32 i = 0; i < list->numFormats; ++i) {
        ids += (i ? "," : "") + std::to_string(list->formats[i].formatId);
        hasText = hasText || list->formats[i].formatId == kUnicodeText;
    }
    self.log_.Write("clip client-formats " + (ids.empty() ? std::string("-") : ids));
    CLIPRDR_FORMAT_LIST_RESPONSE response{};
    response.msgType = CB_FORMAT_LIST_RESPONSE;
    response.msgFlags = CB_RESPONSE_OK;
    // The client's list is acknowledged before anything else is sent; if that fails, the error
    // goes back to the channel and nothing more is done.
    UINT status = context->ServerFormatListResponse(context, &response);
    if (status != CHANNEL_RC_OK) return status;
    // The lock covers both the data request and the ready flag, so an Offer() on another thread
    // cannot announce text between the two.
    std::lock_guard lock(self.mutex_);
    if (hasText) {
        CLIPRDR_FORMAT_DATA_REQUEST request{};
        request.msgType = CB_FORMAT_DATA_REQUEST;
        request.dataLen = 4;  // the channel writes the header's length as given
        request.requestedFormatId = kUnicodeText;
        status = context->ServerFormatDataRequest(context, &request);
        // A failed request returns before clientReady_ is set, so the server's text goes out only
        // with a later client list.
        if (status != CHANNEL_RC_OK) return status;
    }
    // The client's first list tells that its side is up: the server's own text goes out now.
    if (!self.clientReady_) {
        self.clientReady_ = true;
        // An empty server clipboard is not announced; Offer() announces later text directly once
        // the client is ready.
        if (!self.text_.empty()) status = self.SendFormatList();
    }
    return status;
}

UINT ClipboardChannel::OnClientFormatListResponse(CliprdrServerContext* context,
                                                  const CLIPRDR_FORMAT_LIST_RESPONSE* response) {
    Of(context).log_.Write(std::string("clip offer-") +
                           ((response->msgFlags & CB_RESPONSE_OK) ? "accepted" : "refused"));
    return CHANNEL_RC_OK;
}

UINT ClipboardChannel::OnClientFormatDataRequest(CliprdrServerContext* context,
                                                 const CLIPRDR_FORMAT_DATA_REQUEST* request) {
    ClipboardChannel& self = Of(context);
    std::string data;
    {
        std::lock_guard lock(self.mutex_);
        // The text is UTF-16LE plus a two-byte null. Example: "hi" becomes 6 bytes. An empty text
        // still yields 2 bytes and succeeds; only an unknown format leaves data empty.
        if (request->requestedFormatId == kUnicodeText)
            data = Utf8ToUtf16Le(self.text_) + std::string(2, '\0');
    }
    self.log_.Write("clip client-request " + std::to_string(request->requestedFormatId));
    CLIPRDR_FORMAT_DATA_RESPONSE response{};
    response.msgType = CB_FORMAT_DATA_RESPONSE;
    // An empty payload answers with a failure flag and length zero.
    response.msgFlags = data.empty() ? CB_RESPONSE_FAIL : CB_RESPONSE_OK;
    response.dataLen = static_cast<UINT32>(data.size());
    response.requestedFormatData = reinterpret_cast<const BYTE*>(data.data());
    return context->ServerFormatDataResponse(context, &response);
}

UINT ClipboardChannel::OnClientFormatDataResponse(CliprdrServerContext* context,
                                                  const CLIPRDR_FORMAT_DATA_RESPONSE* response) {
    ClipboardChannel& self = Of(context);
    // A failed response is only logged; returning OK keeps the channel running.
    if (!(response->msgFlags & CB_RESPONSE_OK)) {
        self.log_.Write("clip client-text-failed");
        return CHANNEL_RC_OK;
    }
    self.log_.Write("clip client-text " +
                    EventLog::Escape(ClientText(response->requestedFormatData, response->dataLen)));
    return CHANNEL_RC_OK;
}

}  // namespace velmora::rdpserver
