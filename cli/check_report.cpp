/*
 * Turns a ControllerCheck into output in two ways. CheckPrinter writes text as the check goes: a
 * header once the session is tried, a line per file and a closing summary, each flushed so slow
 * comparisons show progress. CheckJson builds one controller's object after the check. Text the
 * controller sent passes through Printable before the terminal sees it.
 */
#include "cli/check_report.h"

#include <ostream>

#include "cli/json_output.h"
#include "discovery/device_types.h"
#include "platform/address_text.h"
#include "support/format.h"
#include "upgrade/file_state.h"
#include "upgrade/plan.h"

namespace {

// Texts from the LAN are not ours to trust: control characters, the C0 and DEL bytes and the C1
// ones in their UTF-8 form, would move a terminal's cursor or worse.
std::string Printable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The pair 0xC2 0x85 (a C1 byte in UTF-8) becomes one '?' with both bytes consumed, and a lone
    // 0x1B becomes '?'. A trailing 0xC2 fails the bounds test and is copied as is, as are all
    // other bytes.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1) {
      out += '?';
      ++i;
    } else {
      out += byte < 0x20 || byte == 0x7F ? '?' : char(byte);
    }
  }
  return out;
}

std::string CountsText(const ControllerCheck& check) { return FileCountsText(check.files.size(), StateCounts(check)); }

}  // namespace

void CheckPrinter::Header(const ControllerCheck& check) {
  // A check with no record, such as a MAC that was never listed, prints no header.
  if (!out || !check.record) return;
  const DeviceRecord& record = *check.record;
  // A blank line separates controllers but never comes before the first.
  if (printedAny) *out << '\n';
  printedAny = true;
  *out << check.mac << "  " << platform::EndpointText(record.address, record.port) << "  "
       << GetModelName(record.type, record.subtype) << '\n';
  if (!check.identified) {
    *out << "no session: " << check.error << '\n';
  } else {
    *out << "System Type: " << GetSystemTypeName(record.type, record.subtype) << " (type " << int(record.type)
         << ", subtype " << int(record.subtype) << ")\n";
    *out << "System Information: " << Printable(check.systemText) << '\n';
  }
  out->flush();
}

void CheckPrinter::File(const FileCheck& file) {
  if (!out) return;
  *out << Format("%-10s", FileStateWord(file.state)) << ' ' << file.path << "  "
       << FileStateDetail(file.state, file.comparison) << '\n';
  out->flush();
}

void CheckPrinter::Closing(const ControllerCheck& check) {
  if (!out || !check.identified) return;
  // There are three endings: a kind of controller that takes no package, a run cut short (for
  // example 3 of 7 files), or the full counts.
  if (!TakesBoardSupportPackage(*check.record)) {
    *out << "0 files: this kind of controller takes no board support package\n";
  } else if (check.files.size() < check.planned) {
    *out << Format("connection lost after %zu of %zu files; ", check.files.size(), check.planned)
         << CountsText(check) << '\n';
  } else {
    *out << CountsText(check) << '\n';
  }
  out->flush();
}

nlohmann::ordered_json CheckJson(const ControllerCheck& check) {
  nlohmann::ordered_json object = {{"mac", check.mac}, {"exit", check.code}};
  if (check.record) {
    const DeviceRecord& record = *check.record;
    AddDeviceFields(object, record);
    object["systemType"] = GetSystemTypeName(record.type, record.subtype);
  }
  if (!check.error.empty()) object["error"] = check.error;
  // Without a session the object ends after the error: no system information, files or counts.
  if (!check.identified) return object;
  object["systemInformation"] = check.systemText;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const FileCheck& file : check.files) {
    const FileComparison& c = file.comparison;
    nlohmann::ordered_json entry = {{"path", file.path}, {"state", FileStateWord(file.state)}};
    // An unreadable file has no local size, so none is written.
    if (file.state != FileState::Unreadable) entry["size"] = c.localSize;
    if (c.localSumRead) entry["sum"] = c.localSum;
    if (c.answered) {
      entry["controllerSize"] = c.remoteSize;
      entry["controllerSum"] = uint32_t(c.remoteSum);
    }
    files.push_back(entry);
  }
  object["files"] = files;
  const std::array<int, kFileStates> counts = StateCounts(check);
  object["unchanged"] = counts[0];
  object["differs"] = counts[1];
  object["missing"] = counts[2];
  // Unreadable and copied appear only when nonzero; unchanged, differs and missing always appear.
  if (counts[3]) object["unreadable"] = counts[3];
  if (counts[4]) object["copied"] = counts[4];
  // The planned count appears only when fewer files got a verdict, which marks the list as cut
  // short.
  if (check.files.size() < check.planned) object["planned"] = check.planned;
  return object;
}
