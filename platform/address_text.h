#pragma once
// IPv4 addresses as people read them. Addresses travel in network order (first octet in the lowest
// byte, as MakeAddress builds them); every message, log line and JSON field that shows one goes
// through these, so that "10.231.0.12:7003" reads the same wherever it appears.
#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace platform {

// "10.231.0.12" for MakeAddress(10, 231, 0, 12).
std::string DottedQuad(uint32_t address);

// "10.231.0.12:7003".
std::string EndpointText(uint32_t address, uint16_t port);
inline std::string EndpointText(Endpoint endpoint) { return EndpointText(endpoint.address, endpoint.port); }

// Exactly four decimal octets of 0 to 255, separated by dots, nothing else. False, with *address
// untouched, for anything else.
bool ParseDottedQuad(const std::string& text, uint32_t* address);

}  // namespace platform
