#pragma once
// A value eased toward a target a fixed fraction of the remaining distance every frame.
#include <string>

class ValueMotionBase {
 public:
  explicit ValueMotionBase(std::string motionKey) : key(std::move(motionKey)) {}
  virtual ~ValueMotionBase() = default;
  ValueMotionBase(const ValueMotionBase&) = delete;
  ValueMotionBase& operator=(const ValueMotionBase&) = delete;

  // Advances one frame.
  virtual void OnUpdate() {}
  // Drops every reference to engine objects; the motion is inert afterwards.
  virtual void Dispose() {}
  const std::string& GetKey() const { return key; }

  float stopMinValue = 0.01f;
  bool isNewValue = false;
  float lerpValue = 0.5f;

 protected:
  std::string key;
};
