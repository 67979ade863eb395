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
  // Mesa's software rasteriser: four threads give most of the frame rate of all cores for a
  // fraction of their CPU (bench/e2e measures it). The environment's own setting wins.
  setenv("LP_NUM_THREADS", "4", 0);
  lumo_host::DesktopHost host(*options);
  if (!host.Start(error)) {
    std::cerr << "lumo-host: " << error << "\n";
    return 1;
  }
  return host.Run();
}
