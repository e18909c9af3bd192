#pragma once
// A controller as the device list shows it: what the parent's own listing of a site and a
// member's `listed` event both say of it, in one value.
#include <cstdint>
#include <string>

class DeviceRecord;

namespace fleet {

struct Listing {
  std::string mac;  // as the device list shows it, "00:50:C2:00:01:00"
  std::string address;
  uint16_t port = 0;
  std::string model;
  int type = 0;
  int subtype = 0;
  std::string line;  // the device list's line
};

Listing ListingOf(const DeviceRecord& record, const std::string& line);

}  // namespace fleet
