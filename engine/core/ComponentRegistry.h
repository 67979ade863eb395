#pragma once
// Components that scene files name are made by type name. Each component registers itself
// in its own source file:
//   LUMO_REGISTER_COMPONENT(GetTextureRender)
//   LUMO_REGISTER_COMPONENT_AS(Loaders::WebRequester, "WebRequester")
// Programs and tests link the libraries whole (see Scrpts/CMakeLists.txt) so that no
// registration is dropped by the linker.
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
  static std::shared_ptr<Component> Create(std::string_view typeName);
  static bool Has(std::string_view typeName);
  static std::vector<std::string> Names();
};

}  // namespace engine

#define LUMO_REG_CONCAT2(a, b) a##b
#define LUMO_REG_CONCAT(a, b) LUMO_REG_CONCAT2(a, b)
#define LUMO_REGISTER_COMPONENT_AS(Type, Name)                                                   \
  static const bool LUMO_REG_CONCAT(lumoRegistered_, __LINE__) = ::engine::ComponentRegistry::Register( \
      Name, [] { return std::static_pointer_cast<::engine::Component>(std::make_shared<Type>()); })
#define LUMO_REGISTER_COMPONENT(Type) LUMO_REGISTER_COMPONENT_AS(Type, #Type)
