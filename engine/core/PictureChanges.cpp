/*
 * Keeps the change counter and the number of live Quiet scopes. Because scopes are counted, ending
 * an inner one leaves bumps ignored until the outer one ends.
 */
#include "engine/core/PictureChanges.h"

namespace engine {
namespace {

struct Counter {
  std::uint64_t changes = 0;
  int quietDepth = 0;
};

Counter& C() {
  static Counter counter;
  return counter;
}

}  // namespace

void PictureChanges::Bump() {
  if (C().quietDepth == 0) ++C().changes;
}

std::uint64_t PictureChanges::count() { return C().changes; }

PictureChanges::Quiet::Quiet() { ++C().quietDepth; }
PictureChanges::Quiet::~Quiet() { --C().quietDepth; }

}  // namespace engine
