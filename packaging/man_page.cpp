// Writes the man page of bsplift or of bsplift-controller-sim from the very page its --help prints,
// so that the two cannot drift apart. Run by the build.
//
//   bsplift-man-page PROGRAM VERSION DATE OUTPUT
#include <fstream>
#include <iostream>
#include <string>

#include "cli/usage.h"
#include "sim/tool_usage.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: bsplift-man-page bsplift|bsplift-controller-sim VERSION DATE OUTPUT\n";
    return 2;
  }
  const std::string program = argv[1];
  base::UsagePage page;
  if (program == "bsplift") {
    page = BspliftUsagePage(BSPLIFT_WITH_WINDOWS);
  } else if (program == "bsplift-controller-sim") {
    page = sim::ControllerSimUsagePage();
  } else {
    std::cerr << "bsplift-man-page: no page for " << program << '\n';
    return 2;
  }
  std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
  out << base::ManPage(page, argv[2], argv[3]);
  out.close();
  if (!out) {
    std::cerr << "bsplift-man-page: cannot write " << argv[4] << '\n';
    return 1;
  }
  return 0;
}
