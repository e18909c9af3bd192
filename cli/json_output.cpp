/*
 * Writes controller records as JSON for `list --json` and `check --json`.
 */
#include "cli/json_output.h"

#include <ostream>

#include "discovery/device_types.h"
#include "platform/address_text.h"

void AddDeviceFields(nlohmann::ordered_json& object, const DeviceRecord& record) {
  object["address"] = platform::DottedQuad(record.address);
  object["port"] = record.port;
  object["type"] = record.type;
  object["subtype"] = record.subtype;
  object["model"] = GetModelName(record.type, record.subtype);
}

void PrintJson(std::ostream& out, const nlohmann::ordered_json& document) {
  // Indents by two spaces, keeps non-ASCII as UTF-8 instead of escaping it, and replaces invalid
  // bytes.
  out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}
