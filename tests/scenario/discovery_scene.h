#pragma once
// The main dialog discovering on a simulated LAN, without a person or a message loop: the test
// opens the dialog, lets the LAN run a second at a time with the dialog's timer after each, and
// reads the list. Controllers are FakeControllers on hosts of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "app/main_dialog.h"
#include "app/main_dialog_template.h"
#include "discovery/device_record.h"
#include "tests/support/fake_controllers.h"
#include "tests/support/test_world.h"
#include "tests/support/text_lines.h"

namespace testing_support {

class DiscoveryScene : public ::testing::Test {
 protected:
  DiscoveryScene(uint32_t pcAddress, uint32_t startTick = 0, uint64_t seed = 1) : world(startTick, seed) {
    pc = world.AddHost("pc", pcAddress);
  }

  // The dialog as it stands once its window is up.
  void Open() {
    dialog = std::make_unique<CPKGLIFTDlg>();
    dialog->OnInitDialog();
  }
  // One second of the LAN, then the dialog's timer.
  void Tick() {
    world.RunFor(1000);
    dialog->OnTimer(kDiscoveryTimerId);
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) Tick();
  }
  Lines Shown() const { return ListLines(dialog->DeviceList()); }
  void SelectFilter(int index) {
    dialog->FilterList().SetCurSel(index);
    dialog->OnSelChange(kFilterListId);
  }
  const DeviceRecord* RecordAt(int index) const {
    return static_cast<const DeviceRecord*>(dialog->DeviceList().GetItemData(index));
  }

  TestWorld world;
  platform::virtual_lan::HostId pc = 0;
  FakeControllers controllers{world};
  std::unique_ptr<CPKGLIFTDlg> dialog;
};

}  // namespace testing_support
