#pragma once
// The JSON of `list --json` and `check --json`: a controller's fields written once for both, and
// the dump that prints a document.
#include <nlohmann/json.hpp>

#include <iosfwd>

#include "discovery/device_record.h"

// "address", "port", "type", "subtype" and "model" of the controller, added to `object`.
void AddDeviceFields(nlohmann::ordered_json& object, const DeviceRecord& record);

// Prints `document` indented, with a new line. Texts from the LAN are not ours to trust: bytes
// that are not UTF-8 are replaced, not fatal.
void PrintJson(std::ostream& out, const nlohmann::ordered_json& document);
