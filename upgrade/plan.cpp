#include "upgrade/plan.h"

#include <memory>
#include <vector>

#include "discovery/device_record.h"
#include "base/ascii_case.h"
#include "platform/file.h"
#include "support/format.h"
#include "support/vrfile.h"
#include "upgrade/copy_file.h"
#include "upgrade/pkglift_operations.h"
#include "upgrade/update_dialog.h"
#include "upgrade/verify_files.h"

namespace {

bool HasDllExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot != std::string::npos && base::EqualsIgnoringCase(std::string_view(name).substr(dot + 1), "DLL");
}

// The only DLLs a WinCE controller takes from the payload: its own TLS libraries.
constexpr const char* kWinCeDllPrefixes[] = {"VR_SSL", "LIBEAY32", "SSLEAY32"};

std::unique_ptr<CUpdateProc> MakeOperation(int kind) {
  switch (kind) {
    case kPlanOperation1:
      return std::make_unique<CPkgLiftOperation1>();
    case kPlanOperation1 + 1:
      return std::make_unique<CPkgLiftOperation2>();
    case kPlanOperation1 + 2:
      return std::make_unique<CPkgLiftOperation3>();
    case kPlanOperation1 + 3:
      return std::make_unique<CPkgLiftOperation4>();
    case kPlanOperation1 + 4:
      return std::make_unique<CPkgLiftOperation5>();
    case kPlanOperation1 + 5:
      return std::make_unique<CPkgLiftOperation6>();
    case kPlanOperation1 + 6:
      return std::make_unique<CPkgLiftOperation7>();
    case kPlanWaitForReturn:
      return std::make_unique<CPkgLiftOperation8>();
    default:
      return nullptr;
  }
}

bool TakesPayloadFile(const DeviceRecord& device, const std::string& name) {
  if (!device.IsWinCE() || !HasDllExtension(name)) return true;
  for (const char* prefix : kWinCeDllPrefixes) {
    if (base::StartsWithIgnoringCase(name, prefix)) return true;
  }
  return false;
}

// The names of the files of `folder` below `root`, in the file system's order; dot-names and
// folders left out, as a person does not see them as payload.
std::vector<std::string> FolderFileNames(const std::string& root, const std::string& folder) {
  std::vector<std::string> names;
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::ListDirectory(Format("%s/%s", root.c_str(), folder.c_str()), &entries)) return names;
  for (const platform::DirectoryEntry& entry : entries) {
    if (!entry.name.empty() && entry.name[0] != '.' && !entry.isDirectory) names.push_back(entry.name);
  }
  return names;
}

// Those of them that `device` takes.
std::vector<std::string> PayloadFileNames(const DeviceRecord& device, const std::string& root,
                                          const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : FolderFileNames(root, folder)) {
    if (TakesPayloadFile(device, name)) names.push_back(name);
  }
  return names;
}

// Fresh copies of the plan's file steps so far, reading the same files and naming them alike: the
// steps themselves are deleted as they succeed, long before the files are read back.
std::vector<std::unique_ptr<CCopyFile>> FileCopiesOf(CVRObList& steps) {
  std::vector<std::unique_ptr<CCopyFile>> copies;
  CVRObList::POSITION at = steps.GetHeadPosition();
  while (at) {
    if (auto* copy = dynamic_cast<CCopyFile*>(static_cast<CUpdateProc*>(steps.GetNext(at)))) {
      copies.push_back(std::make_unique<CCopyFile>(copy->localRoot, copy->localSubfolder, copy->localName,
                                                   copy->remoteName));
    }
  }
  return copies;
}

}  // namespace

std::vector<std::string> PayloadFolderFileNames(const std::string& root) { return FolderFileNames(root, kPayloadFolder); }

std::vector<OversizedFile> OversizedPayloadFiles(const std::string& root) {
  std::vector<OversizedFile> oversized;
  for (const std::string& name : PayloadFolderFileNames(root)) {
    CVRFile file(Format("%s/%s/%s", root.c_str(), kPayloadFolder, name.c_str()));
    if (!file.Open(CVRFile::kModeRead, 0, 0, 0)) continue;
    const int64_t bytes = file.GetFullLength();
    if (bytes > kMaxAnnouncedFileBytes) oversized.push_back(OversizedFile{name, bytes});
  }
  return oversized;
}

std::string GetPayloadRoot() { return platform::GetCurrentDirectory(); }

bool TakesBoardSupportPackage(const DeviceRecord& device) { return device.IsFullController(); }

std::vector<std::unique_ptr<CCopyFile>> PlanFileCopies(const DeviceRecord& device) {
  std::vector<std::unique_ptr<CCopyFile>> copies;
  if (!TakesBoardSupportPackage(device)) return copies;
  std::string root = GetPayloadRoot();
  for (const std::string& name : PayloadFileNames(device, root, kPayloadFolder)) {
    copies.push_back(std::make_unique<CCopyFile>(root, kPayloadFolder, name, name));
  }
  return copies;
}

void CUpdateDlg::BuildPlan() {
  if (!TakesBoardSupportPackage(*device)) return;
  for (int kind = kPlanOperation1; kind < kPlanOperation1 + 5; ++kind) AddPlanEntry(kind, "", "");
  AddPlanEntry(kPlanCopyFolder, kPayloadFolder, "");
  AddPlanEntry(kPlanOperation1 + 5, "", "");
  // Read back once the files are final (sent and made executable), and before the upgrade script
  // starts: after it, a wrong file is the controller's new board support package.
  if (verifyFiles) steps.AddTail(new CVerifyFiles(FileCopiesOf(steps)));
  AddPlanEntry(kPlanOperation7, "", "");
  AddPlanEntry(kPlanWaitForReturn, "", "");
}

void CUpdateDlg::AddPlanEntry(int kind, const std::string& name, const std::string&) {
  if (kind == kPlanCopyFolder) {
    AddFolderFiles(name);
    return;
  }
  if (std::unique_ptr<CUpdateProc> step = MakeOperation(kind)) steps.AddTail(step.release());
}

void CUpdateDlg::AddFolderFiles(const std::string& folder) {
  std::string root = GetPayloadRoot();
  for (const std::string& name : PayloadFileNames(*device, root, folder)) {
    auto* copy = new CCopyFile(root, folder, name, name);
    files.push_back(PlannedFile{copy->RemotePath(), CopyVerdict::NotReached});
    steps.AddTail(copy);
  }
}

int CUpdateDlg::IsPayloadFileAllowed(const std::string& name) const { return TakesPayloadFile(*device, name) ? 1 : 0; }
