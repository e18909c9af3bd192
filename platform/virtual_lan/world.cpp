// The World's life: it installs itself as the process's platform (clock, network and, once asked,
// files) and puts back what was there when it ends.
#include "platform/virtual_lan/world_state.h"

namespace platform::virtual_lan {

World::World(uint32_t startTick, uint64_t seed) : startTick(startTick), seed(seed), rng(seed) {
  // The console and the processes stay whatever the test installed: the World plays the LAN.
  Services mine = Installed();
  mine.clock = this;
  mine.network = this;
  mine.files = nullptr;
  previous = Install(mine);
}

World::~World() { Install(previous); }

void World::SetFiles(const std::string& driveRoot, const std::string& currentDirectory) {
  files = std::make_unique<os::FileSystem>(driveRoot, currentDirectory);
  Services mine = Installed();
  mine.files = files.get();
  Install(mine);
}

}  // namespace platform::virtual_lan
