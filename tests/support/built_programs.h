#pragma once
// The programs of this build that end-to-end tests start, by their paths in the build folder.
#include <string>

namespace testing_support {

inline const std::string kBsplift = std::string(BSPLIFT_BINARY_DIR) + "/bsplift";
inline const std::string kSimulator = std::string(BSPLIFT_BINARY_DIR) + "/bsplift-controller-sim";
inline const std::string kFlooder = std::string(BSPLIFT_BINARY_DIR) + "/bsplift-flood";
inline const std::string kProbe = std::string(BSPLIFT_BINARY_DIR) + "/bsplift-netprobe";

}  // namespace testing_support
