#pragma once
// RAII for JNI references and threads, shared by the JNI bridge and the natives.
#include <jni.h>

namespace engine::jni {

// The calling thread's JNIEnv. A thread the VM does not know yet is attached as a daemon and
// detached again when it exits. Returns null when the VM refuses (logged).
JNIEnv* AttachCurrentThread(JavaVM* vm);

// Owns one JNI global reference; usable from any thread. Move-only.
class GlobalRef {
 public:
  GlobalRef() = default;
  // Makes a new global reference to `object` (a local or global reference, or null).
  GlobalRef(JavaVM* vm, JNIEnv* env, jobject object);
  ~GlobalRef() { reset(); }
  GlobalRef(GlobalRef&& other) noexcept;
  GlobalRef& operator=(GlobalRef&& other) noexcept;
  GlobalRef(const GlobalRef&) = delete;
  GlobalRef& operator=(const GlobalRef&) = delete;

  jobject get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  void reset() noexcept;

 private:
  JavaVM* vm_ = nullptr;
  jobject ref_ = nullptr;
};

// Frees every local reference made while it lives. On a native thread that never returns to
// Java, local references otherwise pile up for the thread's whole life.
class LocalFrame {
 public:
  // Returns with ok() false (and an OutOfMemoryError pending) when the VM cannot make room.
  LocalFrame(JNIEnv* env, jint capacity) : env_(env), ok_(env->PushLocalFrame(capacity) == 0) {}
  ~LocalFrame() {
    if (ok_) env_->PopLocalFrame(nullptr);
  }
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;
  bool ok() const { return ok_; }

 private:
  JNIEnv* env_;
  bool ok_;
};

}  // namespace engine::jni
