/*
 * Gives names to system type and subtype codes, chooses which subtypes are hidden and which pass
 * each "Show Only:" entry, and writes one device-list line straight from a raw answer. Per-type
 * helpers pick names by subtype and fall back to "Unknown".
 */
#include "discovery/device_types.h"

#include <cstring>

#include "discovery/discovery_answer.h"
#include "discovery/mac_text.h"
#include "platform/address_text.h"
#include "support/format.h"

namespace {

// Subtypes of types 1 and 8; an extender is its base model's subtype plus 16.
std::string PanelModelName(uint8_t subtype) {
  // Extenders are the base subtype plus 16: 2→18, 10→26, 32→48 and 64→80. Any other subtype gives
  // "Unknown".
  switch (subtype) {
    case 2:
      return "PD2";
    case 10:
      return "PD10";
    case 18:
      return "PD2 (Extender)";
    case 26:
      return "PD10 (Extender)";
    case 32:
      return "Vardo ZRT";
    case 48:
      return "Vardo ZRT (Extender)";
    case 64:
      return "Sonmark ZRT";
    case 80:
      return "Sonmark ZRT (Extender)";
    default:
      return "Unknown";
  }
}

// Used for both type 2 and type 3, so the two share these names.
std::string EdgeControllerName(uint8_t subtype) {
  switch (subtype) {
    case 1:
      return "Limbet - LIGHTING";
    case 4:
      return "Limbet - HVAC";
    case 7:
      return "Limbet - IRRIGATION";
    case 12:
      return "Limbet - POOL";
    default:
      return "Unknown";
  }
}

std::string WinCeX86Name(uint8_t subtype) {
  switch (subtype) {
    case 4:
      return "KX4 (WinCE X86C)";
    case 6:
      return "KX6 (WinCE X86C)";
    case 8:
      return "KX8 (WinCE X86C)";
    case 12:
      return "KX12 (WinCE X86C)";
    default:
      return "Unknown";
  }
}

// Subtypes 32 and 64 share one name. An unlisted subtype gives the generic "PDx (Linux i.MX53)"
// here, not "Unknown".
std::string LinuxPanelName(uint8_t subtype) {
  switch (subtype) {
    case 2:
      return "PD2 (Linux i.MX53)";
    case 10:
      return "PD10 (Linux i.MX53)";
    case 32:
    case 64:
      return "ZRT (Linux i.MX53)";
    default:
      return "PDx (Linux i.MX53)";
  }
}

}  // namespace

// Only types 1, 8 and 9 have a model. For type 9, subtype 16 is the extender and every other
// subtype is plain "R5".
std::string GetModelName(uint8_t type, uint8_t subtype) {
  switch (type) {
    case 1:
    case 8:
      return PanelModelName(subtype);
    case 9:
      return subtype == 16 ? "R5 (Extender)" : "R5";
    default:
      return "Unknown";
  }
}

// This can differ from the model for the same codes. For example, type 8 with subtype 10 gives
// "PD10 (Linux i.MX53)" here but "PD10" from GetModelName.
std::string GetSystemTypeName(uint8_t type, uint8_t subtype) {
  switch (type) {
    case 1:
      return "Full Gateway (Corvane)";
    case 2:
    case 3:
      return EdgeControllerName(subtype);
    case 4:
      return "Thermora System Controller";
    case 5:
      return "Limbet - PASSTHROUGH";
    case 6:
      return WinCeX86Name(subtype);
    case 7:
      return "Plurock (WinCE ARMV4IA)";
    case 8:
      return LinuxPanelName(subtype);
    case 9:
      return "r5 i.MX6";
    case 100:
      return "LOCALMACHINE";
    default:
      return "Unknown";
  }
}

// These are the four subtypes WinCeX86Name names, plus each of them plus 16. The type is not
// checked.
int IsHiddenSubtype(uint8_t subtype) {
  switch (subtype) {
    case 4:
    case 6:
    case 8:
    case 12:
    case 20:
    case 22:
    case 24:
    case 28:
      return 1;
    default:
      return 0;
  }
}

// The indexes follow kFilterEntries. Entry 1 tests the type, and entries 2 to 5 test a base
// subtype and its extender for any type. Index 0, kNoFilter (-1) and any index out of range let
// everything through.
int PassesFilter(int filterIndex, uint8_t type, uint8_t subtype) {
  switch (filterIndex) {
    case 1:
      return type == 9;
    case 2:
      return subtype == 32 || subtype == 48;
    case 3:
      return subtype == 10 || subtype == 26;
    case 4:
      return subtype == 2 || subtype == 18;
    case 5:
      return subtype == 64 || subtype == 80;
    default:  // "ALL", or nothing selected
      return 1;
  }
}

std::string FormatDeviceLine(const uint8_t* answer, int diagnosticView) {
  std::string mac = ShownMac(AnswerMacText(answer));
  const uint8_t* a = answer + kAnswerAddressOffset;
  std::string address = platform::DottedQuad(platform::MakeAddress(a[0], a[1], a[2], a[3]));
  uint8_t type = answer[kAnswerTypeOffset];
  uint8_t subtype = answer[kAnswerSubtypeOffset];
  std::string model = GetModelName(type, subtype);
  if (!diagnosticView) return Format("%17s\t%15s\t%s", mac.c_str(), address.c_str(), model.c_str());
  // The codes are written in two-digit hex. For example, type 8 with subtype 10 gives "Type: 0x08
  // SubType: 0x0A".
  std::string codes = Format("Type: 0x%02X SubType: 0x%02X", type, subtype);
  return Format("%s\t%17s\t%15s\t%s", codes.c_str(), mac.c_str(), address.c_str(), model.c_str());
}
