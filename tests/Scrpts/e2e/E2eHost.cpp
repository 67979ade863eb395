/*
 * Runs the module inside a test process and turns its outward behaviour into data that tests can
 * query. The constructor prepares folders, a log subscription and a bridge with canned answers
 * before it creates the runtime. Post and Step then drive it, while the bridge observer and the
 * log callback append to the lists that the query methods scan. The bridge, the motion map and the
 * reset state belong to the process, so hosts must live one after another. The free functions
 * build face messages, find motion keys and compare pictures.
 */
#include "tests/Scrpts/e2e/E2eHost.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <variant>

#include "Scrpts/LumoAppBridge.h"
#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/MainScene.h"
#include "Scrpts/Motion/ValueMotionMgr.h"
#include "Scrpts/Loaders/AssetsVersionMgr.h"
#include "engine/core/Node.h"
#include "engine/core/Scene.h"

namespace e2e {
namespace {

constexpr const char* kVoidMethods[] = {"onLumoAwake",           "onLumoInit",
                                        "showLumoLogMsg",        "saveLumoLogMsg",
                                        "showToastLumoMsg",      "sendScreenCaptureTexture",
                                        "sendScreenCaptureData", "triggerGC"};

// Folds the bytes in order into one number, so frames can be compared without keeping them. An
// empty array gives the starting value, not the 0 of a call without a byte argument.
std::uint64_t Fnv1a(engine::HostBytes bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

std::filesystem::path MakeTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumo-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in place, so afterwards the pattern holds the real folder name. An
  // empty path means failure.
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace

E2eHost::E2eHost(HostOptions options) : options_(std::move(options)) {
  // Each host starts from the process's initial state, so that a test binary also passes run
  // whole in one process: the bridge state (with the cached activity of the last host's
  // bridge), the motions and the manifests of the last run.
  LumoAppBridgeApi::ResetForTests();
  Loaders::AssetsVersionMgr::ResetForTests();
  ValueMotionMgr::Reset();
  // Any scene other than LumoScene receives messages on a node named like the scene itself;
  // twoScenes() relies on this.
  receiver_ = options_.scene == "LumoScene" ? "LumoAppBridge" : options_.scene;
  folder_ = MakeTempFolder();
  streaming_ = std::string(LUMO_BINARY_DIR) + "/StreamingAssets";
  persistent_ = (folder_ / "persistent").string();
  data_ = (folder_ / "data").string();
  content_ = LUMO_SOURCE_DIR;
  std::filesystem::create_directories(persistent_);
  std::filesystem::create_directories(data_);

  // Only the presence of the variable counts, so even an empty value turns the console on.
  engine::Log::SetConsoleEnabled(std::getenv("LUMO_E2E_VERBOSE") != nullptr);
  logToken_ = engine::Log::Subscribe([this](const std::string& m, const std::string& t, engine::LogType type) {
    lines.push_back({m, t, type});
  });

  bridge_ = std::make_shared<engine::LocalBridge>();
  activity_.emplace(bridge_->CreateObject("activity"));
  bridge_->SetStaticField("com/lumo3d/player/LumoPlayer", "currentActivity", *activity_);
  for (const char* m : kVoidMethods) bridge_->SetVoidHandler(*activity_, m);
  // Host-decoded video: a 4x4 clip of three frames, each frame four solid pixels rows.
  bridge_->SetHandler(*activity_, "getAIDigitalPeopleVideoInitData",
                      [](std::span<const engine::HostArg>) -> engine::HostValue {
                        return std::vector<std::int32_t>{4, 4, 3, 0};
                      });
  bridge_->SetHandler(*activity_, "getAIDigitalPeopleVideoFrameData",
                      [](std::span<const engine::HostArg>) -> engine::HostValue {
                        // 4 x 4 pixels of 4 bytes make 64 bytes, all 200, so every decoded frame
                        // is identical.
                        return std::vector<std::uint8_t>(4 * 4 * 4, 200);
                      });
  bridge_->SetObserver([this](std::string_view, std::string_view method, std::span<const engine::HostArg> args) {
    Record(method, args);
  });
  // The bridge goes in before lumo_create, so calls made during start-up are already answered and
  // recorded.
  engine::JavaBridge::Set(bridge_);

  lumo_config config;
  lumo_config_init(&config);
  // The config holds bare pointers into member strings, which stay valid for as long as the
  // runtime exists.
  config.streaming_assets_path = streaming_.c_str();
  config.persistent_data_path = persistent_.c_str();
  config.data_path = data_.c_str();
  config.content_path = content_.c_str();
  config.screen_width = options_.width;
  config.screen_height = options_.height;
  config.first_scene = options_.scene.c_str();
  runtime_ = lumo_create(&config);
}

E2eHost::~E2eHost() {
  // The runtime goes first, while the bridge and the log subscription that capture this host are
  // still in place.
  lumo_destroy(runtime_);
  engine::JavaBridge::Set(nullptr);
  engine::Log::Unsubscribe(logToken_);
  std::error_code ignored;
  // The error_code overload keeps a failed clean-up from throwing out of the destructor.
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

void E2eHost::Record(std::string_view method, std::span<const engine::HostArg> args) {
  RecordedCall call;
  call.frame = frame();
  call.method = std::string(method);
  std::vector<std::int32_t> ints;
  for (const auto& a : args) {
    if (const auto* s = std::get_if<std::string_view>(&a)) {
      if (call.text.empty()) call.text = std::string(*s);
    } else if (const auto* b = std::get_if<engine::HostBytes>(&a)) {
      call.digest = Fnv1a(*b);
      if (options_.keepFrameBytes && method == "sendScreenCaptureData") lastFrame.assign(b->begin(), b->end());
    } else if (const auto* i = std::get_if<std::int32_t>(&a)) {
      ints.push_back(*i);
    }
  }
  // The last two integers are taken as width and height: 7, 540, 960 gives 540 x 960. With fewer
  // than two, the sizes stay as they were.
  if (ints.size() >= 2) {
    call.width = ints[ints.size() - 2];
    call.height = ints[ints.size() - 1];
    lastFrameWidth = call.width;
    lastFrameHeight = call.height;
  }
  calls.push_back(std::move(call));
}

void E2eHost::Post(const std::string& method, const std::string& argument) {
  lumo_post_message(runtime_, receiver_.c_str(), method.c_str(), argument.c_str());
}

void E2eHost::Step(int frames) { lumo_step(runtime_, frames); }

// Tests before each step, so a condition that already holds runs no frame; the final test covers
// the last step.
bool E2eHost::StepUntil(const std::function<bool()>& done, int limit) {
  for (int i = 0; i < limit; ++i) {
    if (done()) return true;
    Step(1);
  }
  return done();
}

// The runtime is still null while lumo_create runs, so start-up calls are recorded with frame 0.
long long E2eHost::frame() const { return runtime_ ? lumo_frame_count(runtime_) : 0; }

bool E2eHost::SwitchAvatar(const std::string& name, int limit) {
  // Without this, the previous avatar's motions would satisfy the wait at once.
  ValueMotionMgr::Reset();
  Post("SwitchIdiotTarget", name);
  return StepUntil([] { return !ValueMotionMgr::motionMap.empty(); }, limit);
}

// The pointers refer into calls, so use them before further steps or Clear() change that list.
std::vector<const RecordedCall*> E2eHost::CallsOf(const std::string& method) const {
  std::vector<const RecordedCall*> out;
  for (const auto& c : calls)
    if (c.method == method) out.push_back(&c);
  return out;
}

std::vector<std::string> E2eHost::Methods() const {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.method);
  return out;
}

std::vector<long long> E2eHost::FrameSendFrames() const {
  std::vector<long long> out;
  for (const auto& c : calls)
    if (c.method == "sendScreenCaptureData" || c.method == "sendScreenCaptureTexture") out.push_back(c.frame);
  return out;
}

bool E2eHost::HasLine(const std::string& message) const {
  return std::any_of(lines.begin(), lines.end(), [&](const LogLine& l) { return l.message == message; });
}

int E2eHost::CountLines(const std::string& prefix) const {
  // rfind from position 0 matches only at the start of a message; an empty prefix counts every
  // line.
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const LogLine& l) { return l.message.rfind(prefix, 0) == 0; }));
}

int E2eHost::InterruptedFrames() const {
  if (twoScenes()) {
    // With two scenes the counter sits on MainScene, not on the node that receives the messages.
    engine::Node* n = engine::Node::Find("MainScene");
    auto* main = n ? n->GetComponent<MainScene>() : nullptr;
    return main ? main->blendShapesInterruptedFrames : -1;
  }
  engine::Node* n = engine::Node::Find("LumoAppBridge");
  auto* bridge = n ? n->GetComponent<LumoAppBridge>() : nullptr;
  return bridge ? bridge->blendShapesInterruptedFrames : -1;
}

bool SceneLoaded(const std::string& name) {
  for (engine::Scene* s : engine::SceneManager::loadedScenes())
    if (s && s->name() == name) return true;
  return false;
}

// The leading underscore and the strict size test require text before the suffix: "head_jawOpen"
// matches "jawOpen", while "_jawOpen" and "headjawOpen" do not.
std::string MotionKeyFor(const std::string& faceName) {
  const std::string tail = "_" + faceName;
  for (const auto& [key, motion] : ValueMotionMgr::motionMap)
    if (key.size() > tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0) return key;
  return {};
}

// One shape jawOpen of 0.3 gives {"blendShapes":{"jawOpen":0.3000}}. Shapes are written as
// numbers, orientation parts as strings, and y and z are ignored when x is null.
std::string FaceMessage(const std::vector<std::pair<std::string, double>>& shapes, const char* x, const char* y,
                        const char* z) {
  std::ostringstream out;
  out << "{\"blendShapes\":{";
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    std::ostringstream v;
    v.precision(4);
    v << std::fixed << shapes[i].second;
    out << (i ? "," : "") << '"' << shapes[i].first << "\":" << v.str();
  }
  out << "}";
  if (x) out << ",\"orientation\":{\"x\":\"" << x << "\",\"y\":\"" << y << "\",\"z\":\"" << z << "\",\"w\":\"1\"}";
  out << "}";
  return out.str();
}

FrameDiff Compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  FrameDiff d;
  // Frames of different sizes, or empty ones, count as wholly different, so a missing picture
  // cannot pass as a match.
  if (a.size() != b.size() || a.empty()) return {255, 1.0, 1.0};
  std::size_t differing = 0, clearly = 0;
  for (std::size_t p = 0; p + 3 < a.size(); p += 4) {
    // A pixel counts once, by its worst channel. If one of four pixels is off by 20 and another by
    // 3, the shares are 0.5 and 0.25 and the maximum is 20.
    int worst = 0;
    for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(a[p + c]) - int(b[p + c])));
    if (worst) ++differing;
    if (worst > 16) ++clearly;
    d.maxChannel = std::max(d.maxChannel, worst);
  }
  d.differingShare = double(differing) / double(a.size() / 4);
  d.clearlyDifferingShare = double(clearly) / double(a.size() / 4);
  return d;
}

}  // namespace e2e
