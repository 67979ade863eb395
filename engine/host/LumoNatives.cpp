/*
 * Turns calls from Java into calls of the lumo_* C API on one runtime pointer held for the
 * process. JNI_OnLoad builds a bridge, binds the table of natives to the player class and then
 * publishes the bridge. From there nativeCreate stores the runtime that the later natives load,
 * and nativeDestroy takes it out again. An EGL context to share has to be set before nativeCreate,
 * which copies it into the config. Bodies that reach the C API run through Native, so a C++
 * exception becomes a Java one instead of unwinding into the VM.
 */
#include "engine/host/LumoNatives.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/Log.h"
#include "engine/host/JniBridge.h"
#include "engine/host/lumo_api.h"

namespace engine {
namespace {

// The runtime the natives drive; one per process, as the C API allows.
std::atomic<lumo_runtime*> nativeRuntime{nullptr};
// The app's EGL display and context to share with, for the next nativeCreate (0: none).
std::atomic<jlong> shareDisplay{0}, shareContext{0};

// The bridge that reads Java strings: the current one when it talks to this VM, else one made
// for it once.
std::shared_ptr<JniBridge> BridgeFor(JNIEnv* env) {
  JavaVM* vm = nullptr;
  env->GetJavaVM(&vm);
  // The cast gives null for a bridge that is not a JniBridge, such as one made for a C++ host, so
  // that case falls through to the private bridge below, as does a JniBridge of another VM.
  if (auto current = std::dynamic_pointer_cast<JniBridge>(JavaBridge::Get()); current && current->vm() == vm)
    return current;
  // Built on the first call that needs it, with that call's VM, and kept for the life of the
  // process. Initialisation of a local static is thread-safe, so two natives may arrive here at
  // once.
  static const std::shared_ptr<JniBridge> own = std::make_shared<JniBridge>(vm);
  return own;
}

// Logs first, so the message is kept even if a Java exception is already pending. In that case the
// earlier exception stands, because FindClass and ThrowNew must not be called while one is
// pending.
void ThrowToJava(JNIEnv* env, const std::string& message) {
  Log::Error(message);
  if (env->ExceptionCheck()) return;
  // If the lookup fails, FindClass leaves its own exception pending, so Java still sees a failure.
  if (jclass runtimeException = env->FindClass("java/lang/RuntimeException")) {
    env->ThrowNew(runtimeException, message.c_str());
    env->DeleteLocalRef(runtimeException);
  }
}

// Runs a native's body; a C++ failure becomes a Java RuntimeException.
template <typename F>
auto Native(JNIEnv* env, const char* name, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& error) {
    ThrowToJava(env, std::string(name) + " failed: " + error.what());
  } catch (...) {
    ThrowToJava(env, std::string(name) + " failed");
  }
  // Reached after a failure only. The value-initialised result is JNI_FALSE for a jboolean and
  // nothing for void; Java does not see it, since the pending exception is raised on return.
  return decltype(body())();
}

// Null reads as none, so the C API keeps the setting.
std::optional<std::string> OptionalString(JNIEnv* env, const JniBridge& bridge, jstring text) {
  if (!text) return std::nullopt;
  return bridge.FromJavaString(env, text);
}

// The pointer borrows from the optional, so the optional must be a named local that outlives the C
// call using it.
const char* OrNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// The converted strings stay in locals until lumo_create has returned, because the config holds
// only pointers into them.
jboolean NativeCreate(JNIEnv* env, jclass, jstring streamingAssetsPath, jstring persistentDataPath, jstring dataPath,
                      jstring contentPath, jint screenWidth, jint screenHeight, jint frameRate, jstring firstScene) {
  return Native(env, "nativeCreate", [&]() -> jboolean {
    const auto bridge = BridgeFor(env);
    const auto streaming = OptionalString(env, *bridge, streamingAssetsPath);
    const auto persistent = OptionalString(env, *bridge, persistentDataPath);
    const auto data = OptionalString(env, *bridge, dataPath);
    const auto content = OptionalString(env, *bridge, contentPath);
    const auto scene = OptionalString(env, *bridge, firstScene);
    JavaVM* vm = nullptr;
    env->GetJavaVM(&vm);

    lumo_config config;
    // Runs before the assignments, so nothing it writes can replace a value taken from Java.
    lumo_config_init(&config);
    config.streaming_assets_path = OrNull(streaming);
    config.persistent_data_path = OrNull(persistent);
    config.data_path = OrNull(data);
    config.content_path = OrNull(content);
    config.screen_width = screenWidth;
    config.screen_height = screenHeight;
    config.target_frame_rate = frameRate;
    config.real_time = 1;  // a host app paces in real time
    config.first_scene = OrNull(scene);
    config.java_vm = vm;
    // The handles travel as Java longs. Going through intptr_t fits them to the pointer width of
    // the platform, and 0 becomes a null pointer.
    config.egl_display = reinterpret_cast<void*>(static_cast<std::intptr_t>(shareDisplay.load()));
    config.egl_share_context = reinterpret_cast<void*>(static_cast<std::intptr_t>(shareContext.load()));
    lumo_runtime* runtime = lumo_create(&config);
    // A failed create returns false without a Java exception and leaves the stored runtime pointer
    // as it was.
    if (!runtime) return JNI_FALSE;
    nativeRuntime.store(runtime);
    return JNI_TRUE;
  });
}

jboolean NativePostMessage(JNIEnv* env, jclass, jstring nodeName, jstring method, jstring argument) {
  return Native(env, "nativePostMessage", [&]() -> jboolean {
    // One bridge look-up per message, not one per string.
    const auto bridge = BridgeFor(env);
    const auto node = OptionalString(env, *bridge, nodeName);
    const auto name = OptionalString(env, *bridge, method);
    const auto value = OptionalString(env, *bridge, argument);
    return lumo_post_message(nativeRuntime.load(), OrNull(node), OrNull(name), OrNull(value)) ? JNI_TRUE : JNI_FALSE;
  });
}

// Like the other natives, this loads the pointer at the time of the call; before nativeCreate and
// after nativeDestroy the C API is handed null.
void NativeStep(JNIEnv* env, jclass, jint frames) {
  Native(env, "nativeStep", [&] { lumo_step(nativeRuntime.load(), frames); });
}

void NativeRun(JNIEnv* env, jclass) {
  Native(env, "nativeRun", [&] { lumo_run(nativeRuntime.load()); });
}

void NativeQuit(JNIEnv* env, jclass) {
  Native(env, "nativeQuit", [&] { lumo_quit(nativeRuntime.load()); });
}

void NativeSetPaused(JNIEnv* env, jclass, jboolean paused) {
  Native(env, "nativeSetPaused", [&] { lumo_set_paused(nativeRuntime.load(), paused ? 1 : 0); });
}

void NativeSetDrawUnseenFrames(JNIEnv* env, jclass, jboolean draw) {
  Native(env, "nativeSetDrawUnseenFrames", [&] { lumo_set_draw_unseen_frames(nativeRuntime.load(), draw ? 1 : 0); });
}

void NativeSetRedrawUnchangedFrames(JNIEnv* env, jclass, jboolean redraw) {
  Native(env, "nativeSetRedrawUnchangedFrames",
         [&] { lumo_set_redraw_unchanged_frames(nativeRuntime.load(), redraw ? 1 : 0); });
}

void NativeSetAsyncReadback(JNIEnv* env, jclass, jboolean async) {
  Native(env, "nativeSetAsyncReadback", [&] { lumo_set_async_readback(nativeRuntime.load(), async ? 1 : 0); });
}

// Touches no runtime, so the values take effect at the next nativeCreate and not on a runtime that
// already exists. It needs no Native wrapper, as atomic stores do not throw.
void NativeSetEglShareContext(JNIEnv*, jclass, jlong display, jlong context) {
  shareDisplay.store(display);
  shareContext.store(context);
}

void NativeSetScreenSize(JNIEnv* env, jclass, jint width, jint height) {
  Native(env, "nativeSetScreenSize", [&] { lumo_set_screen_size(nativeRuntime.load(), width, height); });
}

// The exchange empties the pointer before destruction starts, so a native that begins during
// teardown loads null, and a second nativeDestroy does not get the same runtime again.
void NativeDestroy(JNIEnv* env, jclass) {
  Native(env, "nativeDestroy", [&] { lumo_destroy(nativeRuntime.exchange(nullptr)); });
}

// The JNI table holds untyped pointers, so the compiler cannot compare a function with its
// signature string. Whoever changes a native's parameters must change its descriptor and the Java
// declaration too.
template <typename F>
void* Fn(F* function) {
  return reinterpret_cast<void*>(function);
}

}  // namespace

bool RegisterLumoNatives(JNIEnv* env, std::string_view className) {
  // A string_view need not end in a terminator, which FindClass requires.
  const std::string name(className);
  jclass player = env->FindClass(name.c_str());
  if (!player) {
    env->ExceptionClear();
    Log::Error("JNI: cannot register the natives: class " + name + " not found");
    return false;
  }
  // Writable arrays, because some jni.h headers declare the name and signature fields as plain
  // char*, to which a string literal does not convert.
  char create[] = "nativeCreate", post[] = "nativePostMessage", step[] = "nativeStep", run[] = "nativeRun",
       quit[] = "nativeQuit", pause[] = "nativeSetPaused", screen[] = "nativeSetScreenSize",
       drawUnseen[] = "nativeSetDrawUnseenFrames", redrawUnchanged[] = "nativeSetRedrawUnchangedFrames",
       asyncReadback[] = "nativeSetAsyncReadback", share[] = "nativeSetEglShareContext", destroy[] = "nativeDestroy";
  // Four strings, three ints and a string, returning boolean: the parameters of NativeCreate after
  // the env and class that JNI adds.
  char createSig[] =
      "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIILjava/lang/String;)Z";
  char postSig[] = "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Z";
  char stepSig[] = "(I)V", noArgs[] = "()V", booleanSig[] = "(Z)V", screenSig[] = "(II)V", shareSig[] = "(JJ)V";
  const JNINativeMethod methods[] = {
      {create, createSig, Fn(&NativeCreate)},
      {post, postSig, Fn(&NativePostMessage)},
      {step, stepSig, Fn(&NativeStep)},
      {run, noArgs, Fn(&NativeRun)},
      {quit, noArgs, Fn(&NativeQuit)},
      {pause, booleanSig, Fn(&NativeSetPaused)},
      {screen, screenSig, Fn(&NativeSetScreenSize)},
      {drawUnseen, booleanSig, Fn(&NativeSetDrawUnseenFrames)},
      {redrawUnchanged, booleanSig, Fn(&NativeSetRedrawUnchangedFrames)},
      {asyncReadback, booleanSig, Fn(&NativeSetAsyncReadback)},
      {share, shareSig, Fn(&NativeSetEglShareContext)},
      {destroy, noArgs, Fn(&NativeDestroy)},
  };
  const jint status = env->RegisterNatives(player, methods, static_cast<jint>(std::size(methods)));
  // DeleteLocalRef is one of the few JNI calls allowed with an exception pending, so it can come
  // before the status check and serve both outcomes.
  env->DeleteLocalRef(player);
  if (status != JNI_OK) {
    env->ExceptionClear();
    Log::Error("JNI: cannot register the natives on " + name + " (a method is missing or has another signature)");
    return false;
  }
  return true;
}

}  // namespace engine

// Runs on the thread that loads the library. Returning JNI_ERR makes the load itself fail in Java,
// so the player class is not left with unbound natives.
extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
  try {
    auto bridge = std::make_shared<engine::JniBridge>(vm);
    bridge->UseClassLoaderOf(engine::kPlayerClassName);
    JNIEnv* env = bridge->AttachedEnv();
    if (!env || !engine::RegisterLumoNatives(env)) return JNI_ERR;
    // Published last, so a failed registration does not replace the process-wide bridge.
    engine::JavaBridge::Set(std::move(bridge));
    return JNI_VERSION_1_6;
  } catch (const std::exception& error) {
    engine::Log::Error(std::string("JNI_OnLoad failed: ") + error.what());
    return JNI_ERR;
  }
}
