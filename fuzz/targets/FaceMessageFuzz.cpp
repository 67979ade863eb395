// The face and pose message path through the single-scene bridge, with the demo avatar loaded
// and frames drawn: any sequence of host messages leaves every rig rotation and blend-shape
// weight finite, and never crashes the frame loop.
//
// An input is a sequence of messages, one a line. A line that starts with '{' is face data
// ("OnReciveBlendShapeData") as it stands; on any other line the first byte picks the
// operation and the rest is its argument.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "Scrpts/ModuleComponents.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/host/LocalBridge.h"
#include "engine/host/lumo_api.h"
#include "engine/render/SkinnedMeshRenderer.h"

namespace {

// Messages that stay on this machine: no avatar, video or background from a URL.
constexpr const char* kMethods[] = {
    "OnReciveBlendShapeData", "OnReciveBlendShapeData", "OnReciveBlendShapeData", "OnReciveBlendShapeData",
    "OnRecivePoseData",       "SetScreenOrientation",   "SetScreenCaptureType",   "SetLumoVisibleState",
    "SetResolution",          "SetStatusBarFlags",      "SetNavigationBarFlags",
};
constexpr std::size_t kMaxMessages = 32;
constexpr const char* kReceiver = "LumoAppBridge";

lumo_runtime* runtime = nullptr;
std::shared_ptr<engine::LocalBridge> host;

bool Finite(const engine::Quaternion& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

void CheckFinite(const engine::Node& node) {
  if (!Finite(node.transform().localRotation())) __builtin_trap();
  if (auto* skinned = node.GetComponent<engine::SkinnedMeshRenderer>()) {
    for (int i = 0; i < skinned->blendShapeCount(); ++i)
      if (!std::isfinite(skinned->GetBlendShapeWeight(i))) __builtin_trap();
  }
  for (const auto& child : node.children()) CheckFinite(*child);
}

void StartModule() {
  engine::Log::SetConsoleEnabled(std::getenv("LUMO_FUZZ_VERBOSE") != nullptr);
  static std::string folder = (std::filesystem::temp_directory_path() / "lumo-fuzz-face").string();
  static std::string persistent = folder + "/persistent";
  static std::string data = folder + "/data";
  static std::string streaming = std::string(LUMO_BINARY_DIR) + "/StreamingAssets";
  std::filesystem::create_directories(persistent);
  std::filesystem::create_directories(data);

  host = std::make_shared<engine::LocalBridge>();
  const auto activity = host->CreateObject("activity");
  host->SetStaticField("com/lumo3d/player/LumoPlayer", "currentActivity", activity);
  for (const char* m : {"onLumoAwake", "onLumoInit", "showLumoLogMsg", "saveLumoLogMsg", "showToastLumoMsg",
                        "sendScreenCaptureTexture", "sendScreenCaptureData", "triggerGC"})
    host->SetVoidHandler(activity, m);
  if (std::getenv("LUMO_FUZZ_VERBOSE")) {
    host->SetObserver([](std::string_view, std::string_view method, std::span<const engine::HostArg> args) {
      std::string text;
      for (const auto& a : args)
        if (const auto* s = std::get_if<std::string_view>(&a)) text = std::string(*s);
      std::fprintf(stderr, "host call %.*s %s\n", static_cast<int>(method.size()), method.data(), text.c_str());
    });
  }
  engine::JavaBridge::Set(host);

  lumo_config config;
  lumo_config_init(&config);
  config.streaming_assets_path = streaming.c_str();
  config.persistent_data_path = persistent.c_str();
  config.data_path = data.c_str();
  config.content_path = LUMO_SOURCE_DIR;
  config.screen_width = 90;  // small: the fuzzer's time goes to the message path, not llvmpipe
  config.screen_height = 160;
  config.first_scene = "LumoScene";
  lumo_register_module_components();
  runtime = lumo_create(&config);
  if (!runtime) std::abort();
  lumo_step(runtime, 2);  // the bridge has started
  lumo_post_message(runtime, kReceiver, "SwitchIdiotTarget", "girl01");
  // The bundle loads on a worker thread; the virtual clock does not wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!engine::Node::Find("Head") && std::chrono::steady_clock::now() < deadline) {
    lumo_step(runtime, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!engine::Node::Find("Head")) std::abort();  // the avatar must be there to fuzz its rig
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartModule();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (std::size_t n = 0; n < kMaxMessages && !rest.empty(); ++n) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty()) continue;
    const bool faceData = line.front() == '{';
    const char* method =
        faceData ? kMethods[0] : kMethods[static_cast<unsigned char>(line[0]) % std::size(kMethods)];
    const std::string argument(faceData ? line : line.substr(1));
    lumo_post_message(runtime, kReceiver, method, argument.c_str());
    lumo_step(runtime, 1);
  }
  // Back to a known state for the next input: shown, portrait, byte hand-off.
  lumo_post_message(runtime, kReceiver, "SetLumoVisibleState", "true");
  lumo_post_message(runtime, kReceiver, "SetScreenOrientation", "0");
  lumo_step(runtime, 1);
  if (const auto* head = engine::Node::Find("Head")) {
    const engine::Node* top = head;
    while (top->parent()) top = top->parent();
    CheckFinite(*top);
  }
  return 0;
}
