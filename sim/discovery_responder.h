#pragma once
// A controller's discovery responder: it answers each probe on UDP port 444 with the controller's
// 180-byte description. Its own file because discovery is a protocol of its own (datagrams, no
// login), apart from the message service and its uploads.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "sim/reactor.h"

namespace sim {

struct ControllerConfig;

constexpr uint16_t kDiscoveryPort = 444;
constexpr size_t kProbeBytes = 8;
constexpr size_t kDiscoveryAnswerBytes = 180;

// The discovery answer, little-endian:
//   0  4 bytes  the probe's first four bytes, echoed (clients do not read them)
//   4  4 bytes  the message service's address, network order
//   8  uint16   the message service's port
//  10  uint8    type
//  11  uint8    subtype
//  12  28 bytes name, zero-terminated
//  40  12 chars MAC, hex, no terminator
//  52  to 179   second text, zero-terminated
constexpr size_t kProbeEchoBytes = 4;
constexpr size_t kAnswerAddressOffset = 4;
constexpr size_t kAnswerPortOffset = 8;
constexpr size_t kAnswerTypeOffset = 10;
constexpr size_t kAnswerSubtypeOffset = 11;
constexpr size_t kAnswerNameOffset = 12;
constexpr size_t kAnswerNameBytes = 28;
constexpr size_t kAnswerMacOffset = 40;
constexpr size_t kAnswerMacChars = 12;
constexpr size_t kAnswerSecondTextOffset = 52;
// The longest second text that still leaves its terminator in the answer.
constexpr size_t kMaxSecondTextChars = kDiscoveryAnswerBytes - kAnswerSecondTextOffset - 1;

class DiscoveryResponder {
 public:
  // Borrows the controller's configuration (what it announces, how it binds and answers); onAir
  // tells whether the controller hears probes at all (not while it reboots).
  DiscoveryResponder(const ControllerConfig& config, std::function<bool()> onAir);
  ~DiscoveryResponder();  // Stop()
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Binds port 444 and answers probes on the borrowed reactor until Stop(). A port that cannot be
  // bound is logged and discovery is left out.
  void Start(Reactor& reactor);
  void Stop();

  // The answer to a probe, as it leaves.
  std::vector<uint8_t> Answer() const;

 private:
  void Log(const std::string& line) const;
  void OnProbe();

  const ControllerConfig& config;
  std::function<bool()> onAir;
  Reactor* reactor = nullptr;
  platform::Socket socket = platform::kInvalidSocket;
};

}  // namespace sim
