// lumo-host: the desktop host of the Lumo avatar module.
#include <cstdlib>
#include <iostream>

#include "apps/lumo-host/DesktopHost.h"
#include "apps/lumo-host/HostOptions.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  bool help = false;
  auto options = lumo_host::ParseHostOptions(args, error, help);
  if (help) {
    std::cout << lumo_host::HostUsage();
    return 0;
  }
  if (!options) {
    std::cerr << "lumo-host: " << error << "\n";
    return 2;
  }
  // Mesa's software rasteriser: four threads are the fewest that keep the module's 30 frames per
  // second with the face moving (38 engine frames/s; two give 23), for three quarters of the CPU
  // per frame that all cores take (bench_e2e measures it). The environment's own setting wins.
  setenv("LP_NUM_THREADS", "4", 0);
  lumo_host::DesktopHost host(*options);
  if (!host.Start(error)) {
    std::cerr << "lumo-host: " << error << "\n";
    return 1;
  }
  return host.Run();
}
