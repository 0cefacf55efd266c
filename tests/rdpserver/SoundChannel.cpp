#include "tests/rdpserver/SoundChannel.h"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

namespace velmora::rdpserver {
namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kBlockMs = 50;  // the channel sends one block per latency period
constexpr int kBlockFrames = kRate * kBlockMs / 1000;
// Sent this far ahead: a client drops what would pile up beyond a block.
constexpr int kLeadBlocks = 1;
// A client opens its output with the first block; what comes in the first moments after its
// formats may be lost while the output starts.
constexpr auto kSettle = std::chrono::milliseconds(500);
constexpr UINT16 kWave2Version = 8;  // the channel version from which clients take Wave2 PDUs

// The tone at half of full scale, whole blocks long.
std::vector<std::int16_t> Tone(int hz, int ms) {
    const int blocks = (ms + kBlockMs - 1) / kBlockMs;
    const size_t frames = static_cast<size_t>(blocks) * kBlockFrames;
    std::vector<std::int16_t> samples(frames * kChannels);
    for (size_t i = 0; i < frames; ++i) {
        const double value = 16383.0 * std::sin(2 * std::numbers::pi * hz * i / kRate);
        samples[i * 2] = samples[i * 2 + 1] = static_cast<std::int16_t>(std::lround(value));
    }
    return samples;
}

}  // namespace

SoundChannel::SoundChannel(HANDLE channelManager, const ServerOptions& options, EventLog& log)
    : options_(options), log_(log), context_(rdpsnd_server_context_new(channelManager)) {
    format_.wFormatTag = WAVE_FORMAT_PCM;
    format_.nChannels = kChannels;
    format_.nSamplesPerSec = kRate;
    format_.wBitsPerSample = 16;
    format_.nBlockAlign = kChannels * 2;
    format_.nAvgBytesPerSec = kRate * format_.nBlockAlign;
    tone_ = Tone(options.toneHz, options.toneMs);
}

SoundChannel::~SoundChannel() {
    rdpsnd_server_context_free(context_);  // stops the channel first
}

bool SoundChannel::Open() {
    if (!context_) return false;
    context_->data = this;
    // The context frees its list of server formats with free().
    auto* formats = static_cast<AUDIO_FORMAT*>(calloc(1, sizeof(AUDIO_FORMAT)));
    if (!formats) return false;
    *formats = format_;
    context_->server_formats = formats;
    context_->num_server_formats = 1;
    context_->src_format = &format_;
    context_->latency = kBlockMs;
    context_->Activated = Activated;
    return context_->Initialize(context_, FALSE) == CHANNEL_RC_OK;
}

HANDLE SoundChannel::EventHandle() const {
    return rdpsnd_server_get_event_handle(context_);
}

bool SoundChannel::HandleMessages() {
    const UINT status = rdpsnd_server_handle_messages(context_);
    return status == CHANNEL_RC_OK || status == ERROR_NO_DATA;
}

void SoundChannel::Activated(RdpsndServerContext* context) {
    static_cast<SoundChannel*>(context->data)->OnActivated();
}

void SoundChannel::OnActivated() {
    int chosen = -1;
    for (UINT16 i = 0; i < context_->num_client_formats; ++i) {
        const AUDIO_FORMAT& offered = context_->client_formats[i];
        if (offered.wFormatTag == WAVE_FORMAT_PCM && offered.nChannels == kChannels &&
            offered.nSamplesPerSec == kRate && offered.wBitsPerSample == 16) {
            chosen = i;
            break;
        }
    }
    log_.Write("sound formats " + std::to_string(context_->num_client_formats) +
               " pcm-44100-16-2 " + (chosen >= 0 ? "yes" : "no"));
    if (chosen < 0 ||
        context_->SelectFormat(context_, static_cast<UINT16>(chosen)) != CHANNEL_RC_OK)
        return;
    if (!options_.tone || playing_ || sentFrames_ > 0) return;
    playing_ = true;
    started_ = std::chrono::steady_clock::now() + kSettle;
}

bool SoundChannel::SendBlock(const std::int16_t* frames, UINT16 timestamp) {
    // A client that takes Wave2 PDUs gets the PCM as it is. The channel's own encoder (the path
    // for older clients) turns 16-bit PCM into unsigned samples in this FreeRDP build, which
    // plays as noise.
    if (context_->clientVersion >= kWave2Version)
        return context_->SendSamples2(context_, context_->selected_client_format, frames,
                                      kBlockFrames * kChannels * sizeof(std::int16_t), timestamp,
                                      timestamp) == CHANNEL_RC_OK;
    return context_->SendSamples(context_, frames, kBlockFrames, timestamp) == CHANNEL_RC_OK;
}

std::chrono::steady_clock::time_point SoundChannel::Pump(
    std::chrono::steady_clock::time_point now) {
    if (!playing_) return std::chrono::steady_clock::time_point::max();
    if (now < started_) return started_;
    if (sentFrames_ == 0)
        log_.Write("sound tone-start " + std::to_string(options_.toneHz) + " " +
                   std::to_string(tone_.size() / kChannels));
    const size_t totalFrames = tone_.size() / kChannels;
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count();
    const size_t dueBlocks = static_cast<size_t>(elapsedMs / kBlockMs) + kLeadBlocks;
    while (sentFrames_ < totalFrames && sentFrames_ / kBlockFrames < dueBlocks) {
        if (!SendBlock(tone_.data() + sentFrames_ * kChannels,
                       static_cast<UINT16>(elapsedMs & 0xffff))) {
            log_.Write("sound tone-failed");
            playing_ = false;
            return std::chrono::steady_clock::time_point::max();
        }
        sentFrames_ += kBlockFrames;
    }
    if (sentFrames_ >= totalFrames) {
        playing_ = false;
        log_.Write("sound tone-sent " + std::to_string(sentFrames_));
        return std::chrono::steady_clock::time_point::max();
    }
    return started_ +
           std::chrono::milliseconds((sentFrames_ / kBlockFrames - kLeadBlocks + 1) * kBlockMs);
}

}  // namespace velmora::rdpserver
