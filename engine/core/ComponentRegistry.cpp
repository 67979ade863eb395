/*
 * Keeps the factories in one table keyed by type name, which Register fills and Create looks up to
 * make a new component.
 */
#include "engine/core/ComponentRegistry.h"

#include <map>

#include "engine/core/Component.h"

namespace engine {
namespace {
// The transparent std::less<> allows lookup by string_view without building a string.
std::map<std::string, ComponentRegistry::Factory, std::less<>>& Table() {
  static std::map<std::string, ComponentRegistry::Factory, std::less<>> t;
  return t;
}
}  // namespace

bool ComponentRegistry::Register(std::string typeName, Factory factory) {
  Table()[std::move(typeName)] = std::move(factory);
  return true;
}

// An unregistered name gives null, so callers must check the result.
std::shared_ptr<Component> ComponentRegistry::Create(std::string_view typeName) {
  auto it = Table().find(typeName);
  return it == Table().end() ? nullptr : it->second();
}

bool ComponentRegistry::Has(std::string_view typeName) { return Table().find(typeName) != Table().end(); }

// Names come out sorted, following the map's order.
std::vector<std::string> ComponentRegistry::Names() {
  std::vector<std::string> names;
  for (auto& [n, f] : Table()) names.push_back(n);
  return names;
}

}  // namespace engine
