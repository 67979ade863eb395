#include "engine/host/lumo_api.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/render/GlContext.h"
#include "engine/core/MainThread.h"
#include "engine/core/Runtime.h"
#include "engine/core/Screen.h"
#include "engine/host/EngineComponents.h"
#include "engine/host/JavaBridge.h"
#include "engine/host/JniBridge.h"

struct lumo_runtime {
  // The bridge this runtime made from the config's VM; the previous one comes back at destroy.
  std::shared_ptr<engine::JavaBridge> madeBridge;
  std::shared_ptr<engine::JavaBridge> previousBridge;
  std::atomic<bool> quit{false};
};

namespace {

// Messages may be posted from any thread while the main thread destroys the runtime, so the
// handle is never dereferenced by lumo_post_message: it only checks this flag.
// A post holds the shared lock from the check to the enqueue, so none lands after destroy.
std::atomic<lumo_runtime*> liveRuntime{nullptr};
std::shared_mutex liveMutex;

bool IsLive(const lumo_runtime* runtime) { return runtime && liveRuntime.load() == runtime; }

// Main-thread operations called from elsewhere are a host fault: refused loudly.
bool OnMainThread(const lumo_runtime* runtime, const char* operation) {
  if (!IsLive(runtime)) {
    engine::Log::Error(std::string(operation) + ": no runtime");
    return false;
  }
  if (!engine::MainThread::IsMainThread()) {
    engine::Log::Error(std::string(operation) + ": called outside the thread that created the runtime");
    return false;
  }
  return true;
}

// C callers cannot receive C++ exceptions: every failure is logged here instead.
template <typename F>
void Guarded(const char* operation, F&& body) {
  try {
    body();
  } catch (const std::exception& error) {
    engine::Log::Exception(std::string(operation) + " failed: " + error.what());
  }
}

void ApplyConfig(const lumo_config& config) {
  using engine::Application;
  if (config.streaming_assets_path) Application::SetStreamingAssetsPath(config.streaming_assets_path);
  if (config.persistent_data_path) Application::SetPersistentDataPath(config.persistent_data_path);
  if (config.data_path) Application::SetDataPath(config.data_path);
  if (config.content_path) Application::SetContentPath(config.content_path);
  if (config.screen_width > 0 && config.screen_height > 0)
    engine::Screen::SetResolution(config.screen_width, config.screen_height);
  Application::SetTargetFrameRate(config.target_frame_rate);
  engine::Runtime::Get().SetVirtualClock(config.real_time == 0);
}

// Uses the current bridge when it already talks to this VM (JNI_OnLoad made it, with the app's
// class loader); otherwise makes one.
void AttachBridge(lumo_runtime& runtime, void* javaVm) {
  runtime.previousBridge = engine::JavaBridge::Get();
  if (!javaVm) return;
  auto* vm = static_cast<JavaVM*>(javaVm);
  if (auto* current = dynamic_cast<engine::JniBridge*>(runtime.previousBridge.get()); current && current->vm() == vm)
    return;
  runtime.madeBridge = std::make_shared<engine::JniBridge>(vm);
  engine::JavaBridge::Set(runtime.madeBridge);
}

}  // namespace

extern "C" {

void lumo_config_init(lumo_config* config) {
  if (!config) return;
  *config = lumo_config{};
  config->target_frame_rate = -1;
}

lumo_runtime* lumo_create(const lumo_config* config) {
  if (!config || !config->first_scene) {
    engine::Log::Error("lumo_create: a configuration with a first scene is required");
    return nullptr;
  }
  auto runtime = std::make_unique<lumo_runtime>();
  lumo_runtime* expected = nullptr;
  if (!liveRuntime.compare_exchange_strong(expected, runtime.get())) {
    engine::Log::Error("lumo_create: a runtime already exists in this process");
    return nullptr;
  }
  bool booted = false;
  Guarded("lumo_create", [&] {
    AttachBridge(*runtime, config->java_vm);
    ApplyConfig(*config);
    // The module draws from its first frame on: the GL context comes first.
    if (!engine::GlContext::Initialize()) {
      engine::Log::Error("lumo_create: no OpenGL ES 3 context could be made");
      return;
    }
    engine::RegisterEngineComponents();
    booted = engine::Runtime::Get().Boot(config->first_scene);
  });
  if (!booted) {
    engine::Log::Error(std::string("lumo_create: cannot start with the scene '") + config->first_scene + "'");
    lumo_runtime* handle = runtime.get();
    liveRuntime.store(nullptr);
    engine::Runtime::Get().Reset();
    if (handle->madeBridge) engine::JavaBridge::Set(handle->previousBridge);
    return nullptr;
  }
  return runtime.release();  // owned by the host until lumo_destroy
}

int lumo_post_message(lumo_runtime* runtime, const char* node_name, const char* method, const char* argument) {
  if (!node_name || !method) return 0;
  std::shared_lock lock(liveMutex);
  if (!IsLive(runtime)) return 0;
  engine::Runtime::Get().PostMessage(node_name, method, argument ? argument : "");
  return 1;
}

void lumo_step(lumo_runtime* runtime, int frames) {
  if (!OnMainThread(runtime, "lumo_step")) return;
  Guarded("lumo_step", [&] { engine::Runtime::Get().RunFrames(frames); });
}

void lumo_run(lumo_runtime* runtime) {
  if (!OnMainThread(runtime, "lumo_run")) return;
  runtime->quit.store(false);
  Guarded("lumo_run", [&] { engine::Runtime::Get().Run([runtime] { return !runtime->quit.load(); }); });
}

void lumo_quit(lumo_runtime* runtime) {
  if (IsLive(runtime)) runtime->quit.store(true);
}

void lumo_set_paused(lumo_runtime* runtime, int paused) {
  if (!OnMainThread(runtime, "lumo_set_paused")) return;
  Guarded("lumo_set_paused", [&] { engine::Runtime::Get().SetPaused(paused != 0); });
}

long long lumo_frame_count(const lumo_runtime* runtime) {
  return IsLive(runtime) ? static_cast<long long>(engine::Runtime::Get().frames()) : 0;
}

void lumo_destroy(lumo_runtime* runtime) {
  if (!runtime) return;
  if (!OnMainThread(runtime, "lumo_destroy")) return;
  std::unique_ptr<lumo_runtime> owned(runtime);
  {
    std::unique_lock lock(liveMutex);
    liveRuntime.store(nullptr);
  }
  // Quit notices, scene teardown, and every engine setting back to its start value, so that a
  // later lumo_create starts as a fresh process would (messages still queued are dropped).
  Guarded("lumo_destroy", [] { engine::Runtime::Get().Reset(); });
  if (owned->madeBridge) engine::JavaBridge::Set(owned->previousBridge);
}

}  // extern "C"
