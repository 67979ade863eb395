#include "engine/host/lumo_api.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/render/AsyncReadback.h"
#include "engine/render/GlContext.h"
#include "engine/render/RenderPipeline.h"
#include "engine/core/MainThread.h"
#include "engine/core/Runtime.h"
#include "engine/core/Screen.h"
#include "engine/host/EngineComponents.h"
#include "engine/host/JavaBridge.h"
#include "engine/host/JniBridge.h"
#include "engine/host/PlatformRequests.h"
#include "engine/host/SinkBridge.h"
#include "engine/net/HttpRequest.h"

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
  if (config.extra_ca_file) engine::HttpRequest::SetExtraCaFile(config.extra_ca_file);
  Application::SetTargetFrameRate(config.target_frame_rate);
  engine::Runtime::Get().SetVirtualClock(config.real_time == 0);
}

// The host sink, when one is set, and the bridge it replaced (current again once it goes).
struct SinkSlot {
  std::shared_ptr<engine::SinkBridge> bridge;
  std::shared_ptr<engine::JavaBridge> replaced;
};
SinkSlot& Sink() {
  static SinkSlot slot;
  return slot;
}

// Uses the current bridge when it already talks to this VM (JNI_OnLoad made it, with the app's
// class loader); otherwise makes one.
void AttachBridge(lumo_runtime& runtime, void* javaVm) {
  runtime.previousBridge = engine::JavaBridge::Get();
  if (!javaVm) return;
  if (Sink().bridge) {
    engine::Log::Info("lumo_create: a host sink is set; host calls go to it, not to the Java VM");
    return;
  }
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
    engine::GlContext::SetHostContext(config->egl_display, config->egl_share_context);
    // The module draws from its first frame on: the GL context comes first.
    if (!engine::GlContext::Initialize()) {
      engine::Log::Error("lumo_create: no OpenGL ES 3 context could be made");
      return;
    }
    engine::RegisterEngineComponents();
    // Orientation and system-bar requests of the module reach the host from the first frame on.
    engine::InstallPlatformRequests();
    booted = engine::Runtime::Get().Boot(config->first_scene);
  });
  if (!booted) {
    engine::Log::Error(std::string("lumo_create: cannot start with the scene '") + config->first_scene + "'");
    lumo_runtime* handle = runtime.get();
    liveRuntime.store(nullptr);
    engine::UninstallPlatformRequests();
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

int lumo_step(lumo_runtime* runtime, int frames) {
  if (!OnMainThread(runtime, "lumo_step")) return 0;
  Guarded("lumo_step", [&] { engine::Runtime::Get().RunFrames(frames); });
  return engine::Application::quitRequested() ? 0 : 1;
}

void lumo_run(lumo_runtime* runtime) {
  if (!OnMainThread(runtime, "lumo_run")) return;
  runtime->quit.store(false);
  Guarded("lumo_run", [&] { engine::Runtime::Get().Run([runtime] { return !runtime->quit.load(); }); });
}

void lumo_quit(lumo_runtime* runtime) {
  if (IsLive(runtime)) runtime->quit.store(true);
}

void lumo_set_host_sink(lumo_host_sink sink, void* user_data) {
  SinkSlot& slot = Sink();
  if (sink) {
    if (!slot.bridge) slot.replaced = engine::JavaBridge::Get();
    slot.bridge = std::make_shared<engine::SinkBridge>(sink, user_data);
    engine::JavaBridge::Set(slot.bridge);
    return;
  }
  if (!slot.bridge) return;
  if (engine::JavaBridge::Get() == slot.bridge) engine::JavaBridge::Set(slot.replaced);
  slot = SinkSlot{};
}

void lumo_set_screen_size(lumo_runtime* runtime, int width, int height) {
  if (!OnMainThread(runtime, "lumo_set_screen_size")) return;
  if (width < 1 || height < 1) {
    engine::Log::Error("lumo_set_screen_size: refused " + std::to_string(width) + " x " + std::to_string(height));
    return;
  }
  // The frame loop, the bridges and the capture all watch the screen's size: the next frame
  // re-sizes the screen framebuffer and refits the output.
  engine::Screen::SetResolution(width, height);
}

void lumo_set_paused(lumo_runtime* runtime, int paused) {
  if (!OnMainThread(runtime, "lumo_set_paused")) return;
  Guarded("lumo_set_paused", [&] { engine::Runtime::Get().SetPaused(paused != 0); });
}

long long lumo_frame_count(const lumo_runtime* runtime) {
  return IsLive(runtime) ? static_cast<long long>(engine::Runtime::Get().frames()) : 0;
}

void lumo_set_draw_unseen_frames(lumo_runtime* runtime, int draw) {
  if (!IsLive(runtime) || !OnMainThread(runtime, "lumo_set_draw_unseen_frames")) return;
  engine::RenderPipeline::SetDrawUnseenFrames(draw != 0);
}

void lumo_set_redraw_unchanged_frames(lumo_runtime* runtime, int redraw) {
  if (!IsLive(runtime) || !OnMainThread(runtime, "lumo_set_redraw_unchanged_frames")) return;
  engine::RenderPipeline::SetRedrawUnchangedFrames(redraw != 0);
}

void lumo_set_async_readback(lumo_runtime* runtime, int async) {
  if (!IsLive(runtime) || !OnMainThread(runtime, "lumo_set_async_readback")) return;
  engine::AsyncReadback::SetEnabledForCapture(async != 0);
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
  engine::RenderPipeline::SetDrawUnseenFrames(false);
  engine::RenderPipeline::SetRedrawUnchangedFrames(false);
  engine::AsyncReadback::SetEnabledForCapture(false);
  engine::UninstallPlatformRequests();
  // A context in the host's share group goes with the runtime: the host may end its display next.
  if (engine::GlContext::SharesWithHost()) engine::GlContext::Shutdown();
  engine::GlContext::SetHostContext(nullptr, nullptr);
  if (owned->madeBridge) engine::JavaBridge::Set(owned->previousBridge);
}

}  // extern "C"
