#pragma once
// The driver under `check`: discovers until every MAC named is listed or the wait is over.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/timed_driver.h"
#include "discovery/device_record.h"

// Keeps a copy of each named controller's record as it is first seen.
class FindDriver : public TimedDriver {
 public:
  FindDriver(const std::vector<std::string>& macs, uint32_t waitSeconds, const Console& console)
      : TimedDriver(waitSeconds, console), macs(macs), found(macs.size()) {}

  // By the MACs' order; none for a MAC not listed in time.
  const std::vector<std::optional<DeviceRecord>>& Found() const { return found; }

 private:
  bool Satisfied(CPKGLIFTDlg& dialog) override;

  const std::vector<std::string>& macs;
  std::vector<std::optional<DeviceRecord>> found;
};
