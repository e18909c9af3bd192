#pragma once
// The plan of a board support package upgrade: which steps the upgrade dialog runs, in what order,
// and which payload files it sends. The dialog builds its steps from it (upgrade/plan.cpp); the
// `check` command asks it which files an upgrade would compare.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CCopyFile;
class DeviceRecord;

// Plan entry kinds.
inline constexpr int kPlanCopyFolder = 10001;
inline constexpr int kPlanOperation1 = 10019;  // ... up to kPlanOperation7 = 10025
inline constexpr int kPlanOperation7 = 10025;
inline constexpr int kPlanWaitForReturn = 10026;
// Every file of this folder below the payload root goes to the controller.
inline constexpr const char* kPayloadFolder = "BSP/UPGRADE";

// The payload root: the process's current directory, taken anew at each call.
std::string GetPayloadRoot();

// Edge and partner controllers take no board support package: their plan stays empty.
bool TakesBoardSupportPackage(const DeviceRecord& device);

// The file copies that the plan of an upgrade of `device` holds, in the plan's order, made the way
// the plan makes them (its folder entry for kPayloadFolder; none for a controller that takes no
// board support package): what an upgrade would compare and send, for a look without running one.
std::vector<std::unique_ptr<CCopyFile>> PlanFileCopies(const DeviceRecord& device);

// The names of the files of kPayloadFolder below `root`, in the file system's order, before any
// controller's choice (dot-names and folders left out, as the plan leaves them out).
std::vector<std::string> PayloadFolderFileNames(const std::string& root);

// A payload file too large for the announcement that precedes its chunks.
struct OversizedFile {
  std::string name;  // within kPayloadFolder
  int64_t bytes = 0;
};

// The files of kPayloadFolder below `root` that no copy step can send (more than
// kMaxAnnouncedFileBytes), in the file system's order; empty when there are none or no such folder.
std::vector<OversizedFile> OversizedPayloadFiles(const std::string& root);
