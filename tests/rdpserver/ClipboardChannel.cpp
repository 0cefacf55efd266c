#include "tests/rdpserver/ClipboardChannel.h"

#include <freerdp/channels/cliprdr.h>

#include <vector>

namespace velmora::rdpserver {
namespace {

constexpr UINT32 kUnicodeText = 13;  // the standard clipboard format of UTF-16 text

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

void AppendUtf16(std::string& out, char32_t c) {
    auto unit = [&out](char32_t u) {
        out += static_cast<char>(u & 0xff);
        out += static_cast<char>((u >> 8) & 0xff);
    };
    if (c >= 0x10000) {
        c -= 0x10000;
        unit(0xd800 | (c >> 10));
        unit(0xdc00 | (c & 0x3ff));
    } else {
        unit(c);
    }
}

}  // namespace

std::string Utf16ToUtf8(const BYTE* data, size_t length) {
    std::string out;
    for (size_t i = 0; i + 1 < length; i += 2) {
        char32_t c = data[i] | (data[i + 1] << 8);
        if (c == 0) break;
        if (c >= 0xd800 && c < 0xdc00 && i + 3 < length) {
            const char32_t low = data[i + 2] | (data[i + 3] << 8);
            if (low >= 0xdc00 && low < 0xe000) {
                c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                i += 2;
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string Utf8ToUtf16(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int extra = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc0 ? 1 : 0;
        char32_t c = extra == 0 ? b : b & (0x3f >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        AppendUtf16(out, c);
        i += 1 + extra;
    }
    out += std::string(2, '\0');
    return out;
}

ClipboardChannel::ClipboardChannel(HANDLE channelManager, std::string initialText, EventLog& log)
    : log_(log),
      context_(cliprdr_server_context_new(channelManager)),
      text_(std::move(initialText)) {}

ClipboardChannel::~ClipboardChannel() {
    if (!context_) return;
    if (opened_) context_->Stop(context_);
    cliprdr_server_context_free(context_);
}

ClipboardChannel& ClipboardChannel::Of(CliprdrServerContext* context) {
    return *static_cast<ClipboardChannel*>(context->custom);
}

bool ClipboardChannel::Open() {
    if (!context_) return false;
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
    CLIPRDR_FORMAT format{kUnicodeText, nullptr};
    CLIPRDR_FORMAT_LIST list{};
    list.msgType = CB_FORMAT_LIST;
    list.numFormats = 1;
    list.formats = &format;
    return context_->ServerFormatList(context_, &list);
}

bool ClipboardChannel::Offer(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
    // Before the client's first format list the channel is not ready; the text goes out then.
    if (!clientReady_) return true;
    log_.Write("clip offered " + EventLog::Escape(text_));
    return SendFormatList() == CHANNEL_RC_OK;
}

UINT ClipboardChannel::OnClientFormatList(CliprdrServerContext* context,
                                          const CLIPRDR_FORMAT_LIST* list) {
    ClipboardChannel& self = Of(context);
    std::string ids;
    bool hasText = false;
    for (UINT32 i = 0; i < list->numFormats; ++i) {
        ids += (i ? "," : "") + std::to_string(list->formats[i].formatId);
        hasText = hasText || list->formats[i].formatId == kUnicodeText;
    }
    self.log_.Write("clip client-formats " + (ids.empty() ? std::string("-") : ids));
    CLIPRDR_FORMAT_LIST_RESPONSE response{};
    response.msgType = CB_FORMAT_LIST_RESPONSE;
    response.msgFlags = CB_RESPONSE_OK;
    UINT status = context->ServerFormatListResponse(context, &response);
    if (status != CHANNEL_RC_OK) return status;
    std::lock_guard lock(self.mutex_);
    if (hasText) {
        CLIPRDR_FORMAT_DATA_REQUEST request{};
        request.msgType = CB_FORMAT_DATA_REQUEST;
        request.dataLen = 4;  // the channel writes the header's length as given
        request.requestedFormatId = kUnicodeText;
        status = context->ServerFormatDataRequest(context, &request);
        if (status != CHANNEL_RC_OK) return status;
    }
    // The client's first list tells that its side is up: the server's own text goes out now.
    if (!self.clientReady_) {
        self.clientReady_ = true;
        if (!self.text_.empty()) {
            self.log_.Write("clip offered " + EventLog::Escape(self.text_));
            status = self.SendFormatList();
        }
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
        if (request->requestedFormatId == kUnicodeText) data = Utf8ToUtf16(self.text_);
    }
    self.log_.Write("clip client-request " + std::to_string(request->requestedFormatId));
    CLIPRDR_FORMAT_DATA_RESPONSE response{};
    response.msgType = CB_FORMAT_DATA_RESPONSE;
    response.msgFlags = data.empty() ? CB_RESPONSE_FAIL : CB_RESPONSE_OK;
    response.dataLen = static_cast<UINT32>(data.size());
    response.requestedFormatData = reinterpret_cast<const BYTE*>(data.data());
    return context->ServerFormatDataResponse(context, &response);
}

UINT ClipboardChannel::OnClientFormatDataResponse(CliprdrServerContext* context,
                                                  const CLIPRDR_FORMAT_DATA_RESPONSE* response) {
    ClipboardChannel& self = Of(context);
    if (!(response->msgFlags & CB_RESPONSE_OK)) {
        self.log_.Write("clip client-text-failed");
        return CHANNEL_RC_OK;
    }
    self.log_.Write("clip client-text " + EventLog::Escape(Utf16ToUtf8(
                                              response->requestedFormatData, response->dataLen)));
    return CHANNEL_RC_OK;
}

}  // namespace velmora::rdpserver
