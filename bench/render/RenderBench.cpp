// bench_render_avatar: two figures in one run.
//
// 1. Blend shapes: a 20,000-vertex mesh with 52 blend shapes, each moving 2,000 vertices;
//    every frame 10 of the weights change. Peer: the bytes such a frame must touch (the 10
//    changed shapes' sparse entries: 28 bytes read each, plus a read and a write of the 24
//    bytes of each affected output vertex) divided by memcpy bandwidth measured here on a
//    buffer of the same size (bytes read + written per second). Goal: within 2x of that bound.
// 2. A full frame (Runtime::Step + glFinish) of a 20,000-vertex skinned avatar with the same
//    blend shapes, 4 bones, 10 weights and one bone changing per frame, rendered at
//    1080x1920 by the GL driver (llvmpipe here): milliseconds per frame, with the CPU
//    deformation share; peer: the same frame without the avatar.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/core/Screen.h"
#include "engine/render/Camera.h"
#include "engine/render/GlContext.h"
#include "engine/render/Light.h"
#include "engine/render/Mesh.h"
#include "engine/render/SkinnedMeshRenderer.h"

using namespace engine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kGrid = 141;  // 141 x 142 = 20,022 vertices
constexpr int kShapes = 52;
constexpr int kShapeVertices = 2000;
constexpr int kChangedPerFrame = 10;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Builds a flat grid with sparse blend shapes, plus bone weights when skinned is true. The random
// generator has a fixed seed, so both figures deform the same geometry and repeated runs are
// comparable.
std::shared_ptr<Mesh> AvatarMesh(bool skinned) {
  auto mesh = std::make_shared<Mesh>();
  mesh->name = "BenchFace";
  const int rows = kGrid + 1;
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < kGrid; ++i) {
      // x runs from -0.5 to 0.5 and y from 0 to 2: column 70 gives 70/140 - 0.5 = 0, and the last
      // row, 141, gives 2 * 141/141 = 2. The uv line below maps both back to 0..1.
      const float x = static_cast<float>(i) / (kGrid - 1) - 0.5f, y = 2.0f * j / (rows - 1);
      mesh->vertices.push_back({x, y, 0});
      mesh->normals.push_back({0, 0, -1});
      mesh->uv.push_back({x + 0.5f, y * 0.5f});
    }
  for (int j = 0; j + 1 < rows; ++j)
    for (int i = 0; i + 1 < kGrid; ++i) {
      // Corners of one grid cell, with kGrid vertices to a row. For j = 1, i = 0: a = 141, b =
      // 142, c = 283, d = 282. The loops stop one short of the last row and column, so c and d
      // stay inside the mesh.
      const std::uint32_t a = j * kGrid + i, b = a + 1, c = a + kGrid + 1, d = a + kGrid;
      mesh->indices.insert(mesh->indices.end(), {a, b, c, a, c, d});
    }
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> delta(-0.02f, 0.02f);
  const int n = mesh->vertexCount();
  for (int s = 0; s < kShapes; ++s) {
    BlendShape shape;
    shape.name = "shape" + std::to_string(s);
    // Each shape covers one contiguous run of vertices. With n = 20,022 the start is at most
    // 18,021, so the last index touched is 20,020, still in range.
    const int start = static_cast<int>(rng() % static_cast<unsigned>(n - kShapeVertices));
    for (int v = start; v < start + kShapeVertices; ++v) {
      shape.vertices.push_back(static_cast<std::uint32_t>(v));
      shape.deltaPositions.push_back({delta(rng), delta(rng), delta(rng)});
      shape.deltaNormals.push_back({delta(rng), delta(rng), 0});
    }
    mesh->AddSparseBlendShape(std::move(shape));
  }
  if (skinned) {
    mesh->boneWeights.resize(n);
    for (int v = 0; v < n; ++v) {
      const float y = mesh->vertices[v].y;
      // Height moves 0.6 of the weight from bone 0 to bone 1, while bones 2 and 3 keep fixed
      // shares, so the four add up to 1. At y = 1, t is 0.5 and the weights are 0.3, 0.3, 0.25 and
      // 0.15.
      const float t = std::clamp(y / 2.0f, 0.0f, 1.0f);
      BoneWeight& w = mesh->boneWeights[v];
      w.boneIndex[0] = 0; w.boneIndex[1] = 1; w.boneIndex[2] = 2; w.boneIndex[3] = 3;
      w.weight[0] = (1 - t) * 0.6f; w.weight[1] = t * 0.6f; w.weight[2] = 0.25f; w.weight[3] = 0.15f;
    }
    // These undo the rest pose that FullFrameFigure gives its bone chain, where each bone sits 0.5
    // above its parent: bone 3 rests at y = 1.5 and its bind pose shifts by -1.5. Change one and
    // the other must follow, or the mesh is distorted at rest.
    for (int b = 0; b < 4; ++b) mesh->bindPoses.push_back(Matrix4x4::Translate({0, -0.5f * b, 0}));
  }
  return mesh;
}

// Keeps the fastest of 200 copies, which filters out runs disturbed by other work and gives the
// strictest bound. size must not be zero, since it is used as a divisor below.
double MemcpyBytesPerSecond(std::size_t size) {
  std::vector<std::uint8_t> a(size, 1), b(size, 2);
  double best = 1e30;
  for (int run = 0; run < 200; ++run) {
    const auto t0 = Clock::now();
    std::memcpy(b.data(), a.data(), size);
    const auto t1 = Clock::now();
    a[run % size] = b[(run * 7) % size];  // keep the copies observable
    best = std::min(best, Seconds(t1 - t0));
  }
  return 2.0 * static_cast<double>(size) / best;  // read + write
}

void BlendShapeFigure() {
  auto mesh = AvatarMesh(false);
  MeshDeformer deformer;
  deformer.Reset(*mesh);
  std::vector<float> weights(kShapes, 0.0f);
  for (int s = 0; s < kShapes; ++s) weights[s] = static_cast<float>(s % 7) * 10.0f;  // all non-zero but 1/7
  // Applies the starting weights outside the timed loop, so the first timed call differs from the
  // state already applied in at most ten weights.
  deformer.ApplyBlendShapes(weights);
  std::mt19937 rng(3);
  const int frames = 2000;
  std::vector<double> times;
  std::size_t touchedEntries = 0;
  for (int f = 0; f < frames; ++f) {
    std::vector<int> changed;
    // Draws until ten different shapes are found; without the duplicate check a frame could change
    // fewer and look cheaper than the bound assumes.
    while (static_cast<int>(changed.size()) < kChangedPerFrame) {
      const int s = static_cast<int>(rng() % kShapes);
      if (std::find(changed.begin(), changed.end(), s) == changed.end()) changed.push_back(s);
    }
    for (int s : changed) weights[s] = static_cast<float>(1 + rng() % 99);
    // Counted before the clock starts. Ten shapes of 2,000 vertices give 20,000 entries a frame; a
    // vertex covered by several shapes counts once for each.
    for (int s : changed) touchedEntries += mesh->GetBlendShape(s).vertices.size();
    const auto t0 = Clock::now();
    deformer.ApplyBlendShapes(weights);
    times.push_back(Seconds(Clock::now() - t0));
  }
  std::sort(times.begin(), times.end());
  // The median keeps a few interrupted frames from shifting the result, as they would shift a
  // mean.
  const double median = times[times.size() / 2];
  const double entriesPerFrame = static_cast<double>(touchedEntries) / frames;
  // 20,000 entries * 76 bytes = 1.52 MB a frame.
  const double bytesPerFrame = entriesPerFrame * (28.0 + 24.0 + 24.0);
  // memcpy both reads and writes its size, so a buffer of half the bytes, 0.76 MB here, moves the
  // same total as a frame and meets similar cache conditions.
  const double bandwidth = MemcpyBytesPerSecond(static_cast<std::size_t>(bytesPerFrame / 2));
  const double bound = bytesPerFrame / bandwidth;
  std::printf("blend shapes: %d vertices, %d shapes, %d changing per frame (%.0f sparse entries)\n",
              mesh->vertexCount(), kShapes, kChangedPerFrame, entriesPerFrame);
  std::printf("  memcpy bandwidth (read+write, %.2f MB buffer): %.1f GB/s\n", bytesPerFrame / 2 / 1e6, bandwidth / 1e9);
  std::printf("  bound: %.3f ms/frame (%.2f MB touched)\n", bound * 1e3, bytesPerFrame / 1e6);
  std::printf("  measured (median of %d frames): %.3f ms/frame  -> %.2fx the bound (goal <= 2x: %s)\n", frames,
              median * 1e3, median / bound, median / bound <= 2.0 ? "met" : "NOT met");
  std::printf("  full rebuilds during the run: %d\n", deformer.rebuilds());
}

// Builds a small scene by hand, times it with the avatar and then without it, and prints means per
// frame. Without a GL context it reports that and returns, leaving the first figure's output
// intact.
void FullFrameFigure() {
  Log::SetConsoleEnabled(false);
  Application::SetContentPath(LUMO_SOURCE_DIR);
  Screen::SetResolution(1080, 1920);
  if (!GlContext::Initialize()) {
    std::printf("full frame: no GL context, skipped\n");
    return;
  }
  SceneManager::NewEmptyScene("Bench");
  auto camNode = Node::Create("Main Camera");
  // Level with the middle of the 2-unit-high grid and on its -z side, the side its normals point
  // to.
  camNode->transform().SetLocalPosition({0, 1, -2.2f});
  auto* cam = camNode->AddComponent<Camera>();
  cam->SetBackgroundColor({0.2f, 0.2f, 0.25f, 1});
  auto lightNode = Node::Create("Light");
  lightNode->transform().SetLocalRotation(Quaternion::Euler(30, 20, 0));
  lightNode->AddComponent<Light>();
  auto root = Node::Create("Avatar");
  std::vector<Node*> bones;
  Node* parent = root.get();
  for (int b = 0; b < 4; ++b) {
    auto bone = Node::Create("Bone" + std::to_string(b), parent);
    // Each bone is a child of the previous one, so these local offsets accumulate to heights 0,
    // 0.5, 1 and 1.5.
    bone->transform().SetLocalPosition({0, b == 0 ? 0.0f : 0.5f, 0});
    bones.push_back(bone.get());
    parent = bone.get();
  }
  auto* renderer = Node::Create("Face", root.get())->AddComponent<SkinnedMeshRenderer>();
  renderer->SetSharedMesh(AvatarMesh(true));
  // The order matters: boneIndex and bindPoses in the mesh refer to bones by their position in
  // this list.
  renderer->SetBones(bones);
  std::mt19937 rng(5);
  for (int f = 0; f < 5; ++f) Runtime::Get().Step();  // warm-up
  // Waits for the warm-up's rendering to end, so that it isn't charged to the first measured
  // frame.
  glFinish();
  const int frames = 60;
  double total = 0, deform = 0;
  for (int f = 0; f < frames; ++f) {
    for (int k = 0; k < kChangedPerFrame; ++k) renderer->SetBlendShapeWeight(static_cast<int>(rng() % kShapes), static_cast<float>(rng() % 100));
    // Swings bone 2 through 0..19 and back to 0; bone 3, its child, moves with it. This gives
    // skinning a new pose each frame, besides the new weights.
    bones[2]->transform().SetLocalRotation(Quaternion::Euler(0, 0, static_cast<float>(f % 20)));
    const auto t0 = Clock::now();
    // Called directly, ahead of Step, so that the CPU deformation can be timed by itself. total
    // runs from t0 as well and therefore includes it; the report subtracts deform to get the rest.
    renderer->UpdateDeformation();
    const auto t1 = Clock::now();
    Runtime::Get().Step();
    // GL commands may still be queued when Step returns; glFinish blocks until they are done, so
    // t2 covers the rendering too.
    glFinish();
    const auto t2 = Clock::now();
    deform += Seconds(t1 - t0);
    total += Seconds(t2 - t0);
  }
  std::printf("full frame: %d-vertex skinned avatar, %d blend shapes (%d changing) + 1 bone per frame, %dx%d on %s\n",
              renderer->sharedMesh()->vertexCount(), kShapes, kChangedPerFrame, GlContext::screenWidth(),
              GlContext::screenHeight(), GlContext::rendererString().c_str());
  std::printf("  %.2f ms per frame (CPU blend shapes + skinning %.2f ms, upload + draw + driver %.2f ms), %d frames\n",
              total / frames * 1e3, deform / frames * 1e3, (total - deform) / frames * 1e3, frames);
  // Peer: the same frame (clear, light, camera) without the avatar.
  root->SetActive(false);
  double empty = 0;
  for (int f = 0; f < frames; ++f) {
    const auto t0 = Clock::now();
    Runtime::Get().Step();
    glFinish();
    empty += Seconds(Clock::now() - t0);
  }
  std::printf("  peer: the same frame without the avatar: %.2f ms\n", empty / frames * 1e3);
  Runtime::Get().ResetForTests();
  GlContext::Shutdown();
}

}  // namespace

int main() {
  // Runs first and needs no GL context, so its figure is printed even on a machine where the full
  // frame is skipped.
  BlendShapeFigure();
  FullFrameFigure();
  return 0;
}
