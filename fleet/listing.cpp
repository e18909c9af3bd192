/*
 * Turns a discovered device record and its device-list line into a Listing, with the MAC and
 * address formatted as shown and the model named.
 */
#include "fleet/listing.h"

#include "discovery/device_record.h"
#include "discovery/device_types.h"
#include "discovery/mac_text.h"
#include "platform/address_text.h"

namespace fleet {

Listing ListingOf(const DeviceRecord& record, const std::string& line) {
  return Listing{ShownMac(record.macText), platform::DottedQuad(record.address), record.port,
                 GetModelName(record.type, record.subtype), record.type, record.subtype, line};
}

}  // namespace fleet
