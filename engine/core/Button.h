#pragma once
// A UI button: listeners run when it is clicked. On the desktop it is clicked by the host
// message "Click" addressed to its node, or from code.
#include <functional>
#include <vector>

#include "engine/core/Component.h"

namespace engine {

class Button : public Component {
 public:
  Button();
  void AddClickListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }
  void RemoveAllListeners() { listeners_.clear(); }
  void Click();

 private:
  std::vector<std::function<void()>> listeners_;
};

}  // namespace engine
