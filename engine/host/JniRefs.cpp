/*
 * Attaches threads to the VM on first use and manages the lifetime of global references, whose
 * release goes through the same attach step so that it can happen on a thread new to the VM.
 */
#include "engine/host/JniRefs.h"

#include <utility>

#include "engine/core/Log.h"

namespace engine::jni {
namespace {

// Detaches, at thread exit, a thread that AttachCurrentThread attached.
struct ThreadAttachment {
  JavaVM* vm = nullptr;
  ~ThreadAttachment() {
    if (vm) vm->DetachCurrentThread();
  }
};

thread_local ThreadAttachment attachment;

}  // namespace

JNIEnv* AttachCurrentThread(JavaVM* vm) {
  JNIEnv* env = nullptr;
  const jint status = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  // A thread attached elsewhere, such as a Java thread, returns here without being recorded in
  // `attachment`, so its exit does not trigger a detach from this code.
  if (status == JNI_OK) return env;
  if (status != JNI_EDETACHED) {
    Log::Error("JNI: the VM does not support JNI 1.6 on this thread");
    return nullptr;
  }
  char name[] = "Lumo native thread";
  JavaVMAttachArgs args{JNI_VERSION_1_6, name, nullptr};
  // A daemon thread does not hold up the shutdown of the VM.
  if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &args) != JNI_OK) {
    Log::Error("JNI: could not attach the thread to the VM");
    return nullptr;
  }
  attachment.vm = vm;
  return env;
}

GlobalRef::GlobalRef(JavaVM* vm, JNIEnv* env, jobject object)
    : vm_(vm), ref_(object ? env->NewGlobalRef(object) : nullptr) {}

GlobalRef::GlobalRef(GlobalRef&& other) noexcept
    : vm_(std::exchange(other.vm_, nullptr)), ref_(std::exchange(other.ref_, nullptr)) {}

GlobalRef& GlobalRef::operator=(GlobalRef&& other) noexcept {
  if (this != &other) {
    // Releases the reference held so far, which would leak if it were overwritten; the self-check
    // keeps a self-move from dropping it.
    reset();
    vm_ = std::exchange(other.vm_, nullptr);
    ref_ = std::exchange(other.ref_, nullptr);
  }
  return *this;
}

void GlobalRef::reset() noexcept {
  if (ref_ && vm_) {
    // DeleteGlobalRef is allowed with an exception pending, so this never disturbs a caller.
    if (JNIEnv* env = AttachCurrentThread(vm_)) env->DeleteGlobalRef(ref_);
  }
  ref_ = nullptr;
  vm_ = nullptr;
}

}  // namespace engine::jni
