// Dotted-quad text of addresses and endpoints (see address_text.h).
#include "platform/address_text.h"

namespace platform {

std::string AddressText(uint32_t address) {
  return std::to_string(address & 0xFF) + "." + std::to_string(address >> 8 & 0xFF) + "." +
         std::to_string(address >> 16 & 0xFF) + "." + std::to_string(address >> 24);
}

std::string EndpointText(Endpoint endpoint) {
  return AddressText(endpoint.address) + ":" + std::to_string(endpoint.port);
}

}  // namespace platform
