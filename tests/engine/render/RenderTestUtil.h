#pragma once
// Helpers for rendering tests on llvmpipe: a GL fixture, read-back of render targets, and
// golden-image comparison with a tolerance (max channel difference + fraction of failing
// pixels). On a mismatch the actual image and a diff image are written next to the build
// (LUMO_BINARY_DIR/test-output/render/NAME.actual.png, NAME.diff.png).
//
// Goldens are PNG files. Run a test with LUMO_UPDATE_GOLDENS=1 to (re)write its golden from
// what it renders; look at the file before committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/core/Screen.h"
#include "engine/math/Vector.h"
#include "engine/render/GlContext.h"
#include "engine/render/ImageCodec.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Texture2D.h"

namespace lumo::rendertest {

// 8-bit RGBA pixels, row 0 = bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  engine::Color32 at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
  void set(int x, int y, engine::Color32 c) {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    rgba[i] = c.r; rgba[i + 1] = c.g; rgba[i + 2] = c.b; rgba[i + 3] = c.a;
  }
};

inline std::string OutputDir() {
  const std::string dir = std::string(LUMO_BINARY_DIR) + "/test-output/render";
  std::filesystem::create_directories(dir);
  return dir;
}

inline Image FromTexture(const engine::Texture2D& texture) {
  Image img{texture.width(), texture.height(), {}};
  const auto pixels = texture.GetPixels32();
  img.rgba.resize(pixels.size() * 4);
  std::memcpy(img.rgba.data(), pixels.data(), img.rgba.size());
  return img;
}

// Reads the whole of `target` (null = the screen); the active target is restored afterwards.
inline Image ReadTarget(engine::RenderTexture* target) {
  engine::RenderTexture* previous = engine::RenderTexture::active();
  engine::RenderTexture::SetActive(target);
  const int w = target ? target->width() : engine::GlContext::screenWidth();
  const int h = target ? target->height() : engine::GlContext::screenHeight();
  engine::Texture2D tex(w, h, engine::TextureFormat::RGBA32, false);
  const auto status = tex.ReadPixels({0, 0, w, h}, 0, 0);
  engine::RenderTexture::SetActive(previous);
  EXPECT_TRUE(status.ok()) << status.message();
  return FromTexture(tex);
}

inline bool WritePng(const std::string& path, const Image& img) {
  const auto bytes = engine::ImageCodec::EncodePng(img.rgba, img.width, img.height, 4);
  if (bytes.empty()) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

inline bool LoadPng(const std::string& path, Image* img) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto decoded = engine::ImageCodec::Decode(bytes);
  if (!decoded.ok()) return false;
  *img = Image{decoded.width, decoded.height, std::move(decoded.rgba)};
  return true;
}

struct Tolerance {
  int maxChannelDiff = 0;           // a pixel fails when any channel differs by more
  double maxFailingFraction = 0.0;  // the image fails when more pixels than this fail
};

struct Comparison {
  bool sameSize = false;
  int maxDiff = 0;
  long failingPixels = 0;
  double failingFraction = 0.0;
  Image diff;  // failing pixels red, others a dimmed copy of the expected image
};

inline Comparison Compare(const Image& actual, const Image& expected, Tolerance tol) {
  Comparison c;
  c.sameSize = actual.width == expected.width && actual.height == expected.height;
  if (!c.sameSize) return c;
  c.diff = Image{actual.width, actual.height, std::vector<std::uint8_t>(actual.rgba.size())};
  for (int y = 0; y < actual.height; ++y) {
    for (int x = 0; x < actual.width; ++x) {
      const auto a = actual.at(x, y), e = expected.at(x, y);
      const int d = std::max({std::abs(a.r - e.r), std::abs(a.g - e.g), std::abs(a.b - e.b), std::abs(a.a - e.a)});
      c.maxDiff = std::max(c.maxDiff, d);
      const bool fail = d > tol.maxChannelDiff;
      if (fail) ++c.failingPixels;
      c.diff.set(x, y, fail ? engine::Color32{255, 0, 0, 255}
                            : engine::Color32{static_cast<std::uint8_t>(e.r / 3), static_cast<std::uint8_t>(e.g / 3),
                                              static_cast<std::uint8_t>(e.b / 3), 255});
    }
  }
  c.failingFraction = static_cast<double>(c.failingPixels) / (static_cast<double>(actual.width) * actual.height);
  return c;
}

// Compares with the golden at goldenPath. `name` names the files written on failure.
inline ::testing::AssertionResult MatchesGolden(const Image& actual, const std::string& goldenPath, Tolerance tol,
                                                const std::string& name) {
  const char* update = std::getenv("LUMO_UPDATE_GOLDENS");
  if (update && std::string(update) == "1") {
    std::filesystem::create_directories(std::filesystem::path(goldenPath).parent_path());
    if (!WritePng(goldenPath, actual)) return ::testing::AssertionFailure() << "cannot write golden " << goldenPath;
    return ::testing::AssertionSuccess() << "golden written";
  }
  const std::string actualPath = OutputDir() + "/" + name + ".actual.png";
  Image expected;
  if (!LoadPng(goldenPath, &expected)) {
    WritePng(actualPath, actual);
    return ::testing::AssertionFailure() << "no golden at " << goldenPath << " (actual written to " << actualPath
                                         << "; run with LUMO_UPDATE_GOLDENS=1 to create it)";
  }
  const Comparison c = Compare(actual, expected, tol);
  if (!c.sameSize) {
    WritePng(actualPath, actual);
    return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << " != golden "
                                         << expected.width << "x" << expected.height << " (" << actualPath << ")";
  }
  if (c.failingFraction > tol.maxFailingFraction) {
    const std::string diffPath = OutputDir() + "/" + name + ".diff.png";
    WritePng(actualPath, actual);
    WritePng(diffPath, c.diff);
    return ::testing::AssertionFailure() << name << ": " << c.failingPixels << " pixels (" << c.failingFraction * 100
                                         << "%) differ by more than " << tol.maxChannelDiff << " (max diff " << c.maxDiff
                                         << "); wrote " << actualPath << " and " << diffPath;
  }
  return ::testing::AssertionSuccess();
}

// Collects error and warning log lines while alive (the console is muted). Scoped, so an
// assertion that leaves the test early also ends the subscription.
struct LogCapture {
  std::vector<std::string> errors, warnings;
  engine::Log::Token token;
  LogCapture() {
    engine::Log::SetConsoleEnabled(false);
    token = engine::Log::Subscribe([this](const std::string& m, const std::string&, engine::LogType t) {
      if (t == engine::LogType::Error) errors.push_back(m);
      if (t == engine::LogType::Warning) warnings.push_back(m);
    });
  }
  ~LogCapture() { engine::Log::Unsubscribe(token); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Every error line so far, one per line.
  std::string errorText() const {
    std::string text;
    for (const auto& e : errors) text += e + "\n";
    return text;
  }
  void Clear() {
    errors.clear();
    warnings.clear();
  }
};

// Fixture: a GL context on a 64x32 screen (the test fails when none can be made); shut down
// after the test so leaks show up in GlStats and under the sanitizers.
class GlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Screen::SetResolution(64, 32);
    ASSERT_TRUE(engine::GlContext::Initialize()) << "no OpenGL ES 3 context (EGL surfaceless / llvmpipe)";
  }
  void TearDown() override {
    // The pool is process-wide: a target a case kept must not count in the next case.
    engine::RenderTexture::ResetTemporaryPoolForTests();
    engine::GlContext::Shutdown();
  }
};

}  // namespace lumo::rendertest
