#pragma once
// Test clips made on the spot with FFmpeg's encoders, so video tests need no files on disk.
//
// Index clips: every frame shows a 4 x 4 grid of cells. The top-left cell is a red marker (it
// tells the picture's orientation); the other 15 cells carry bits 0..14 of the frame's index,
// white for 1 and black for 0. Solid cells survive H.264 / MPEG-4 compression, so a decoded
// frame gives back its index with ReadIndex. The textured variant adds a moving noise texture
// inside the cells (brightness kept on the right side of the threshold) so encoders and decoders
// have real work to do, as in a benchmark.
//
// Green-screen clips: a pure key green background (kKeyGreen) with a solid subject rectangle
// (kSubject) over the middle half of the picture, for chroma-key tests.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {
struct VideoFrame;
}

namespace engine::clips {

enum class Codec { H264, Mpeg4 };
enum class Content { IndexBlocks, TexturedIndexBlocks, GreenScreen };

struct ClipRecipe {
  int width = 64;   // even
  int height = 64;  // even
  int frames = 30;
  int fps = 30;
  Codec codec = Codec::H264;
  Content content = Content::IndexBlocks;
  int keyframeInterval = 0;  // 0 = one per second
  bool bFrames = true;
  std::string x264Preset = "veryfast";
};

using Rgb = std::array<std::uint8_t, 3>;
inline constexpr Rgb kKeyGreen{0, 255, 0};
inline constexpr Rgb kSubject{230, 120, 60};
inline constexpr int kMaxIndex = (1 << 15) - 1;

// Encodes a clip to `path` (the container follows the extension: .mp4, .mkv, .avi, ...).
// Returns an empty string on success, otherwise the reason.
std::string MakeClip(const std::string& path, const ClipRecipe& recipe);

// The picture of frame `index` as 8-bit RGBA, top row first.
std::vector<std::uint8_t> IndexFrame(int width, int height, int index, bool textured);
// Green-screen picture, 8-bit RGBA (symmetric top to bottom, so row order does not matter).
std::vector<std::uint8_t> GreenScreenFrame(int width, int height);
// True where GreenScreenFrame draws the subject.
bool InSubject(int x, int y, int width, int height);

// The index shown by an index picture; -1 when the red marker is not where it belongs (wrong
// row order, not an index picture). `bottomFirst` says how the rows are stored.
// `stride` is the number of bytes from one row to the next (0 = width * 4).
int ReadIndex(const std::uint8_t* rgba, int width, int height, bool bottomFirst, int stride = 0);
int ReadIndex(const VideoFrame& frame);

// Writes `bytes` to `path` (for empty and damaged files); false on failure.
bool WriteFile(const std::string& path, const std::string& bytes);
// A fresh, empty folder for one test, under the build tree (removed first if present).
std::string TempFolder(const std::string& name);

}  // namespace engine::clips
