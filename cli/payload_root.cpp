/*
 * Checks the payload before any network work: moves into -C's folder, requires the payload folder
 * under the payload root, and rejects any file larger than an announcement allows.
 */
#include "cli/payload_root.h"

#include <ostream>
#include <vector>

#include "platform/file.h"
#include "upgrade/copy_file.h"
#include "upgrade/plan.h"

bool EnterPayloadRoot(const char* verb, const std::string& directory, Console& console) {
  // An empty directory keeps the current one.
  if (!directory.empty() && !platform::SetCurrentDirectory(directory)) {
    *console.err << "bsplift: " << verb << ": cannot enter the folder \"" << directory << "\"\n";
    return false;
  }
  std::string root = GetPayloadRoot();
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::ListDirectory(root + "/" + kPayloadFolder, &entries)) {
    *console.err << "bsplift: " << verb << ": there is no " << kPayloadFolder << " folder in " << root
                 << " (run it where that folder is, or name the folder with -C)\n";
    return false;
  }
  const std::vector<OversizedFile> oversized = OversizedPayloadFiles(root);
  // Every oversized file is named before returning, so one run reports all of them rather than the
  // first.
  for (const OversizedFile& file : oversized) {
    *console.err << "bsplift: " << verb << ": " << kPayloadFolder << "/" << file.name << " is " << file.bytes
                 << " bytes; a file sent to a controller may hold at most " << kMaxAnnouncedFileBytes << " bytes\n";
  }
  return oversized.empty();
}
