#include "fleet/controller_run.h"

#include "discovery/device_record.h"
#include "discovery/device_types.h"
#include "platform/address_text.h"

namespace fleet {

MemberEvent ListedEvent(const DeviceRecord& record, const std::string& line) {
  MemberEvent event;
  event.kind = EventKind::Listed;
  event.mac = ShownMac(record.macText);
  event.address = platform::DottedQuad(record.address);
  event.port = record.port;
  event.model = GetModelName(record.type, record.subtype);
  event.type = record.type;
  event.subtype = record.subtype;
  event.text = line;
  return event;
}

void TakeListing(ControllerRun& run, const MemberEvent& listed) {
  run.listed = true;
  run.address = listed.address;
  run.port = listed.port;
  run.model = listed.model;
  run.type = listed.type;
  run.subtype = listed.subtype;
  run.line = listed.text;
}

}  // namespace fleet
