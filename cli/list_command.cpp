/*
 * Implements `bsplift list` by running the application's main dialog under a ConsoleBackend that a
 * ListDriver steers. The driver sets the filter and the diagnostic view at the first tick. It may
 * end the wait early once enough controllers that take a board support package are listed. At the
 * end it copies every list line with its record. RunList then prints those lines, or a JSON array
 * of the lines that have records.
 */
#include "cli/list_command.h"

#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/main_dialog_template.h"
#include "cli/console_backend.h"
#include "cli/dialog_view.h"
#include "fleet/exit_codes.h"
#include "cli/json_output.h"
#include "cli/timed_driver.h"
#include "discovery/mac_text.h"
#include "ui/list_box.h"
#include "upgrade/plan.h"

namespace {

// Discovers for the given time, with the filter and view asked for set before the first tick, and
// takes the list as it then stands.
class ListDriver : public TimedDriver {
 public:
  ListDriver(const ListOptions& options, const Console& console)
      : TimedDriver(options.seconds, console), options(options) {}

  const std::vector<ListedDevice>& Devices() const { return devices; }

 private:
  void FirstLook(ui::headless::HeadlessBackend& ui, CPKGLIFTDlg& dialog) override {
    SelectFilter(ui, dialog);
    if (options.diagnostic) {
      ui.PressKey(kDiagnosticOnKey);
      ui.PressKey(kDiagnosticOnKey);
    }
  }

  bool Satisfied(CPKGLIFTDlg& dialog) override {
    // With no count expected, the wait always runs its full seconds.
    if (options.expectFull == 0) return false;
    std::set<std::string> full;
    for (int i = 0; i < dialog.DeviceList().GetCount(); ++i) {
      const DeviceRecord* record = RecordAt(dialog, i);
      // Controllers are counted by normalized MAC, so one listed on two lines counts once.
      if (record && TakesBoardSupportPackage(*record)) full.insert(NormalizeMac(ShownMac(record->macText)));
    }
    return full.size() >= options.expectFull;
  }

  void Take(CPKGLIFTDlg& dialog) override {
    for (int i = 0; i < dialog.DeviceList().GetCount(); ++i) {
      const DeviceRecord* record = RecordAt(dialog, i);
      // The record is copied now because the dialog deletes its records later; a line with no
      // record gets none.
      devices.push_back(ListedDevice{dialog.DeviceList().GetText(i),
                                     record ? std::optional<DeviceRecord>(*record) : std::nullopt});
    }
  }

  void SelectFilter(ui::headless::HeadlessBackend& ui, CPKGLIFTDlg& dialog) {
    if (options.filter.empty()) return;
    ui::ListBox& filters = dialog.FilterList();
    // Every entry whose text matches is selected; with no match the filter is left as the dialog
    // set it.
    for (int i = 0; i < filters.GetCount(); ++i) {
      if (filters.GetText(i) == options.filter) ui.SelectItem(kFilterListId, i);
    }
  }

  const ListOptions& options;
  std::vector<ListedDevice> devices;
};

}  // namespace

std::vector<ListedDevice> ListDevices(const ListOptions& options, Console& console) {
  ListDriver driver(options, console);
  // The backend gets the driver and is installed before the app starts, so InitInstance runs the
  // dialog under the driver until the wait ends.
  ConsoleBackend backend(&driver, console);
  ui::ScopedBackend installed(backend);
  CPKGLIFTApp app;
  app.InitInstance();
  // The list is copied out while the driver still exists.
  return driver.Devices();
}

int RunList(const ListOptions& options, Console& console) {
  std::vector<ListedDevice> devices = ListDevices(options, console);
  if (!options.json) {
    for (const ListedDevice& device : devices) *console.out << device.line << '\n';
  } else {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ListedDevice& device : devices) {
      // JSON output skips lines without a record; plain output prints every line.
      if (!device.record) continue;
      const DeviceRecord& record = *device.record;
      nlohmann::ordered_json entry = {{"mac", ShownMac(record.macText)}};
      AddDeviceFields(entry, record);
      entry["name"] = record.name;
      entry["line"] = device.line;
      list.push_back(entry);
    }
    PrintJson(*console.out, list);
  }
  console.out->flush();
  // Listing always ends as completed, even with an empty list.
  return kExitCompleted;
}
