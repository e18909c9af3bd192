#pragma once
// Discovery on UDP port 444: one socket that answers each probe with the 180-byte description of
// every controller it answers for that is on the air. A controller alone has a responder of its
// own; the controllers of a site (site.h) share one, because a host has only one port 444. Its own
// file because discovery is a protocol of its own (datagrams, no login), apart from the message
// service and its uploads.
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
  // log takes the lines about the socket itself (it cannot be bound, a datagram that is no probe);
  // the lines about an answer go to the log of the controller that gave it.
  explicit DiscoveryResponder(std::function<void(const std::string&)> log);
  ~DiscoveryResponder();  // Stop()
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Answers for one more controller, after those added before it. config is borrowed until
  // Remove (what it announces, how it answers, where its lines go); onAir tells whether the
  // controller hears probes at all (not while it reboots).
  void Add(const ControllerConfig& config, std::function<bool()> onAir);
  // No more answers for that controller; safe for one that was never added.
  void Remove(const ControllerConfig& config);

  // Binds local and answers probes on the borrowed reactor until Stop(). 1 when bound; a port that
  // cannot be bound is logged and discovery is left out (0).
  int Start(Reactor& reactor, platform::Endpoint local);
  void Stop();

 private:
  struct Member {
    const ControllerConfig* config;
    std::function<bool()> onAir;
  };

  void Log(const std::string& line) const;
  // Lets the socket send to the broadcast address; asked once, for the first member that answers
  // so while the socket is open.
  void AllowBroadcast();
  void OnProbe();
  void AnswerFor(const Member& member, platform::Endpoint from);

  std::function<void(const std::string&)> log;
  std::vector<Member> members;
  Reactor* reactor = nullptr;
  platform::Socket socket = platform::kInvalidSocket;
  bool broadcastAsked = false;
};

// A controller's answer to a probe, as it leaves.
std::vector<uint8_t> DiscoveryAnswer(const ControllerConfig& config);

}  // namespace sim
