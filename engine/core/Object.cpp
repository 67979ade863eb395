/*
 * Counts live objects and numbers them from 1; both counters are atomic, so concurrent
 * construction cannot hand out an id twice.
 */
#include "engine/core/Object.h"

#include <atomic>

namespace engine {
namespace {
std::atomic<std::size_t> gLive{0};
std::atomic<std::uint64_t> gNextId{1};
}  // namespace

Object::Object() : id_(gNextId++) { ++gLive; }
Object::Object(std::string name) : name_(std::move(name)), id_(gNextId++) { ++gLive; }
Object::~Object() { --gLive; }
std::size_t Object::LiveCount() { return gLive; }

}  // namespace engine
