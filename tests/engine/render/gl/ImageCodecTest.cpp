// PNG / JPEG / WebP decode and PNG / JPEG encode, and what bad input does to a texture.
#include <gtest/gtest.h>
#include <webp/encode.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/core/Log.h"
#include "engine/render/ImageCodec.h"
#include "engine/render/Texture2D.h"
#include "tests/engine/render/RenderTestUtil.h"

namespace engine {
namespace {

using lumo::rendertest::GlTest;

// Bottom row first: a gradient with a white pixel at the bottom-left and varied alpha.
std::vector<std::uint8_t> Gradient(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1));
      p[2] = static_cast<std::uint8_t>((x + y) % 256);
      p[3] = static_cast<std::uint8_t>(255 - (x * 7) % 128);
    }
  px[0] = px[1] = px[2] = px[3] = 255;
  return px;
}

int MaxDiff(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, int channels) {
  int d = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (channels == 4 || i % 4 != 3) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

TEST(ImageCodec, PngRoundTripIsExactAndKeepsRowOrder) {
  const auto px = Gradient(37, 21);
  const auto png = ImageCodec::EncodePng(px, 37, 21, 4);
  ASSERT_FALSE(png.empty());
  EXPECT_EQ(DetectImageFileType(png), ImageFileType::Png);
  const DecodedImage img = ImageCodec::Decode(png);
  ASSERT_TRUE(img.ok()) << img.error;
  EXPECT_EQ(img.width, 37);
  EXPECT_EQ(img.height, 21);
  EXPECT_EQ(img.rgba, px);
  // All the pixels are there without the closing chunk: accepted, as browsers do.
  EXPECT_TRUE(ImageCodec::Decode(std::vector<std::uint8_t>(png.begin(), png.end() - 12)).ok());
}

TEST(ImageCodec, JpegRoundTripIsCloseAndKeepsRowOrder) {
  // Smooth content so JPEG error stays small; the white corner marks the bottom-left.
  std::vector<std::uint8_t> px(64 * 32 * 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = &px[(y * 64 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(y * 8);
      p[2] = y < 16 ? 200 : 40;
      p[3] = 255;
    }
  const auto jpg = ImageCodec::EncodeJpeg(px, 64, 32, 4, 100);
  ASSERT_FALSE(jpg.empty());
  EXPECT_EQ(DetectImageFileType(jpg), ImageFileType::Jpeg);
  const DecodedImage img = ImageCodec::Decode(jpg);
  ASSERT_TRUE(img.ok()) << img.error;
  ASSERT_EQ(img.width, 64);
  ASSERT_EQ(img.height, 32);
  EXPECT_LE(MaxDiff(img.rgba, px, 3), 12);
  EXPECT_GT(img.rgba[2], 150) << "bottom rows are the blue-ish ones";
  EXPECT_EQ(img.rgba[3], 255);
  // Lower quality is smaller.
  EXPECT_LT(ImageCodec::EncodeJpeg(px, 64, 32, 4, 20).size(), jpg.size());
}

TEST(ImageCodec, DecodesWebPBottomRowFirst) {
  const auto px = Gradient(16, 8);
  // libwebp wants top row first.
  std::vector<std::uint8_t> topFirst(px.size());
  for (int y = 0; y < 8; ++y) std::memcpy(&topFirst[y * 64], &px[(7 - y) * 64], 64);
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(topFirst.data(), 16, 8, 16 * 4, &out);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> webp(out, out + size);
  WebPFree(out);
  const DecodedImage img = ImageCodec::Decode(webp);
  ASSERT_TRUE(img.ok()) << img.error;
  EXPECT_EQ(img.rgba, px);
}

// A valid 4x4 PNG whose IHDR is patched to claim width x height (CRC fixed up, so only the
// size is wrong).
std::vector<std::uint8_t> PngClaiming(std::uint32_t width, std::uint32_t height) {
  auto png = ImageCodec::EncodePng(Gradient(4, 4), 4, 4, 4);
  // IHDR data starts at byte 16: width, height (big-endian); CRC over bytes 12..28 at 29..32.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put(16, width);
  put(20, height);
  put(29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}
std::vector<std::uint8_t> ZeroWidthPng() { return PngClaiming(0, 4); }

TEST(ImageCodec, BadInputIsAnErrorNeverACrash) {
  const auto png = ImageCodec::EncodePng(Gradient(40, 40), 40, 40, 4);
  const auto jpg = ImageCodec::EncodeJpeg(Gradient(40, 40), 40, 40, 4, 90);
  auto brokenBody = png;
  for (std::size_t i = 60; i < brokenBody.size() - 20; ++i) brokenBody[i] ^= 0x5A;
  auto hugeJpeg = jpg;  // SOF0 height/width patched to 60000 x 60000
  for (std::size_t i = 0; i + 8 < hugeJpeg.size(); ++i)
    if (hugeJpeg[i] == 0xFF && (hugeJpeg[i + 1] == 0xC0 || hugeJpeg[i + 1] == 0xC2)) {
      hugeJpeg[i + 5] = hugeJpeg[i + 7] = 0xEA;
      hugeJpeg[i + 6] = hugeJpeg[i + 8] = 0x60;
      break;
    }
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"garbage", std::vector<std::uint8_t>(300, 0x42)},
      {"png signature only", std::vector<std::uint8_t>(png.begin(), png.begin() + 8)},
      {"png cut in the header", std::vector<std::uint8_t>(png.begin(), png.begin() + 20)},
      {"png cut in the body", std::vector<std::uint8_t>(png.begin(), png.begin() + png.size() / 2)},
      {"png cut before the last bytes of its data", std::vector<std::uint8_t>(png.begin(), png.end() - 20)},
      {"png with a broken body", brokenBody},
      {"png 0x0", PngClaiming(0, 0)},
      {"png 0 wide", ZeroWidthPng()},
      {"png of 256 Mpixel", PngClaiming(16000, 16000)},
      {"jpeg cut in the header", std::vector<std::uint8_t>(jpg.begin(), jpg.begin() + 30)},
      {"jpeg cut in the body", std::vector<std::uint8_t>(jpg.begin(), jpg.begin() + jpg.size() / 2)},
      {"jpeg too large", hugeJpeg},
      {"webp header only", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}},
  };
  for (const Case& c : cases) {
    const DecodedImage img = ImageCodec::Decode(c.bytes);
    EXPECT_FALSE(img.ok()) << c.name;
    EXPECT_FALSE(img.error.empty()) << c.name;
    EXPECT_TRUE(img.rgba.empty()) << c.name;
  }
  std::string error;
  EXPECT_TRUE(ImageCodec::EncodePng({}, 0, 0, 4, &error).empty());
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(ImageCodec::EncodeJpeg(std::vector<std::uint8_t>(10), 4, 4, 4, 80, &error).empty());
}

std::vector<std::uint8_t> ReadRegression(const std::string& name) {
  std::ifstream in(std::string(LUMO_SOURCE_DIR) + "/fuzz/regressions/image_decode/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Inputs of faults found so far, by path (a fuzz target replays the same files).
TEST(ImageCodec, RegressionInputsAreRefusedAndKeepNoMemory) {
  struct Case {
    const char* file;
    const char* reason;
  };
  const Case cases[] = {
      // 68 bytes claiming 8192x8192: refused before 256 MiB are allocated and zero-filled.
      {"png_header_claims_8192x8192.png", "PNG data: 11 bytes of image data cannot hold 8192x8192 pixels"},
      // A warning, then a fatal error that libjpeg-turbo still reports as a warning; no pixel written.
      {"jpeg_warning_then_undefined_huffman_table.jpg", "Huffman table 0x0f was not defined"},
  };
  std::size_t seen = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(LUMO_SOURCE_DIR) + "/fuzz/regressions/image_decode"))
    seen += entry.is_regular_file();
  EXPECT_EQ(seen, std::size(cases)) << "every regression input has a case here";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto bytes = ReadRegression(c.file);
    ASSERT_FALSE(bytes.empty());
    const DecodedImage img = ImageCodec::Decode(bytes);
    EXPECT_FALSE(img.ok());
    EXPECT_NE(img.error.find(c.reason), std::string::npos) << img.error;
    EXPECT_EQ(img.rgba.capacity(), 0u);
  }
}

// What a failed decode allocated is freed; a buffer the caller gave comes back for reuse.
TEST(ImageCodec, AFailedDecodeFreesWhatItAllocated) {
  std::vector<std::uint8_t> noise(512 * 512 * 4);
  std::uint32_t state = 12345;
  for (auto& b : noise) b = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  const auto png = ImageCodec::EncodePng(noise, 512, 512, 4);
  const std::vector<std::uint8_t> cut(png.begin(), png.begin() + png.size() / 2);  // enough data to try
  const DecodedImage fresh = ImageCodec::Decode(cut);
  EXPECT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.rgba.capacity(), 0u);
  std::vector<std::uint8_t> small;
  small.reserve(64);
  EXPECT_EQ(ImageCodec::Decode(cut, std::move(small)).rgba.capacity(), 0u);  // it had to grow: freed
  std::vector<std::uint8_t> large;
  large.reserve(2 << 20);
  const DecodedImage reused = ImageCodec::Decode(cut, std::move(large));
  EXPECT_FALSE(reused.ok());
  EXPECT_TRUE(reused.rgba.empty());
  EXPECT_EQ(reused.rgba.capacity(), std::size_t{2} << 20);
  // Honest sizes still decode, and a pixel budget below the image refuses it for its size.
  EXPECT_TRUE(ImageCodec::Decode(png).ok());
  const DecodedImage limited = ImageCodec::Decode(png, {}, 512 * 511);
  EXPECT_FALSE(limited.ok());
  EXPECT_TRUE(limited.overPixelLimit);
}

TEST_F(GlTest, AJpegThatStopsEarlyLeavesTheTextureAsItWas) {
  lumo::rendertest::LogCapture log;
  Texture2D tex(2, 2);
  const auto first = ImageCodec::EncodePng(Gradient(8, 8), 8, 8, 4);
  ASSERT_TRUE(tex.LoadImage(first));
  ASSERT_TRUE(tex.LoadImage(ImageCodec::EncodePng(std::vector<std::uint8_t>(8 * 8 * 4, 9), 8, 8, 4)));
  // The spare buffer now holds the first image, of the JPEG's size: it must not show up.
  EXPECT_FALSE(tex.LoadImage(ReadRegression("jpeg_warning_then_undefined_huffman_table.jpg")));
  EXPECT_EQ(tex.GetPixel32(3, 3), (Color32{9, 9, 9, 9}));
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_NE(log.errors[0].find("Huffman table 0x0f"), std::string::npos) << log.errors[0];
}

TEST_F(GlTest, LoadImageTakesTheImageSizeAndKeepsTheTextureOnFailure) {
  lumo::rendertest::LogCapture log;
  Texture2D tex(2, 2);
  const auto px = Gradient(30, 20);
  ASSERT_TRUE(tex.LoadImage(ImageCodec::EncodePng(px, 30, 20, 4)));
  EXPECT_EQ(tex.width(), 30);
  EXPECT_EQ(tex.height(), 20);
  EXPECT_EQ(tex.GetPixel32(0, 0), (Color32{255, 255, 255, 255}));
  EXPECT_NE(tex.nativeTexture(), 0u);

  const auto before = std::vector<std::uint8_t>(tex.GetRawTextureData().begin(), tex.GetRawTextureData().end());
  EXPECT_FALSE(tex.LoadImage(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(tex.LoadImage(ZeroWidthPng()));
  EXPECT_EQ(tex.width(), 30);
  EXPECT_EQ(std::vector<std::uint8_t>(tex.GetRawTextureData().begin(), tex.GetRawTextureData().end()), before);
  ASSERT_EQ(log.errors.size(), 2u);
  EXPECT_NE(log.errors[0].find("Texture2D::LoadImage: unknown image format"), std::string::npos) << log.errors[0];

  // Frames of one size: two buffers take turns, nothing is allocated per frame, and a broken
  // frame in between changes nothing.
  const auto frame = ImageCodec::EncodePng(px, 30, 20, 4);
  std::vector<const std::uint8_t*> addresses;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(tex.LoadImage(frame));
    EXPECT_FALSE(tex.LoadImage(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 100)));
    addresses.push_back(tex.GetRawTextureData().data());
  }
  EXPECT_EQ(addresses[1], addresses[3]);
  EXPECT_EQ(addresses[0], addresses[2]);
  EXPECT_EQ(tex.GetPixel32(0, 0), (Color32{255, 255, 255, 255}));
  log.Clear();

  // RGB24 texture: the JPEG of a frame decodes into its own format.
  Texture2D rgb(100, 100, TextureFormat::RGB24, false);
  ASSERT_TRUE(rgb.LoadImage(ImageCodec::EncodeJpeg(px, 30, 20, 4, 95)));
  EXPECT_EQ(rgb.GetRawTextureData().size(), 30u * 20u * 3u);
  EXPECT_GT(rgb.GetPixel32(0, 0).r, 200);
}

TEST_F(GlTest, ImagesDecodedOnAWorkerThreadAreAdoptedOnTheMainThread) {
  const auto png = ImageCodec::EncodePng(Gradient(12, 6), 12, 6, 4);
  DecodedImage good, bad;
  std::thread worker([&] {
    good = ImageCodec::Decode(png);
    bad = ImageCodec::Decode(std::vector<std::uint8_t>(png.begin(), png.begin() + 40));
  });
  worker.join();
  Texture2D tex(2, 2, TextureFormat::RGB24);
  const RenderStatus failed = tex.LoadDecodedImage(std::move(bad));
  EXPECT_FALSE(failed.ok());
  EXPECT_NE(failed.message().find("PNG"), std::string::npos) << failed.message();
  EXPECT_EQ(tex.width(), 2);
  ASSERT_TRUE(tex.LoadDecodedImage(std::move(good)).ok());
  EXPECT_EQ(tex.width(), 12);
  EXPECT_EQ(tex.GetPixel32(0, 0), (Color32{255, 255, 255, 255}));
  EXPECT_NE(tex.nativeTexture(), 0u);
}

TEST_F(GlTest, TextureEncodesToPngAndJpegThatDecodeBack) {
  Texture2D tex(16, 8, TextureFormat::ARGB32, false);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) tex.SetPixel32(x, y, {static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 32), 128, 200});
  Texture2D back(1, 1, TextureFormat::RGBA32, false);
  ASSERT_TRUE(back.LoadImage(tex.EncodeToPNG()));
  EXPECT_EQ(back.GetPixels32(), tex.GetPixels32());
  const auto jpg = tex.EncodeToJPG(100);
  ASSERT_EQ(DetectImageFileType(jpg), ImageFileType::Jpeg);
  ASSERT_TRUE(back.LoadImage(jpg));
  EXPECT_EQ(back.width(), 16);
  EXPECT_NEAR(back.GetPixel32(15, 7).r, 240, 10);
  EXPECT_EQ(back.GetPixel32(15, 7).a, 255) << "JPEG has no alpha";
}

}  // namespace
}  // namespace engine
