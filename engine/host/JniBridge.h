#pragma once
// JavaBridge over a real Java VM through JNI.
//
// Method signatures come from the argument kinds and the wanted result
// ("(Ljava/lang/String;I[B)V"). Every call runs inside its own JNI local frame, so a native
// thread that calls the host forever never piles up local references. Threads the VM does not
// know are attached on first use and detached when they exit. Strings cross as real UTF-8
// (not JNI's modified UTF-8), so text outside the Basic Multilingual Plane survives.
#include <jni.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/host/JavaBridge.h"

namespace engine {

class JniBridge : public JavaBridge {
 public:
  // Uses a VM that already runs (on Android the JavaVM* of JNI_OnLoad). Throws HostCallError
  // when the VM lacks the core classes the bridge needs.
  explicit JniBridge(JavaVM* vm);
  ~JniBridge() override;
  JniBridge(const JniBridge&) = delete;
  JniBridge& operator=(const JniBridge&) = delete;

  struct VmOptions {
    std::string classPath;              // -Djava.class.path
    std::vector<std::string> options;   // further VM options, such as "-Xcheck:jni"
  };
  // Starts a VM in this process through the invocation API (desktop hosts and tests). A process
  // holds at most one VM: when one already runs, the bridge joins it and `options` are ignored.
  // Returns null, with the reason logged, when no VM can be started. The VM lives until the
  // process ends.
  static std::shared_ptr<JniBridge> StartVm(const VmOptions& options);

  JavaVM* vm() const;
  // The calling thread's JNIEnv, attaching the thread when needed; null when the VM refuses.
  JNIEnv* AttachedEnv() const;

  // A handle holding a new global reference to `object` (any local or global reference);
  // none for null.
  std::optional<HostObject> Wrap(jobject object) const;
  // The reference behind a handle made by a JniBridge; valid while the handle lives. Throws
  // HostCallError for a handle of another kind of bridge.
  static jobject Unwrap(const HostObject& object);

  // Classes that the calling thread's own lookup cannot see are loaded through the class
  // loader of `className` from then on. On Android a thread attached from native code only
  // sees the system classes, so JNI_OnLoad calls this with the player class. Returns false
  // (logged) when `className` itself cannot be found.
  bool UseClassLoaderOf(std::string_view className);
  // The same with a java.lang.ClassLoader the host hands over.
  void SetClassLoader(const HostObject& loader);

  // A Java string as UTF-8 (null reads as ""). Throws HostCallError when the VM fails.
  std::string FromJavaString(JNIEnv* env, jstring text) const;

  std::optional<HostObject> GetStaticObjectField(std::string_view className, std::string_view fieldName) override;
  HostValue Call(const HostObject& target, std::string_view method, std::span<const HostArg> args,
                 HostReturn returns) override;
  HostValue CallStatic(std::string_view className, std::string_view method, std::span<const HostArg> args,
                       HostReturn returns) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
