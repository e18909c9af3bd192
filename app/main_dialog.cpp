/*
 * Lists the controllers heard by discovery and starts an upgrade of the selected one. The timer
 * set in OnInitDialog reads answers through ReadAnswer, sends probes and expires lines. Each line
 * owns a heap DeviceRecord in its item data, which is also indexed by MAC in recordsByMac, and
 * adding, expiring and clearing lines keep the two in step. OnStart connects, runs the upgrade
 * dialog on a copy of the record, and blocks timer rounds while it runs.
 */
#include "app/main_dialog.h"

#include "app/main_dialog_template.h"
#include "discovery/device_record.h"
#include "discovery/device_types.h"
#include "discovery/discovery_answer.h"
#include "net/server.h"
#include "platform/clock.h"
#include "support/format.h"
#include "ui/backend.h"
#include "upgrade/update_dialog.h"

CPKGLIFTDlg::CPKGLIFTDlg(ui::Dialog* parent)
    : ui::Dialog(MainDialogTemplate(), parent),
      lastProbeTick(platform::GetTickCount()),
      deviceList(GetListBox(kDeviceListId)),
      filterList(GetListBox(kFilterListId)),
      discoverySockets(OpenDiscoverySockets()) {}

CPKGLIFTDlg::~CPKGLIFTDlg() {
  CloseSession();
  discoverySockets.clear();
  // A run ended other than by Cancel still leaves the records to us.
  ClearDeviceList();
}

int CPKGLIFTDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  SetTimer(kDiscoveryTimerId, kDiscoveryPeriodMs);
  SetWindowText(Format("Board Support Package Upgrade Utility: %s (Core: %s)", kProductVersion, kCoreVersion));
  for (const char* entry : kFilterEntries) filterList->AddString(entry);
  return 1;
}

void CPKGLIFTDlg::OnTimer(int) {
  // Skipping the whole round also keeps lines from expiring while the upgrade's modal loop runs.
  if (upgradeRunning) return;
  // Everything queued is read, up to a bound that keeps a flood from holding the thread.
  for (auto& socket : discoverySockets) {
    for (int read = 0; read < kMaxAnswersPerTick && ReadAnswer(*socket); ++read) {
    }
  }
  // With ticks about 1000 ms apart and a 500 ms interval, a probe round normally goes out on every
  // tick.
  if (platform::MsSince(lastProbeTick) > kProbeIntervalMs) {
    for (auto& socket : discoverySockets) socket->SendProbe();
    lastProbeTick = platform::GetTickCount();
  }
  if (!ExpireOneLine()) UpdateWindow();
}

int CPKGLIFTDlg::ReadAnswer(CPingSocket& socket) {
  uint8_t answer[kAnswerBytes] = {};
  platform::Endpoint sender;
  int received = socket.ReceiveAnswer(answer, &sender);
  // Any other result passes through unchanged, and a 0 ends the timer's read loop for this socket.
  if (received != 2) return received;
  uint8_t type = answer[kAnswerTypeOffset];
  uint8_t subtype = answer[kAnswerSubtypeOffset];
  if (IsHiddenSubtype(subtype)) return 1;
  // The diagnostic view ignores the filter list's choice but still drops hidden subtypes.
  if (!diagnosticView && !PassesFilter(filterList->GetCurSel(), type, subtype)) return 1;
  uint32_t address = AnswerAddress(answer);
  if (DeviceRecord* record = FindRecord(AnswerText(answer, kAnswerMacOffset))) {
    // Another subtype or a new address under the same MAC does not keep the line alive: it expires
    // and comes back as the controller now is.
    if (record->subtype == subtype && record->address == address) record->lastHeard = platform::GetTickCount();
    return 1;
  }
  int index = deviceList->AddString(FormatDeviceLine(answer, diagnosticView));
  // A failed insert gives a negative index; the answer is then dropped without a record, and the
  // line is added when the controller answers again.
  if (index >= 0) {
    auto* record = new DeviceRecord(answer, address);
    deviceList->SetItemData(index, record);
    recordsByMac[record->macText] = record;
  }
  return 1;
}

DeviceRecord* CPKGLIFTDlg::RecordAt(int index) const {
  return static_cast<DeviceRecord*>(deviceList->GetItemData(index));
}

DeviceRecord* CPKGLIFTDlg::FindRecord(const std::string& macText) const {
  auto found = recordsByMac.find(macText);
  return found == recordsByMac.end() ? nullptr : found->second;
}

int CPKGLIFTDlg::ExpireOneLine() {
  for (int i = 0; i < deviceList->GetCount(); ++i) {
    DeviceRecord* record = RecordAt(i);
    if (record && platform::MsSince(record->lastHeard) > kDeviceExpiryMs) {
      // Returning right after the delete keeps the loop from stepping past the line that shifted
      // into index i, so three stale lines take three ticks to go.
      deviceList->DeleteString(i);
      recordsByMac.erase(record->macText);
      delete record;
      return 1;
    }
  }
  return 0;
}

void CPKGLIFTDlg::OnCancel() {
  KillTimer(kDiscoveryTimerId);
  for (int i = 0; i < deviceList->GetCount(); ++i) {
    // Nulling the item data keeps the destructor's ClearDeviceList from deleting these records a
    // second time.
    delete RecordAt(i);
    deviceList->SetItemData(i, nullptr);
  }
  recordsByMac.clear();
  ui::Dialog::OnCancel();
}

int CPKGLIFTDlg::PreTranslateMessage(const ui::Message& message) {
  if (message.kind == ui::MessageKind::KeyDown) {
    if (message.key == kDiagnosticOnKey && lastKeyDown == kDiagnosticOnKey && !diagnosticView) {
      SetDiagnosticView(1);
    } else if (message.key == kDiagnosticOffKey && lastKeyDown == kDiagnosticOffKey && diagnosticView) {
      SetDiagnosticView(0);
    }
    // This is recorded for every key, so any other key pressed between two F7 presses breaks the
    // pair.
    lastKeyDown = message.key;
  }
  return ui::Dialog::PreTranslateMessage(message);
}

void CPKGLIFTDlg::SetDiagnosticView(int on) {
  diagnosticView = on;
  // Lines are formatted and filtered per view, so the list is emptied and then refills from later
  // answers.
  ClearDeviceList();
  UpdateWindow();
}

void CPKGLIFTDlg::OnCommand(int id) {
  if (id == ui::IDOK) {
    OnStart();
  } else {
    ui::Dialog::OnCommand(id);
  }
}

void CPKGLIFTDlg::OnSelChange(int controlId) {
  if (controlId == kDeviceListId) {
    OnSelchangeDeviceList();
  } else if (controlId == kFilterListId) {
    OnSelchangeFilterList();
  }
}

void CPKGLIFTDlg::OnStart() {
  CloseSession();
  startFailure = StartFailure::None;
  if (deviceList->GetCurSel() == ui::LB_ERR) return;
  if (ConfirmUpgrade() != 1) return;
  std::unique_ptr<DeviceRecord> device = ConnectSelectedDevice();
  if (!device) return;

  // This is set before the modal run so that OnTimer leaves the list and its records alone until
  // the run returns.
  upgradeRunning = 1;
  int result = 0;
  int runOver = 0;
  {
    CUpdateDlg upgrade(this, device.get(), verifyFiles);
    result = upgrade.DoModal();
    runOver = upgrade.IsRunOver();
  }
  upgradeRunning = 0;
  // Closed through its button once the run was over: the run speaks for itself. Any other end, a
  // close while steps were still running included, may leave the controller half upgraded.
  if (result != ui::IDCANCEL || !runOver) ui::MessageBox(kUpgradeNotSuccessful, ui::MB_OK);
  CloseSession();
  device.reset();
  if (result == ui::IDCANCEL) ClearDeviceList();
}

int CPKGLIFTDlg::ConfirmUpgrade() {
  return ui::MessageBox(kUpgradeWarning, ui::MB_YESNO | ui::MB_ICONHAND) == ui::IDYES ? 1 : 0;
}

std::unique_ptr<DeviceRecord> CPKGLIFTDlg::ConnectSelectedDevice() {
  CloseSession();
  // The warning box may have run a modal loop in which the line expired: then there is nothing to
  // connect to.
  DeviceRecord* record = RecordAt(deviceList->GetCurSel());
  if (!record) {
    startFailure = StartFailure::NoLine;
    return nullptr;
  }
  std::string systemText;
  if (!ConnectUnderStartLogins(*record, &systemText, &startFailure)) return nullptr;
  // A login that failed before a later one succeeded may have raised startFailure, so success
  // clears it.
  startFailure = StartFailure::None;
  // This is a copy, so the upgrade's record outlives the list line if that line expires or the
  // list is cleared.
  return std::make_unique<DeviceRecord>(*record);
}

void CPKGLIFTDlg::OnSelchangeDeviceList() { UpdateStartButton(); }

void CPKGLIFTDlg::OnSelchangeFilterList() { ClearDeviceList(); }

void CPKGLIFTDlg::UpdateStartButton() { GetButton(ui::IDOK)->EnableWindow(deviceList->GetCurSel() != ui::LB_ERR); }

void CPKGLIFTDlg::ClearDeviceList() {
  // For lines whose data OnCancel nulled, this is a delete of nullptr, which does nothing.
  for (int i = 0; i < deviceList->GetCount(); ++i) delete RecordAt(i);
  recordsByMac.clear();
  deviceList->ResetContent();
}

void CPKGLIFTDlg::CloseSession() { CloseServer(); }
