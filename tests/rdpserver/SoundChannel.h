#pragma once

#include <freerdp/server/rdpsnd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "tests/rdpserver/EventLog.h"
#include "tests/rdpserver/ServerOptions.h"

namespace velmora::rdpserver {

// The sound channel: once the client has answered with its formats, a sine tone in PCM 44.1 kHz
// 16-bit stereo, sent in blocks at the pace it plays. Runs on the server's thread (the channel's
// messages are handled through its event handle).
class SoundChannel {
  public:
    SoundChannel(HANDLE channelManager, const ServerOptions& options, EventLog& log);
    ~SoundChannel();
    SoundChannel(const SoundChannel&) = delete;
    SoundChannel& operator=(const SoundChannel&) = delete;

    bool Open();  // false when the channel could not be opened
    HANDLE EventHandle() const;
    bool HandleMessages();
    // Sends the blocks of the tone that are due; the time of the next one, or max() when none is.
    std::chrono::steady_clock::time_point Pump(std::chrono::steady_clock::time_point now);

  private:
    static void Activated(RdpsndServerContext* context);
    void OnActivated();
    bool SendBlock(const std::int16_t* frames, UINT16 timestamp);

    const ServerOptions& options_;
    EventLog& log_;
    RdpsndServerContext* context_;
    AUDIO_FORMAT format_{};
    std::vector<std::int16_t> tone_;  // interleaved stereo frames
    size_t sentFrames_ = 0;
    bool playing_ = false;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace velmora::rdpserver
