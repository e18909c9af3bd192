// Answers discovery probes for the controllers added to it (see discovery_responder.h).
#include "sim/discovery_responder.h"

#include <algorithm>
#include <cstring>

#include "platform/address_text.h"
#include "sim/controller.h"

namespace sim {
namespace {

// The one datagram that gets answers: OnProbe compares all kProbeBytes of it, and DiscoveryAnswer
// echoes its first kProbeEchoBytes.
constexpr uint8_t kProbe[kProbeBytes] = {0x47, 0x48, 0, 0, 0, 0, 0, 0};
// More room than a probe needs, so a longer datagram is read as longer and ignored rather than cut
// down to a probe's length.
constexpr size_t kMaxDatagramBytes = 256;

}  // namespace

DiscoveryResponder::DiscoveryResponder(std::function<void(const std::string&)> log) : log(std::move(log)) {}

DiscoveryResponder::~DiscoveryResponder() { Stop(); }

void DiscoveryResponder::Log(const std::string& line) const {
  if (log) log(line);
}

void DiscoveryResponder::Add(const ControllerConfig& config, std::function<bool()> onAir) {
  members.push_back(Member{&config, std::move(onAir)});
  // Broadcast is switched on here only while the socket is open; before that, Start checks every
  // member itself.
  if (config.answerByBroadcast && socket != platform::kInvalidSocket) AllowBroadcast();
}

void DiscoveryResponder::Remove(const ControllerConfig& config) {
  // Members are matched by the config's address, not its contents, so a config added twice loses
  // both entries at once.
  std::erase_if(members, [&config](const Member& member) { return member.config == &config; });
}

int DiscoveryResponder::Start(Reactor& r, platform::Endpoint local) {
  reactor = &r;
  socket = platform::OpenUdp();
  if (socket == platform::kInvalidSocket || platform::Bind(socket, local) != 0) {
    Log("warning: no discovery, cannot bind " + platform::EndpointText(local) + " (error " +
        std::to_string(platform::LastSocketError()) + ")");
    if (socket != platform::kInvalidSocket) platform::Close(socket);
    // Left invalid so that Stop does nothing and Add asks for no broadcast on a socket that is not
    // there.
    socket = platform::kInvalidSocket;
    return 0;
  }
  // A freshly opened socket does not have the broadcast option yet, so a Start after Stop must be
  // able to ask again.
  broadcastAsked = false;
  if (std::any_of(members.begin(), members.end(), [](const Member& m) { return m.config->answerByBroadcast; })) {
    AllowBroadcast();
  }
  reactor->Watch(socket, [this] { OnProbe(); });
  return 1;
}

void DiscoveryResponder::Stop() {
  if (socket == platform::kInvalidSocket) return;
  // Unwatched before Close, so the reactor keeps no callback for a handle that is gone.
  reactor->Unwatch(socket);
  platform::Close(socket);
  socket = platform::kInvalidSocket;
}

void DiscoveryResponder::AllowBroadcast() {
  if (broadcastAsked) return;
  broadcastAsked = true;
  // A refusal is only logged: answers still go to the broadcast address, and each failed send
  // shows in its controller's log.
  if (platform::SetBroadcast(socket, true) != 0) {
    Log("warning: answers by broadcast cannot be sent (error " + std::to_string(platform::LastSocketError()) + ")");
  }
}

std::vector<uint8_t> DiscoveryAnswer(const ControllerConfig& config) {
  // Zero-filled, so the bytes after a shorter name or second text are its terminator; the name
  // copy stops at 27 bytes and the second text at 127 (180 - 52 - 1), which keeps bytes 39 and 179
  // zero.
  std::vector<uint8_t> answer(kDiscoveryAnswerBytes, 0);
  std::memcpy(answer.data(), kProbe, kProbeEchoBytes);
  // Low byte first: an address held as 0x0100007F gives 7F 00 00 01 at offsets 4 to 7.
  for (size_t i = 0; i < 4; ++i) answer[kAnswerAddressOffset + i] = uint8_t(config.address >> (8 * i));
  // Port 8080 (0x1F90) gives 0x90 at offset 8 and 0x1F at offset 9.
  answer[kAnswerPortOffset] = uint8_t(config.port);
  answer[kAnswerPortOffset + 1] = uint8_t(config.port >> 8);
  answer[kAnswerTypeOffset] = config.type;
  answer[kAnswerSubtypeOffset] = config.subtype;
  std::memcpy(&answer[kAnswerNameOffset], config.name.data(), std::min(config.name.size(), kAnswerNameBytes - 1));
  std::memcpy(&answer[kAnswerMacOffset], config.mac.data(), std::min(config.mac.size(), kAnswerMacChars));
  std::memcpy(&answer[kAnswerSecondTextOffset], config.secondText.data(),
              std::min(config.secondText.size(), kMaxSecondTextChars));
  return answer;
}

void DiscoveryResponder::OnProbe() {
  // Drains every datagram already queued in one callback; the zero timeout ends the loop once the
  // queue is empty instead of blocking.
  while (platform::WaitReadable(socket, 0) == 1) {
    uint8_t datagram[kMaxDatagramBytes];
    platform::Endpoint from;
    int size = platform::RecvFrom(socket, datagram, sizeof datagram, &from);
    if (size < 0) return;
    // A controller that reboots hears nothing: with none on the air, a datagram goes unheard, probe
    // or not.
    if (std::none_of(members.begin(), members.end(), [](const Member& m) { return m.onAir(); })) continue;
    if (size != int(kProbeBytes) || std::memcmp(datagram, kProbe, kProbeBytes) != 0) {
      Log("datagram of " + std::to_string(size) + " bytes from " + platform::EndpointText(from) + " ignored");
      continue;
    }
    for (const Member& member : members) {
      if (member.onAir()) AnswerFor(member, from);
    }
  }
}

void DiscoveryResponder::AnswerFor(const Member& member, platform::Endpoint from) {
  const ControllerConfig& config = *member.config;
  std::vector<uint8_t> answer = DiscoveryAnswer(config);
  platform::Endpoint to = from;
  // The sender's port is kept; only the address becomes the broadcast address.
  if (config.answerByBroadcast) to.address = platform::kBroadcastAddress;
  int sent = platform::SendTo(socket, answer.data(), int(answer.size()), to);
  // Without a controller log the answer is still sent, just not reported.
  if (!config.log) return;
  config.log("probe from " + platform::EndpointText(from) +
             (sent == int(answer.size()) ? " answered" : " could not be answered") +
             (config.answerByBroadcast ? " to " + platform::EndpointText(to) : ""));
}

}  // namespace sim
