/*
 * Turns binary glTF data into a bundle of named scenes and builds node trees from them. Loading
 * has two halves: ParseBytes needs no main thread, so the async calls run it on LoadWorker, while
 * Complete logs, creates GPU assets and names scenes on the caller's thread, which for async loads
 * is the main thread, reached through PostAfterFrame. The parsed content is shared between the
 * bundle and its templates, so a template still works after Unload. Templates refer back to their
 * bundle weakly, and Instantiate uses that link to register new roots, which Unload can then
 * destroy.
 */
#include "engine/assets/AssetBundle.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/core/Precondition.h"
#include "engine/assets/BundleContent.h"
#include "engine/core/Log.h"
#include "engine/core/MainThread.h"
#include "engine/core/Node.h"
#include "engine/core/Time.h"
#include "engine/render/MeshRenderer.h"
#include "engine/render/SkinnedMeshRenderer.h"

namespace engine {
namespace {

// Bundles constructed and not yet unloaded. The constructor adds one; either Unload or the
// destructor takes it off, with loaded_ deciding which.
std::atomic<int> g_loaded{0};

// One background thread for bundle parsing, joined when the process ends.
class LoadWorker {
 public:
  static LoadWorker& Get() {
    static LoadWorker worker;
    return worker;
  }
  void Run(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      // The thread starts with the first job, under the lock, so two callers at once cannot both
      // start one.
      if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    }
    wake_.notify_one();
  }
  ~LoadWorker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Stopping does not discard work: the loop returns only once the queue is empty, so jobs queued
  // before the destructor ran are still carried out before join returns.
  void Loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs with the mutex released, so Run can queue more work while a long parse is going on.
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::thread thread_;
  bool stop_ = false;
};

// Runs `work` on the main thread in a frame after `startFrame`, so an async operation never
// completes in the frame that started it.
void PostAfterFrame(std::int64_t startFrame, std::function<void()> work) {
  MainThread::Post([startFrame, work = std::move(work)]() mutable {
    // With startFrame 10, an attempt during frame 10 posts itself again, and the work runs once
    // the count reads 11 or more.
    if (Time::frameCount() <= startFrame) {
      PostAfterFrame(startFrame, std::move(work));
      return;
    }
    work();
  });
}

// Drops any query or fragment, then the folders, then the last extension: "pack/hero.v2.glb?x=1"
// gives "hero.v2". The query goes first because it may itself hold slashes or dots. A leading dot
// is kept, so ".glb" stays ".glb" instead of becoming empty.
std::string StemOf(const std::string& pathOrUrl) {
  std::string s = pathOrUrl;
  if (auto q = s.find_first_of("?#"); q != std::string::npos) s.resize(q);
  if (auto slash = s.find_last_of('/'); slash != std::string::npos) s = s.substr(slash + 1);
  if (auto dot = s.find_last_of('.'); dot != std::string::npos && dot > 0) s.resize(dot);
  return s;
}

// On failure `error` gets only the reason; callers add the path. The error_code overload keeps a
// failed file check from throwing, and a folder counts as "no such file".
bool ReadFile(const std::string& path, std::vector<std::uint8_t>* out, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return *error = "no such file", false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return *error = "cannot open the file", false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return *error = "read error", false;
  return true;
}

// What log lines call a bundle loaded from memory.
std::string MemorySource(const std::string& name) { return name.empty() ? std::string("<memory>") : name; }

// Result of a parse, handed from the worker to the main thread. Null content means failure, with
// the reason in `error`; warnings and image errors can accompany content that loaded.
struct Parsed {
  std::shared_ptr<BundleContent> content;
  std::string error;
  std::vector<std::string> warnings;
  std::vector<std::string> imageErrors;
};

Parsed ParseBytes(std::span<const std::uint8_t> bytes) {
  Parsed p;
  // On the worker nothing further up catches exceptions, so one escaping here would end the
  // process. It becomes an ordinary parse failure instead, with null content for Complete to
  // report.
  try {
    p.content = ParseGlb(bytes, &p.error, &p.warnings, &p.imageErrors);
  } catch (const std::exception& e) {  // e.g. out of memory on an absurd file
    p.content.reset();
    p.error = std::string("parsing failed: ") + e.what();
  }
  return p;
}

}  // namespace

// ---- AssetTemplate / Instantiate ----

AssetTemplate::AssetTemplate(std::string name, int sceneIndex, std::shared_ptr<const BundleContent> content,
                             std::weak_ptr<AssetBundle> bundle)
    : name_(std::move(name)), sceneIndex_(sceneIndex), content_(std::move(content)), bundle_(std::move(bundle)) {}

namespace {

// Deeper trees are cut off (a guard for the stack; cycles are already stopped by `made`).
constexpr int kMaxNodeDepth = 2048;

// `made` maps node index to built node and is filled before descending, so a child list leading
// back to an ancestor stops there. A node listed under two parents is built only under the first
// one reached. Null entries afterwards mean the node is not part of this scene.
void BuildNodes(const BundleContent& c, int index, Node* parent, std::vector<Node*>& made, int depth) {
  if (index < 0 || index >= static_cast<int>(c.nodes.size()) || made[index] || depth > kMaxNodeDepth) return;
  const NodeDesc& d = c.nodes[index];
  auto node = Node::Create(d.name, parent);
  node->transform().SetLocalPosition(d.position);
  node->transform().SetLocalRotation(d.rotation);
  node->transform().SetLocalScale(d.scale);
  made[index] = node.get();
  for (int child : d.children) BuildNodes(c, child, node.get(), made, depth + 1);
}

// Gives one entry per listed index, using the default material for a bad one, so later materials
// keep their slots.
std::vector<std::shared_ptr<Material>> MaterialsFor(const BundleContent& c, const MeshDesc& m) {
  std::vector<std::shared_ptr<Material>> out;
  for (int i : m.materials)
    out.push_back(i >= 0 && i < static_cast<int>(c.materials.size()) ? c.materials[i] : c.defaultMaterial);
  return out;
}

void AddRenderer(const BundleContent& c, const NodeDesc& d, Node& node, const std::vector<Node*>& made) {
  const MeshDesc& m = c.meshes[d.mesh];
  // Blend shapes also need the skinned renderer, even when the mesh has no bones.
  if (!m.skinned && m.mesh->blendShapeCount() == 0) {
    auto* r = node.AddComponent<MeshRenderer>();
    r->SetMesh(m.mesh);
    r->SetMaterials(MaterialsFor(c, m));
    return;
  }
  auto* r = node.AddComponent<SkinnedMeshRenderer>();
  r->SetSharedMesh(m.mesh);
  r->SetMaterials(MaterialsFor(c, m));
  // Weights on the node replace the mesh's defaults as a whole; the two lists are not merged.
  const std::vector<float>& weights = d.weights.empty() ? m.weights : d.weights;
  // A file may list more weights than its mesh has blend shapes: the rest are dropped.
  const std::size_t shapes = static_cast<std::size_t>(r->blendShapeCount());
  for (std::size_t i = 0; i < weights.size() && i < shapes; ++i) r->SetBlendShapeWeight(static_cast<int>(i), weights[i]);
  if (m.skinned && d.skin >= 0) {
    const SkinDesc& skin = c.skins[d.skin];
    std::vector<Node*> bones;
    // Bones keep the joint order, which the mesh's bone indices count on, so a joint outside this
    // scene leaves a null instead of being skipped.
    for (int j : skin.joints) bones.push_back(j >= 0 ? made[j] : nullptr);
    r->SetBones(bones);
    Node* root = skin.skeleton >= 0 && skin.skeleton < static_cast<int>(made.size()) ? made[skin.skeleton] : nullptr;
    // Without a built skeleton node, the first joint serves as root bone; it may be null.
    r->SetRootBone(root ? root : (bones.empty() ? nullptr : bones.front()));
  }
}

}  // namespace

std::shared_ptr<Node> Instantiate(const AssetTemplate& tmpl, Node* parent) {
  const BundleContent& c = *tmpl.content_;
  if (tmpl.sceneIndex_ < 0 || tmpl.sceneIndex_ >= static_cast<int>(c.scenes.size())) return nullptr;
  auto root = Node::Create(tmpl.name_, parent);
  std::vector<Node*> made(c.nodes.size(), nullptr);
  for (int r : c.scenes[tmpl.sceneIndex_].roots) BuildNodes(c, r, root.get(), made, 0);
  // A second pass, because a skin may name joints that come later in the tree than the node with
  // the mesh.
  for (std::size_t i = 0; i < made.size(); ++i)
    if (made[i] && c.nodes[i].mesh >= 0) AddRenderer(c, c.nodes[i], *made[i], made);
  if (auto bundle = tmpl.bundle_.lock()) bundle->RegisterInstance(root.get());
  return root;
}

// ---- AssetBundle ----

AssetBundle::AssetBundle(PrivateTag, std::string name, std::shared_ptr<BundleContent> content)
    : name_(std::move(name)), content_(std::move(content)) {
  ++g_loaded;
}

AssetBundle::~AssetBundle() {
  if (loaded_) --g_loaded;
}

std::shared_ptr<AssetBundle> AssetBundle::Make(std::string name, std::shared_ptr<BundleContent> content) {
  return std::make_shared<AssetBundle>(PrivateTag{}, std::move(name), std::move(content));
}

int AssetBundle::LoadedCount() { return g_loaded.load(); }

namespace {
// Declared ahead because the loaders below use it, while its body follows them.
std::shared_ptr<AssetBundle> Complete(const std::string& name, const std::string& source, Parsed& parsed,
                                      std::string* error);
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!ReadFile(path, &bytes, &error)) {
    Log::Error("AssetBundle: cannot load '" + path + "': " + error);
    return nullptr;
  }
  Parsed parsed = ParseBytes(bytes);
  return Complete(StemOf(path), path, parsed, &error);
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromMemory(std::vector<std::uint8_t> bytes, std::string name) {
  return LoadFromMemory(std::span<const std::uint8_t>(bytes), std::move(name));
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromMemory(std::span<const std::uint8_t> bytes, std::string name) {
  std::string error;
  Parsed parsed = ParseBytes(bytes);
  return Complete(StemOf(name), MemorySource(name), parsed, &error);
}

// The frame is noted before queuing, so even an instant parse finishes in a later frame. A read
// failure travels in parsed->error, letting Complete log it and the request finish with a null
// bundle.
std::shared_ptr<AssetBundleCreateRequest> AssetBundle::LoadFromFileAsync(const std::string& path) {
  if (!LUMO_MAIN_THREAD()) return nullptr;
  auto request = std::make_shared<AssetBundleCreateRequest>();
  const std::int64_t frame = Time::frameCount();
  LoadWorker::Get().Run([request, path, frame] {
    std::vector<std::uint8_t> bytes;
    std::string readError;
    auto parsed = std::make_shared<Parsed>();
    if (ReadFile(path, &bytes, &readError)) *parsed = ParseBytes(bytes);
    else parsed->error = readError;
    PostAfterFrame(frame, [request, path, parsed] {
      std::string error;
      auto bundle = Complete(StemOf(path), path, *parsed, &error);
      request->FinishInternal(std::move(bundle), std::move(error));
    });
  });
  return request;
}

std::shared_ptr<AssetBundleCreateRequest> AssetBundle::LoadFromMemoryAsync(std::vector<std::uint8_t> bytes,
                                                                           std::string name) {
  if (!LUMO_MAIN_THREAD()) return nullptr;
  auto request = std::make_shared<AssetBundleCreateRequest>();
  const std::int64_t frame = Time::frameCount();
  // Held by shared_ptr because std::function copies its callable; copying the job then copies a
  // pointer, not the whole file.
  auto data = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  LoadWorker::Get().Run([request, data, name, frame] {
    auto parsed = std::make_shared<Parsed>(ParseBytes(*data));
    PostAfterFrame(frame, [request, name, parsed] {
      std::string error;
      auto bundle = Complete(StemOf(name), MemorySource(name), *parsed, &error);
      request->FinishInternal(std::move(bundle), std::move(error));
    });
  });
  return request;
}

namespace {
// Consumes `parsed` by moving its content into the bundle. `error` is written only on failure, so
// callers pass in an empty string.
std::shared_ptr<AssetBundle> Complete(const std::string& name, const std::string& source, Parsed& parsed,
                                      std::string* error) {
  for (const auto& w : parsed.warnings) Log::Warning("AssetBundle '" + source + "': " + w);
  if (!parsed.content) {
    *error = "AssetBundle: cannot load '" + source + "': " + parsed.error;
    Log::Error(*error);
    return nullptr;
  }
  // Formats we do not decode (KTX2/Basis) are a warning; corrupt images (broken PNG, 0x0)
  // are an error. Either way the model loads and those materials keep their base colour.
  std::vector<std::string> unsupported, corrupt;
  // Sorting relies on the parser's wording: if that phrase changes there, unsupported formats get
  // logged as errors.
  for (const auto& e : parsed.imageErrors)
    (e.find("unsupported image format") != std::string::npos ? unsupported : corrupt).push_back(e);
  auto report = [&](const std::vector<std::string>& list, const char* what, LogType type) {
    if (list.empty()) return;
    std::string line = "AssetBundle '" + source + "': " + std::to_string(list.size()) + " texture image(s) " + what +
                       "; their materials keep the base colour:";
    for (const auto& e : list) line += " [" + e + "]";
    Log::Write(type, line);
  };
  report(unsupported, "could not be decoded", LogType::Warning);
  report(corrupt, "are corrupt and could not be decoded", LogType::Error);
  CreateGpuAssets(*parsed.content);
  // Name the templates: an unnamed scene of a one-scene file takes the bundle's name.
  auto& scenes = parsed.content->scenes;
  // Must precede Make, since lookups go by these names. For "hero.glb", a single unnamed scene
  // becomes "hero"; two unnamed ones become "scene0" and "scene1".
  for (std::size_t i = 0; i < scenes.size(); ++i)
    if (scenes[i].name.empty()) scenes[i].name = scenes.size() == 1 && !name.empty() ? name : "scene" + std::to_string(i);
  return AssetBundle::Make(name, std::move(parsed.content));
}
}  // namespace

std::vector<std::string> AssetBundle::GetAllTemplateNames() const {
  std::vector<std::string> names;
  if (!loaded_ || !content_) return names;
  for (const auto& s : content_->scenes) names.push_back(s.name);
  return names;
}

// The first match wins, so a later scene with a duplicate name cannot be reached by name.
int AssetBundle::FindScene(std::string_view templateName) const {
  if (!loaded_ || !content_) return -1;
  for (std::size_t i = 0; i < content_->scenes.size(); ++i)
    if (content_->scenes[i].name == templateName) return static_cast<int>(i);
  return -1;
}

bool AssetBundle::Contains(std::string_view templateName) const { return FindScene(templateName) >= 0; }

std::shared_ptr<AssetTemplate> AssetBundle::LoadTemplate(std::string_view templateName) {
  if (!loaded_) {
    Log::Error("AssetBundle '" + name_ + "': LoadTemplate('" + std::string(templateName) + "') after Unload");
    return nullptr;
  }
  const int scene = FindScene(templateName);
  if (scene < 0) {
    Log::Warning("AssetBundle '" + name_ + "': no template named '" + std::string(templateName) + "'");
    return nullptr;
  }
  return std::make_shared<AssetTemplate>(content_->scenes[scene].name, scene, content_, weak_from_this());
}

std::shared_ptr<AssetTemplateRequest> AssetBundle::LoadTemplateAsync(std::string_view templateName) {
  if (!LUMO_MAIN_THREAD()) return nullptr;
  auto request = std::make_shared<AssetTemplateRequest>();
  // The lookup happens at once and only delivery waits, so an Unload in between does not affect
  // the result. A failed lookup still finishes the request, with null.
  std::shared_ptr<AssetTemplate> result = LoadTemplate(templateName);
  PostAfterFrame(Time::frameCount(), [request, result] { request->Finish(result); });
  return request;
}

void AssetBundle::RegisterInstance(Node* root) {
  // Drops entries for nodes already gone, so the list does not grow with every instance ever made.
  std::erase_if(instances_, [](const Weak<Node>& w) { return !w; });
  instances_.emplace_back(root);
}

int AssetBundle::liveInstanceCount() const {
  int n = 0;
  for (const auto& w : instances_) n += static_cast<bool>(w);
  return n;
}

// Repeated calls do nothing. With destroyCreated false, the instances stay in the scene and are
// merely forgotten here.
void AssetBundle::Unload(bool destroyCreated) {
  if (!LUMO_MAIN_THREAD()) return;
  if (!loaded_) return;
  // Cleared along with the count, so the destructor does not subtract this bundle a second time.
  loaded_ = false;
  --g_loaded;
  if (destroyCreated)
    for (auto& w : instances_)
      if (Node* n = w.get()) Node::Destroy(n);
  instances_.clear();
  content_.reset();  // instances keep what they use; templates keep their own reference
}

void AssetBundleCreateRequest::FinishInternal(std::shared_ptr<AssetBundle> bundle, std::string error) {
  bundle_ = std::move(bundle);
  error_ = std::move(error);
  // The request's own method, not the loader helper of the same name. It comes last so that
  // whatever it triggers finds the bundle and error already stored.
  Complete();
}

}  // namespace engine
