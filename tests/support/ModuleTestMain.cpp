// The main of the module's test programs: scene files name the module's and the engine's
// components, so they are registered before the first case, as a host does before it boots.
#include <gtest/gtest.h>

#include "Scrpts/ModuleComponents.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  RegisterModuleComponents();
  return RUN_ALL_TESTS();
}
