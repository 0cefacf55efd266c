#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/TestSupport.h"

namespace velmora::testing {

// A program started in the background, ended (by its process id) at destruction.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& output);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

  private:
    pid_t pid_ = -1;
};

// velmora-test-rdp-server on a free loopback port with its event file and control socket
// (tests/rdpserver/README.md).
class TestServerFixture {
  public:
    explicit TestServerFixture(const std::vector<std::string>& options = {});

    int Port() const { return port_; }
    // The event lines so far, without their times.
    std::vector<std::string> Events() const;
    bool HasEvent(const std::string& line) const;
    // One control command; the server's answer.
    std::string Command(const std::string& command) const;

  private:
    TempDir dir_;
    int port_;
    int control_;
    std::unique_ptr<ChildProcess> server_;
};

// A PulseAudio server of its own with a null sink as its default output, recorded from its
// monitor into a file; PULSE_SERVER points at it while it runs.
class PulseSinkRecorder {
  public:
    PulseSinkRecorder();
    ~PulseSinkRecorder();
    std::string Recording() const { return (dir_ / "tone.raw").string(); }

  private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> pulse_;
    std::unique_ptr<ChildProcess> recorder_;
};

}  // namespace velmora::testing
