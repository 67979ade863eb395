#include "engine/core/Button.h"

#include "engine/core/ComponentRegistry.h"

namespace engine {


Button::Button() {
  RegisterMessage("Click", [this](const std::string&) { Click(); });
}

void Button::Click() {
  if (!isActiveAndEnabled()) return;
  auto listeners = listeners_;  // a listener may change the list
  for (auto& l : listeners) l();
}

}  // namespace engine
