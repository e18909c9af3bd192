// The World's hosts: their adapters and addresses, which host holds an address, and the adapter
// table each host reports.
#include "platform/virtual_lan/world_state.h"

#include <string>

#include "platform/address_text.h"

namespace platform::virtual_lan {
namespace {

// 0 for a text that is not an address.
uint32_t ParseDotted(const std::string& text) {
  uint32_t address = 0;
  return ParseDottedQuad(text, &address) ? address : 0;
}

}  // namespace

HostId World::AddHost(const std::string& name, std::vector<HostAddress> addresses) {
  HostId id = HostId(hosts.size());
  auto host = std::make_unique<Host>();
  host->name = name;
  Adapter adapter;
  adapter.description = "Simulated Ethernet Adapter";
  // The hardware address is 0x02 followed by three zero bytes and the id's low two bytes, high
  // byte first: host 258 gets 02:00:00:00:01:02.
  adapter.hardwareAddress = {0x02, 0x00, 0x00, 0x00, uint8_t(id >> 8), uint8_t(id)};
  // Each added host gets one adapter that carries all its addresses as dotted text, in the given
  // order.
  for (const HostAddress& a : addresses) adapter.addresses.push_back({DottedQuad(a.address), DottedQuad(a.mask)});
  host->adapters.push_back(adapter);
  // The vector is moved only after the loop above has read it for the adapter.
  host->addresses = std::move(addresses);
  hosts.push_back(std::move(host));
  return id;
}

HostId World::AddHost(const std::string& name, uint32_t address, uint32_t mask) {
  return AddHost(name, std::vector<HostAddress>{{address, mask}});
}

// The address list is rebuilt from the adapters' text. An entry ParseDotted turns to 0 is left out
// of it, yet stays in the adapters that GetAdapters reports.
void World::SetAdapters(HostId id, std::vector<Adapter> adapters) {
  Host& host = HostOf(id);
  host.addresses.clear();
  for (const Adapter& adapter : adapters) {
    for (const AdapterAddress& a : adapter.addresses) {
      uint32_t address = ParseDotted(a.address);
      if (address != 0) host.addresses.push_back({address, ParseDotted(a.mask)});
    }
  }
  host.adapters = std::move(adapters);
}

void World::SetHostOnline(HostId id, bool online) { HostOf(id).online = online; }

// Calls made inside fn, such as OpenUdp and the GetAdapters queries, act as this host. The calling
// host is restored afterwards.
void World::RunAs(HostId host, const std::function<void()>& fn) {
  HostId saved = current;
  current = host;
  fn();
  current = saved;
}

// A host id comes from its index in hosts, and at() throws std::out_of_range for one that was
// never added.
World::Host& World::HostOf(HostId id) { return *hosts.at(size_t(id)); }

bool World::HostOwns(const Host& host, uint32_t address) const {
  // Any 127.x.x.x address counts as owned by every host, even one with no addresses.
  if (IsLoopback(address)) return true;
  for (const HostAddress& a : host.addresses) {
    if (a.address == address) return true;
  }
  return false;
}

HostId World::HostByAddress(uint32_t address) {
  // A loopback address names the host that is asking, whether or not it is online. Otherwise the
  // lowest online id owning the address wins, and offline hosts own nothing.
  if (IsLoopback(address)) return current;
  for (HostId id = 0; id < HostId(hosts.size()); ++id) {
    if (hosts[size_t(id)]->online && HostOwns(*hosts[size_t(id)], address)) return id;
  }
  return kNoHost;
}

uint32_t World::PrimaryAddress(const Host& host) const {
  // A host without addresses sends from loopback.
  return host.addresses.empty() ? kLoopbackAddress : host.addresses.front().address;
}

int World::GetAddressCount(int* count) {
  // The count is the loopback entry plus every adapter address. One adapter with two addresses
  // gives 3.
  int n = 1;  // loopback
  for (const Adapter& adapter : HostOf(current).adapters) n += int(adapter.addresses.size());
  *count = n;
  return 0;
}

int World::GetAdapters(std::vector<Adapter>* adapters) {
  *adapters = HostOf(current).adapters;
  return 0;
}

}  // namespace platform::virtual_lan
