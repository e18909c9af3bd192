#pragma once
// IPv4 addresses as people read them ("192.168.1.20", "192.168.1.20:7000"). Its own file because
// the simulated LAN, the adapter tables and the simulator's logs all print addresses, and one
// dotted-quad rule serves them all. Text only: nothing here is wire format.
#include <string>

#include "platform/socket.h"

namespace platform {

// "a.b.c.d" of an address in network order.
std::string AddressText(uint32_t address);
// "a.b.c.d:port".
std::string EndpointText(Endpoint endpoint);

}  // namespace platform
