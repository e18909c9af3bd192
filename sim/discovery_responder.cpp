// Answers discovery probes for one controller (see discovery_responder.h).
#include "sim/discovery_responder.h"

#include <algorithm>
#include <cstring>

#include "platform/address_text.h"
#include "sim/controller.h"

namespace sim {
namespace {

constexpr uint8_t kProbe[kProbeBytes] = {0x47, 0x48, 0, 0, 0, 0, 0, 0};
constexpr size_t kMaxDatagramBytes = 256;

}  // namespace

DiscoveryResponder::DiscoveryResponder(const ControllerConfig& config, std::function<bool()> onAir)
    : config(config), onAir(std::move(onAir)) {}

DiscoveryResponder::~DiscoveryResponder() { Stop(); }

void DiscoveryResponder::Log(const std::string& line) const {
  if (config.log) config.log(line);
}

void DiscoveryResponder::Start(Reactor& r) {
  reactor = &r;
  platform::Endpoint local{config.discoveryOnAnyAddress ? platform::kAnyAddress : config.address, kDiscoveryPort};
  socket = platform::OpenUdp();
  if (socket == platform::kInvalidSocket || platform::Bind(socket, local) != 0) {
    Log("warning: no discovery, cannot bind " + platform::EndpointText(local) + " (error " +
        std::to_string(platform::LastSocketError()) + ")");
    if (socket != platform::kInvalidSocket) platform::Close(socket);
    socket = platform::kInvalidSocket;
    return;
  }
  if (config.answerByBroadcast && platform::SetBroadcast(socket, true) != 0) {
    Log("warning: answers by broadcast cannot be sent (error " + std::to_string(platform::LastSocketError()) + ")");
  }
  reactor->Watch(socket, [this] { OnProbe(); });
}

void DiscoveryResponder::Stop() {
  if (socket == platform::kInvalidSocket) return;
  reactor->Unwatch(socket);
  platform::Close(socket);
  socket = platform::kInvalidSocket;
}

std::vector<uint8_t> DiscoveryResponder::Answer() const {
  std::vector<uint8_t> answer(kDiscoveryAnswerBytes, 0);
  std::memcpy(answer.data(), kProbe, kProbeEchoBytes);
  for (size_t i = 0; i < 4; ++i) answer[kAnswerAddressOffset + i] = uint8_t(config.address >> (8 * i));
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
  while (platform::WaitReadable(socket, 0) == 1) {
    uint8_t datagram[kMaxDatagramBytes];
    platform::Endpoint from;
    int size = platform::RecvFrom(socket, datagram, sizeof datagram, &from);
    if (size < 0) return;
    if (!onAir()) continue;  // rebooting: probes go unheard
    if (size != int(kProbeBytes) || std::memcmp(datagram, kProbe, kProbeBytes) != 0) {
      Log("datagram of " + std::to_string(size) + " bytes from " + platform::EndpointText(from) + " ignored");
      continue;
    }
    std::vector<uint8_t> answer = Answer();
    platform::Endpoint to = from;
    if (config.answerByBroadcast) to.address = platform::kBroadcastAddress;
    int sent = platform::SendTo(socket, answer.data(), int(answer.size()), to);
    Log("probe from " + platform::EndpointText(from) +
        (sent == int(answer.size()) ? " answered" : " could not be answered") +
        (config.answerByBroadcast ? " to " + platform::EndpointText(to) : ""));
  }
}

}  // namespace sim
