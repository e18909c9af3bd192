// The World's life: it installs itself as the process's platform (clock, network and, once asked,
// files) and puts back what was there when it ends.
#include "platform/virtual_lan/world_state.h"

namespace platform::virtual_lan {

World::World(uint32_t startTick, uint64_t seed) : startTick(startTick), seed(seed), rng(seed) {
  previous = Install(Services{this, this, nullptr});
}

World::~World() { Install(previous); }

void World::SetFiles(const std::string& driveRoot, const std::string& currentDirectory) {
  files = std::make_unique<os::FileSystem>(driveRoot, currentDirectory);
  Install(Services{this, this, files.get()});
}

}  // namespace platform::virtual_lan
