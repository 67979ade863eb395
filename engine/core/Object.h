#pragma once
// Base of every engine object (nodes, components, textures that scenes refer to).
// Engine objects are owned by shared_ptr; anything that refers to an object it does not own
// holds a Weak<T>, which reads as empty once the object is destroyed, even while a stray
// shared_ptr keeps the memory alive.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace engine {

class Object : public std::enable_shared_from_this<Object> {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  std::uint64_t instanceId() const { return id_; }
  bool IsDestroyed() const { return destroyed_; }

  // Engine objects alive in this process (tests check for growth).
  static std::size_t LiveCount();

 protected:
  Object();
  explicit Object(std::string name);
  void MarkDestroyed() { destroyed_ = true; }

 private:
  friend class Node;
  friend class Runtime;
  std::string name_;
  std::uint64_t id_;
  bool destroyed_ = false;
};

template <typename T>
class Weak {
 public:
  Weak() = default;
  Weak(std::nullptr_t) {}
  template <typename U>
  Weak(const std::shared_ptr<U>& p) : ptr_(p), raw_(p.get()) {}
  // From a raw pointer to an object owned by a shared_ptr (every engine object is).
  Weak(T* raw) : raw_(raw) {
    if (raw) ptr_ = static_cast<const Object*>(raw)->weak_from_this();
  }

  // Main thread only: the owner keeps the object alive until a deferred destroy runs.
  // Works on an incomplete T: only the Object part is looked at.
  T* get() const {
    auto p = ptr_.lock();
    return (p && !p->IsDestroyed()) ? raw_ : nullptr;
  }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  void reset() {
    ptr_.reset();
    raw_ = nullptr;
  }
  bool operator==(const Weak& o) const { return get() == o.get(); }

 private:
  std::weak_ptr<const Object> ptr_;
  T* raw_ = nullptr;
};

}  // namespace engine
