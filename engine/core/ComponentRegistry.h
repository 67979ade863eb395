#pragma once
// Components that scene files name are made by type name. Registration is explicit and runs
// before the first scene loads: lumo_create registers the engine's components
// (engine::RegisterEngineComponents, engine/host/EngineComponents.h), and a program that runs
// the module registers the module's too (RegisterModuleComponents, Scrpts/ModuleComponents.h)
// before it boots. A test registers the components its scenes name in its fixture:
//   engine::ComponentRegistry::Add<Greeter>("Greeter");
// Registering a name again replaces its factory, so registering twice is harmless.
// Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class Component;

class ComponentRegistry {
 public:
  using Factory = std::function<std::shared_ptr<Component>()>;
  static bool Register(std::string typeName, Factory factory);
  // Registers T (a Component with a default constructor) under `typeName`.
  template <typename T>
  static void Add(std::string typeName) {
    Register(std::move(typeName), [] { return std::shared_ptr<Component>(std::make_shared<T>()); });
  }
  static std::shared_ptr<Component> Create(std::string_view typeName);
  static bool Has(std::string_view typeName);
  static std::vector<std::string> Names();
};

}  // namespace engine
