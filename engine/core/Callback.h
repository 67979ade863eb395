#pragma once
// A callback that knows what it calls: two callbacks made for the same operation of the same
// object compare equal, so a caller can remove a listener with a newly made callback.
//
//   auto cb = Callback<int>::Bind(this, &PoseController::OnScreenOrientation);
//   list.Remove(Callback<int>::Bind(this, &PoseController::OnScreenOrientation));  // same one
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <typeinfo>
#include <utility>

namespace engine {

template <typename... Args>
class Callback {
 public:
  Callback() = default;
  Callback(std::nullptr_t) {}

  // A member operation of an object.
  template <typename T>
  static Callback Bind(T* object, void (T::*operation)(Args...)) {
    Callback c;
    c.fn_ = [object, operation](Args... a) { (object->*operation)(std::forward<Args>(a)...); };
    c.object_ = object;
    c.operation_.assign(typeid(T).name());
    c.operation_.push_back(':');
    char bytes[sizeof(operation)];
    std::memcpy(bytes, &operation, sizeof(operation));
    c.operation_.append(bytes, sizeof(operation));
    return c;
  }
  // A function with an identity given by the caller (object + operation name).
  static Callback Named(const void* object, std::string operation, std::function<void(Args...)> fn) {
    Callback c;
    c.fn_ = std::move(fn);
    c.object_ = object;
    c.operation_ = std::move(operation);
    return c;
  }
  // An anonymous function: equal only to copies of itself.
  static Callback Of(std::function<void(Args...)> fn) {
    static std::atomic<std::uint64_t> next{1};
    return Named(nullptr, "#" + std::to_string(next++), std::move(fn));
  }

  explicit operator bool() const { return static_cast<bool>(fn_); }
  void operator()(Args... a) const {
    if (fn_) fn_(std::forward<Args>(a)...);
  }
  bool operator==(const Callback& o) const {
    if (!fn_ || !o.fn_) return !fn_ && !o.fn_;
    return object_ == o.object_ && operation_ == o.operation_;
  }

 private:
  std::function<void(Args...)> fn_;
  const void* object_ = nullptr;
  std::string operation_;
};

}  // namespace engine
