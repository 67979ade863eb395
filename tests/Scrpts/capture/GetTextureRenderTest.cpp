// GetTextureRender: standard cut-outs, the capture rate on the virtual clock, the scaled and
// mirrored output pixels, the logo blend, both hand-offs to the host and warm-frame reuse.
#include <GLES3/gl31.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "engine/render/GlHandles.h"
#include "engine/render/GlStats.h"
#include "tests/Scrpts/capture/CaptureTestEnv.h"

// Counts heap blocks of frame size or more, to show warm captures allocate none.
namespace {
// Atomic because the replaced operator new runs on whichever thread allocates. Relaxed order is
// enough: ReuseTest only compares the total before and after a run of steps and infers nothing
// else from it.
std::atomic<long> g_bigAllocations{0};
// The limit is 262144 bytes. A 540 x 960 RGBA frame takes 2073600 bytes and is counted; the 40 x
// 24 test logo takes 3840 and is not.
constexpr std::size_t kBigAllocation = 256 * 1024;
}  // namespace

// GCC pairs gtest's inlined `new` with these free() calls and warns, not seeing that the
// matching operator new above is replaced too and allocates with malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (size >= kBigAllocation) g_bigAllocations.fetch_add(1, std::memory_order_relaxed);
  // A request for 0 bytes becomes 1, since malloc(0) may return null while operator new must
  // return a distinct non-null pointer. The standard array form forwards here, so new[] is counted
  // as well.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Same counting as the throwing form, but failure is reported by returning null. It has to be
// replaced together with the others so that every block handed to free() below came from malloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (size >= kBigAllocation) g_bigAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
// The sized form ignores the size, because free() finds the block's extent itself.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace capturetest {
namespace {

using engine::Color32;

// One screen and what must follow from it: the standard rectangle, its left edge cutX and the
// output size. For 2400 x 1080 the rectangle is 1920 x 1080, so (2400 - 1920) / 2 = 240 columns
// are cut off on each side.
struct ResolutionCase {
  int screenW, screenH;
  int standardW, standardH;
  int cutX;
  int outW, outH;
};

// Screens from phones and tablets; 1080 x 1080 has aspect 1 and counts as portrait.
const ResolutionCase kResolutions[] = {
    {1080, 1920, 1080, 1920, 0, 540, 960},   {1080, 2400, 1080, 1920, 0, 540, 960},
    {2400, 1080, 1920, 1080, 240, 960, 540}, {1024, 768, 1024, 576, 0, 960, 540},
    {1080, 1080, 607, 1080, 236, 540, 960},
};

TEST(GetStandardResolution, IsTheLargestStandardRectangleThatFitsTheScreen) {
  for (const auto& c : kResolutions) {
    int w = 0, h = 0;
    GetTextureRender::GetStandardResolution(c.screenW, c.screenH, w, h);
    EXPECT_EQ(w, c.standardW) << c.screenW << "x" << c.screenH;
    EXPECT_EQ(h, c.standardH) << c.screenW << "x" << c.screenH;
    // The method returns only a size, so the left margin is derived here with integer division.
    // For 1080 x 1080 the width is 607 (1080 * 9 / 16 = 607.5, cut down) and the margin is 473 / 2
    // = 236.
    EXPECT_EQ((c.screenW - w) / 2, c.cutX) << c.screenW << "x" << c.screenH;
  }
}

// An opaque logo taller than the output: logo row j lands on output row (output height -
// logo height) + j, so the output shows the logo's top rows, mirrored, in every row.
TEST(BlendLogo, LogoTallerThanTheOutputCoversItWithItsTopRows) {
  engine::Texture2D logo(2, 5, engine::TextureFormat::RGBA32, false);
  // Red encodes the column and green the row, so a pixel that lands in the wrong place shows up as
  // a wrong colour.
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 5; ++y) logo.SetPixel32(x, y, {static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(20 * y), 0, 255});
  engine::Texture2D output(3, 3, engine::TextureFormat::RGBA32, false);
  GetTextureRender::BlendLogo(logo, output);
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    // Logo row j lands on output row 3 - 5 + j, so output row 0 shows logo row 2 (green 40) and
    // logo rows 0 and 1 fall below the output.
    const int logoRow = row + 2;
    // The mirror works within the logo's own width of 2: output column 0 shows logo column 1 (red
    // 10) and column 1 shows logo column 0.
    EXPECT_EQ(output.GetPixel32(0, row), (Color32{10, static_cast<std::uint8_t>(20 * logoRow), 0, 255}));
    EXPECT_EQ(output.GetPixel32(1, row), (Color32{0, static_cast<std::uint8_t>(20 * logoRow), 0, 255}));
    EXPECT_EQ(output.GetPixel32(2, row), (Color32{0, 0, 0, 0})) << "right of the logo, untouched";
  }
}

// Pattern for a screen and its cut-out: unique colours per 2 x 2 block inside the cut-out
// when it is exactly twice the output (so bilinear halving is exact), a plain colour
// otherwise, and red margins outside it.
std::function<Color32(int, int)> CutPattern(const ResolutionCase& c) {
  // True for the first three entries of kResolutions. 1024 x 576 and 607 x 1080 are not twice
  // their output, so scaling mixes neighbouring blocks there and only a plain colour can be
  // predicted.
  const bool exact = c.standardW == 2 * c.outW && c.standardH == 2 * c.outH;
  return [c, exact](int x, int y) {
    // The cut-out is centred horizontally but starts at row 0, the bottom. On a 1080 x 2400 screen
    // rows 0 to 1919 are inside and the 480 rows above them are margin.
    const bool inside = x >= c.cutX && x < c.cutX + c.standardW && y < c.standardH;
    if (!inside) return kMargin;
    // Blocks are numbered from the screen's left edge, not the cut-out's, which is why
    // ExpectedMirrored has to add cutX / 2.
    return exact ? BlockColour(x / 2, y / 2) : kInside;
  };
}

// What output pixel (i, j) shows: the block mirrored left to right, row 0 at the bottom.
Color32 ExpectedMirrored(const ResolutionCase& c, int i, int j) {
  // For 2400 x 1080, output column 0 shows block 120 + 960 - 1 - 0 = 1079 and column 959 shows
  // block 120. Rows are not flipped.
  return BlockColour(c.cutX / 2 + c.outW - 1 - i, j);
}

Color32 PixelOf(const std::vector<std::uint8_t>& rgba, int width, int x, int y) {
  // Expects tightly packed RGBA rows and does no bounds check, so callers have to make sure that
  // rgba holds the whole frame.
  const std::size_t k = (static_cast<std::size_t>(y) * width + x) * 4;
  return {rgba[k], rgba[k + 1], rgba[k + 2], rgba[k + 3]};
}

// The content of a GL texture, as the host would read it through the handle.
std::vector<std::uint8_t> ReadGlTexture(GLuint name, int w, int h) {
  // The caller's read framebuffer is remembered and put back at the end, so that reading a texture
  // in a test leaves the binding the renderer relies on unchanged.
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
  // void.
  EXPECT_EQ(glCheckFramebufferStatus(GL_READ_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  // Rows must arrive without padding, since the result is compared as a whole with the bytes the
  // host received.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  // The old binding comes back before the delete: deleting a framebuffer that is still bound would
  // reset the binding to 0.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  glDeleteFramebuffers(1, &fbo);
  return out;
}

// CaptureEnv already is a test fixture, as the TEST_F cases on it show, so only the parameter
// interface is added; TestWithParam would bring in a second Test base.
class ResolutionTest : public CaptureEnv, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(ResolutionTest, CutsScalesAndMirrorsTheRenderedScreen) {
  const ResolutionCase c = GetParam();
  UseScreen(c.screenW, c.screenH);
  AddCamera();
  AddPattern(CutPattern(c));
  GetTextureRender* out = AddCapture();
  Step(2);  // the first fresh capture is at the second step

  EXPECT_EQ(out->standardWidth, c.standardW);
  EXPECT_EQ(out->standardHeight, c.standardH);
  EXPECT_EQ(out->outputTextureWidth, c.outW);
  EXPECT_EQ(out->outputTextureHeight, c.outH);
  // For the first screen the line ends in "1080,1920|1080,1920|540,960": screen, cut-out and
  // output, in that order.
  const std::string resetLine = "ResetOutputTexture--》" + std::to_string(c.screenW) + "," + std::to_string(c.screenH) +
                                "|" + std::to_string(c.standardW) + "," + std::to_string(c.standardH) + "|" +
                                std::to_string(c.outW) + "," + std::to_string(c.outH);
  EXPECT_THAT(hostLines, ::testing::Contains(resetLine));

  ASSERT_EQ(handOffs.size(), 1u);
  EXPECT_TRUE(handOffs[0].bytes);
  EXPECT_EQ(handOffs[0].width, c.outW);
  EXPECT_EQ(handOffs[0].height, c.outH);
  // 540 x 960 and 960 x 540 both give 518400 pixels of 4 bytes. This is a fatal check because
  // PixelOf indexes the vector without looking at its size.
  ASSERT_EQ(lastBytes.size(), 2073600u) << "the output size does not depend on the screen";

  const bool exact = c.standardW == 2 * c.outW && c.standardH == 2 * c.outH;
  long wrong = 0;
  for (int j = 0; j < c.outH; ++j) {
    for (int i = 0; i < c.outW; ++i) {
      // Where the halving is not exact, the test can only show that the whole output comes from
      // inside the cut-out, with no margin colour mixed in at the edges.
      const Color32 want = exact ? ExpectedMirrored(c, i, j) : kInside;
      // The increment sits behind the comparison, so each wrong pixel is counted but only the
      // first three are printed; a broken frame would otherwise report half a million failures.
      if (PixelOf(lastBytes, c.outW, i, j) != want && ++wrong <= 3)
        ADD_FAILURE() << "pixel " << i << "," << j << " of " << c.screenW << "x" << c.screenH;
    }
  }
  EXPECT_EQ(wrong, 0) << "pixels differing from the mirrored cut-out";
}

INSTANTIATE_TEST_SUITE_P(Screens, ResolutionTest, ::testing::ValuesIn(kResolutions),
                         [](const auto& p) {
                           return std::to_string(p.param.screenW) + "x" + std::to_string(p.param.screenH);
                         });

// --- rate control on the virtual clock -----------------------------------------------------

enum class Kind { Fresh, Resend };
struct Event {
  int step;
  Kind kind;
  // EXPECT_EQ on two vectors of events needs this comparison.
  bool operator==(const Event&) const = default;
};
// googletest finds this by argument-dependent lookup and prints lists such as "fresh@2, fresh@4"
// in place of raw bytes.
void PrintTo(const Event& e, std::ostream* os) { *os << (e.kind == Kind::Fresh ? "fresh@" : "resend@") << e.step; }

class RateTest : public CaptureEnv {
 protected:
  // Small screen, clear colour changing every frame: a hand-off showing its own frame's colour
  // is a fresh capture, one showing an older frame's colour is a re-send.
  void SetUpRate() {
    UseScreen(216, 384);
    AddCamera();
    AddCapture();
    driver_->colourByFrame = true;
  }
  // Step numbers count from the frame the component started in (step 1 at its end).
  std::vector<Event> Events() const {
    std::vector<Event> out;
    for (const auto& h : handOffs) {
      // Hand-offs carry a frame number counted from 0, so one made in frame 1 belongs to step 2.
      const int step = static_cast<int>(h.frame) + 1;
      // Works only while a re-sent image's red differs from that of the frame re-sending it; if
      // the two matched, a re-send would be taken for a fresh capture.
      const bool fresh = h.firstPixel.r == FrameDriver::FrameRed(h.frame);
      out.push_back({step, fresh ? Kind::Fresh : Kind::Resend});
    }
    return out;
  }
};

TEST_F(RateTest, IdleAvatarCapturesEverySecondStepUntilTheWindowClosesThenResendsEverySixth) {
  SetUpRate();
  Step(200);
  std::vector<Event> want;
  for (int s = 1; s <= 200; ++s) {
    // The step that reaches CAPTURE_WINDOW already counts as idle, hence the strict comparison
    // here and >= on the next line.
    if (s < GetTextureRender::CAPTURE_WINDOW && s % 2 == 0) want.push_back({s, Kind::Fresh});
    if (s >= GetTextureRender::CAPTURE_WINDOW && s % 6 == 0) want.push_back({s, Kind::Resend});
  }
  EXPECT_EQ(Events(), want);
  // The counter rests at zero through the idle steps and does not run on into negative values.
  EXPECT_EQ(capture_->stopSendScreenImgCount, 0);
  EXPECT_EQ(CountLocal("CaptureScreenshot start---------------->"), 1);
}

TEST_F(RateTest, KeepCapturingCounterOutlastingTheWindowKeepsFramesFresh) {
  SetUpRate();
  Step(100);
  capture_->stopSendScreenImgCount = 60;  // activity, as face data sets it
  // Only the hand-offs are dropped. Frame numbers run on, so the steps below are still counted
  // from the component's start.
  handOffs.clear();
  Step(100);  // steps 101..200; the counter runs out at step 160
  std::vector<Event> want;
  for (int s = 101; s <= 200; ++s) {
    // Set to 60 after step 100, the counter loses one per step and reaches 0 at step 160, which is
    // therefore idle already. 160 is no multiple of 6, so the first re-send comes at step 162.
    if (s < 160 && s % 2 == 0) want.push_back({s, Kind::Fresh});
    if (s >= 160 && s % 6 == 0) want.push_back({s, Kind::Resend});
  }
  EXPECT_EQ(Events(), want);
}

TEST_F(RateTest, VideoModeCapturesEverySecondStepWhateverTheCounters) {
  LumoAppBridgeApi::idiotType = 1;
  SetUpRate();
  // In avatar mode both counters at zero would mean idle, with a re-send every sixth step. Video
  // mode has to ignore them.
  capture_->stopSendScreenImgCount = 0;
  capture_->protectedSendScreenImgCount = 0;
  Step(40);
  std::vector<Event> want;
  for (int s = 2; s <= 40; s += 2) want.push_back({s, Kind::Fresh});
  EXPECT_EQ(Events(), want);
}

TEST_F(RateTest, OrientationLockSkipsStepsUntilTheScreenSizeChanges) {
  LumoAppBridgeApi::screenCaptureType = 1;  // texture hand-offs are not held back on a flip
  SetUpRate();
  Step(10);
  capture_->isScreenOrientationChangedLock = true;
  const std::size_t before = handOffs.size();
  Step(12);
  EXPECT_EQ(handOffs.size(), before) << "no frames while locked";
  // Ten steps ran before the lock. The twelve locked ones leave both counters exactly where they
  // were, so a lock does not use up the capture window.
  EXPECT_EQ(capture_->sendInterval, 10);
  EXPECT_EQ(capture_->protectedSendScreenImgCount, GetTextureRender::CAPTURE_WINDOW - 10);

  engine::Screen::SetResolution(384, 216);
  Step(1);
  EXPECT_FALSE(capture_->isScreenOrientationChangedLock);
  EXPECT_THAT(hostLines, ::testing::Contains(std::string("ResetOutputTexture--》384,216|384,216|960,540")));
  // The step that notices the new size resets the textures, clears the lock and counts again. 11
  // is odd, so nothing is sent yet; the step after it makes 12 and hands over the first landscape
  // frame.
  EXPECT_EQ(capture_->sendInterval, 11);
  Step(1);
  ASSERT_EQ(handOffs.size(), before + 1);
  EXPECT_FALSE(handOffs.back().bytes);
  EXPECT_EQ(handOffs.back().width, 960);
  EXPECT_EQ(handOffs.back().height, 540);
}

TEST_F(RateTest, HidingEndsTheRoutineAtTheNextEndOfFrame) {
  SetUpRate();
  Step(5);
  EXPECT_TRUE(capture_->isCaptureScreenshot);
  LumoAppBridgeApi::lumoIsVisible = false;
  // Visibility is looked at when the routine wakes at the end of a frame, so one more step is
  // needed before it ends.
  Step(1);
  EXPECT_FALSE(capture_->isCaptureScreenshot);
  EXPECT_EQ(CountLocal("CaptureScreenshot end---------------->"), 1);
  LumoAppBridgeApi::lumoIsVisible = true;
  const std::size_t before = handOffs.size();
  Step(30);
  EXPECT_EQ(handOffs.size(), before) << "nothing in this component restarts the routine";
  EXPECT_EQ(CountLocal("CaptureScreenshot start---------------->"), 1);
}

TEST_F(RateTest, TypeChangedFromTextureToBytesSendsTheNextFrameAsBytes) {
  LumoAppBridgeApi::screenCaptureType = 1;
  SetUpRate();
  Step(2);
  ASSERT_EQ(handOffs.size(), 1u);
  EXPECT_FALSE(handOffs[0].bytes);
  // The type is read again for each capture, not fixed at start-up: step 2 went out as a texture
  // and step 4 goes out as bytes.
  LumoAppBridgeApi::screenCaptureType = 0;
  Step(2);
  ASSERT_EQ(handOffs.size(), 2u);
  EXPECT_TRUE(handOffs[1].bytes);
  EXPECT_EQ(handOffs[1].byteCount, 2073600u);
}

// --- pixels, logo and the two hand-offs ----------------------------------------------------

const ResolutionCase kPortrait = kResolutions[0];

// A 40 x 24 logo with every alpha from transparent to opaque.
std::shared_ptr<engine::Texture2D> MakeLogo() {
  auto logo = std::make_shared<engine::Texture2D>(40, 24, engine::TextureFormat::RGBA32, false);
  // x * 24 + y numbers the 960 pixels from 0 to 959, and * 255 / 959 spreads that over the alphas:
  // (0, 0) gets 0 and (39, 23) gets 255. Red stays within 3 to 237 and green within 20 to 250, so
  // neither wraps.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x)
      logo->SetPixel32(x, y, {static_cast<std::uint8_t>(6 * x + 3), static_cast<std::uint8_t>(250 - 10 * y),
                              static_cast<std::uint8_t>(x * y % 256), static_cast<std::uint8_t>((x * 24 + y) * 255 / 959)});
  logo->Apply(false);
  return logo;
}

// Ordinary source-over blending, rounded to the nearest byte. Logo 200 with alpha 128 over 100
// gives 100 + 100 * 128 / 255 = 150.2, so 150.
std::uint8_t Blend(std::uint8_t logo, std::uint8_t alpha, std::uint8_t under) {
  const float c = logo / 255.0f, a = alpha / 255.0f, d = under / 255.0f;
  const float v = std::clamp(c * a + d * (1.0f - a), 0.0f, 1.0f);
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// The output expected in video mode: the mirrored cut-out with the logo over the top rows,
// mirrored too.
Color32 ExpectedWithLogo(const engine::Texture2D& logo, int i, int j) {
  const Color32 d = ExpectedMirrored(kPortrait, i, j);
  // 960 - 24 = 936: the logo covers rows 936 to 959, which are the top ones because row 0 is at
  // the bottom.
  const int top = kPortrait.outH - logo.height();
  if (i >= logo.width() || j < top) return d;
  // The mirror stays within the logo's 40 columns, so output pixel (0, 936) shows logo pixel (39,
  // 0).
  const Color32 c = logo.GetPixel32(logo.width() - 1 - i, j - top);
  // Alpha goes through the same blend, weighted by itself: a logo alpha of 128 over an opaque 255
  // leaves 191, not 255.
  return {Blend(c.r, c.a, d.r), Blend(c.g, c.a, d.g), Blend(c.b, c.a, d.b), Blend(c.a, c.a, d.a)};
}

class OutputTest : public CaptureEnv {
 protected:
  void SetUpPortraitVideo() {
    LumoAppBridgeApi::idiotType = 1;
    UseScreen(kPortrait.screenW, kPortrait.screenH);
    AddCamera();
    AddPattern(CutPattern(kPortrait));
    AddCapture()->texLogo = MakeLogo();
  }
  // Compares a whole 540 x 960 frame with a function giving the expected pixel, and prints the
  // first three differences only. rgba must hold 2073600 bytes.
  long CountWrong(const std::vector<std::uint8_t>& rgba, const std::function<Color32(int, int)>& want) {
    long wrong = 0;
    for (int j = 0; j < kPortrait.outH; ++j)
      for (int i = 0; i < kPortrait.outW; ++i)
        if (PixelOf(rgba, kPortrait.outW, i, j) != want(i, j) && ++wrong <= 3)
          ADD_FAILURE() << "pixel " << i << "," << j;
    return wrong;
  }
};

TEST_F(OutputTest, VideoFramesCarryTheMirroredLogoInTheTopRowsInBothHandOffs) {
  SetUpPortraitVideo();
  const auto& logo = *capture_->texLogo;
  Step(2);
  ASSERT_EQ(handOffs.size(), 1u);
  ASSERT_TRUE(handOffs[0].bytes);
  ASSERT_EQ(lastBytes.size(), 2073600u);
  EXPECT_EQ(CountWrong(lastBytes, [&](int i, int j) { return ExpectedWithLogo(logo, i, j); }), 0);
  const std::vector<std::uint8_t> bytes = lastBytes;

  LumoAppBridgeApi::screenCaptureType = 1;
  Step(2);
  ASSERT_EQ(handOffs.size(), 2u);
  ASSERT_FALSE(handOffs[1].bytes);
  EXPECT_EQ(handOffs[1].width, 540);
  EXPECT_EQ(handOffs[1].height, 960);
  // The host gets the output texture's own GL name, not that of a copy. Reading it back below
  // shows that the logo was blended into the texture itself and not only into the bytes.
  EXPECT_EQ(static_cast<GLuint>(handOffs[1].textureId), capture_->outputTexture->nativeTexture());
  const auto onGpu = ReadGlTexture(static_cast<GLuint>(handOffs[1].textureId), 540, 960);
  EXPECT_TRUE(onGpu == bytes) << "the texture handed over holds the same frame as the bytes, logo included";
}

// The logo is set but idiotType is not switched to video, so the frame has to come out as the
// plain mirrored cut-out.
TEST_F(OutputTest, AvatarFramesHaveNoLogo) {
  UseScreen(kPortrait.screenW, kPortrait.screenH);
  AddCamera();
  AddPattern(CutPattern(kPortrait));
  AddCapture()->texLogo = MakeLogo();
  Step(2);
  ASSERT_EQ(handOffs.size(), 1u);
  EXPECT_EQ(CountWrong(lastBytes, [](int i, int j) { return ExpectedMirrored(kPortrait, i, j); }), 0);
}

TEST_F(OutputTest, WithoutTheMirrorMaterialFramesAreScaledUnmirroredAndThatIsLoggedOnce) {
  UseScreen(kPortrait.screenW, kPortrait.screenH);
  AddCamera();
  AddPattern(CutPattern(kPortrait));
  const auto empty = root_ / "no-resources";
  std::filesystem::create_directories(empty);
  // Has to happen before AddCapture, so that the component looks for its mirror material in an
  // empty folder.
  engine::Application::SetContentPath(empty.string());
  AddCapture();
  Step(4);
  EXPECT_EQ(capture_->mirror, nullptr);
  // Counts only lines that begin with the component's name, so a line from elsewhere that mentions
  // the same resource does not disturb the result. Four steps make two captures, yet one line is
  // expected.
  EXPECT_EQ(std::count_if(localLines.begin(), localLines.end(),
                          [](const std::string& l) { return l.find("Mirror/Mirror") != std::string::npos &&
                                                            l.rfind("GetTextureRender", 0) == 0; }),
            1);
  ASSERT_EQ(handOffs.size(), 2u);
  EXPECT_EQ(CountWrong(lastBytes, [](int i, int j) { return BlockColour(i, j); }), 0);
}

TEST_F(OutputTest, FailedReadBackSkipsTheFrameRestoresTheTargetAndCarriesOn) {
  UseScreen(kPortrait.screenW, kPortrait.screenH);
  AddCamera();
  AddCapture();
  Step(2);
  ASSERT_EQ(handOffs.size(), 1u);
  // 1082 columns cannot be read from a target 1080 wide, which makes the capture at step 4 fail.
  capture_->standardWidth = kPortrait.screenW + 2;  // a cut-out wider than the screen
  Step(2);
  EXPECT_EQ(handOffs.size(), 1u) << "no frame after a failed read-back";
  EXPECT_TRUE(HasHostLinePrefix("CaptureScreenshot Exception-->"));
  // The failure comes in the middle of a capture, when another target may be active. Without the
  // restore, later drawing would go to the wrong one.
  EXPECT_EQ(engine::RenderTexture::active(), capture_->screenRenderTexture.get());
  capture_->standardWidth = kPortrait.standardW;
  Step(2);
  EXPECT_EQ(handOffs.size(), 2u) << "the routine goes on";
}

TEST_F(OutputTest, IdleResendsHandTheSameBytesAgain) {
  UseScreen(kPortrait.screenW, kPortrait.screenH);
  AddCamera();
  AddPattern(CutPattern(kPortrait));
  AddCapture();
  // The window counter reaches 0 at step 3, so step 2 still captures and everything after it is
  // idle.
  capture_->protectedSendScreenImgCount = 3;
  capture_->stopSendScreenImgCount = 0;
  Step(2);
  ASSERT_EQ(handOffs.size(), 1u);
  const std::vector<std::uint8_t> fresh = lastBytes;
  Step(4);  // steps 3..6: idle, the re-send at step 6
  ASSERT_EQ(handOffs.size(), 2u);
  EXPECT_TRUE(lastBytes == fresh);
}

// --- warm frames reuse everything ----------------------------------------------------------

struct ReuseCase {
  const char* name;
  int idiotType;
  int captureType;
};
void PrintTo(const ReuseCase& c, std::ostream* os) { *os << c.name; }

class ReuseTest : public CaptureEnv, public ::testing::WithParamInterface<ReuseCase> {};

TEST_P(ReuseTest, WarmCapturesMakeNoGlObjectAndNoFrameSizedHeapBlock) {
  LumoAppBridgeApi::idiotType = GetParam().idiotType;
  LumoAppBridgeApi::screenCaptureType = GetParam().captureType;
  UseScreen(kPortrait.screenW, kPortrait.screenH);
  AddCamera();
  AddPattern(CutPattern(kPortrait));
  AddCapture()->texLogo = MakeLogo();
  Step(10);  // warm: five captures
  const engine::GlCounts created = engine::GlStats::Created();
  const long big = g_bigAllocations.load();
  const std::size_t before = handOffs.size();
  // Steps 11 to 70 at one capture every second step make the 30 hand-offs expected below. In the
  // avatar modes this needs step 70 to lie inside the capture window, since idle re-sends are
  // three times rarer.
  Step(60);
  EXPECT_EQ(handOffs.size(), before + 30);
  EXPECT_EQ(engine::GlStats::Created(), created) << engine::GlStats::Describe(engine::GlStats::Created());
  EXPECT_EQ(g_bigAllocations.load(), big) << "heap blocks of 256 KiB or more during warm captures";
}

INSTANTIATE_TEST_SUITE_P(Modes, ReuseTest,
                         ::testing::Values(ReuseCase{"AvatarBytes", 0, 0}, ReuseCase{"AvatarTexture", 0, 1},
                                           ReuseCase{"VideoBytes", 1, 0}, ReuseCase{"VideoTexture", 1, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CaptureEnv, ScreenSizeChangeResizesTargetsInPlace) {
  UseScreen(1080, 1920);
  AddCamera();
  GetTextureRender* out = AddCapture();
  Step(2);
  auto* screenTarget = out->screenRenderTexture.get();
  auto* scaleTarget = out->scaleRenderTexture.get();
  engine::Screen::SetResolution(1920, 1080);
  Step(2);
  // The pointers are compared, not just the sizes: the targets must be the same objects with new
  // dimensions, so that a pointer kept elsewhere stays valid after a rotation.
  EXPECT_EQ(out->screenRenderTexture.get(), screenTarget);
  EXPECT_EQ(out->scaleRenderTexture.get(), scaleTarget);
  EXPECT_EQ(out->screenRenderTexture->width(), 1920);
  EXPECT_EQ(out->scaleRenderTexture->width(), 960);
  EXPECT_EQ(out->scaleRenderTexture->height(), 540);
  // The random-write setting has to survive the resize along with the object.
  EXPECT_TRUE(out->scaleRenderTexture->enableRandomWrite());
  EXPECT_EQ(out->outputTexture->width(), 960);
}

TEST_F(CaptureEnv, DestroyReturnsTargetsToThePoolAndLogs) {
  UseScreen(216, 384);
  AddCamera();
  GetTextureRender* out = AddCapture();
  Step(2);
  const int free = engine::RenderTexture::freeTemporaryCount();
  engine::Node::Destroy(out->node());
  Step(1);
  // The two are the screen target and the scale target. The count is taken relative to the value
  // before the destroy, because the pool may already hold free targets.
  EXPECT_EQ(engine::RenderTexture::freeTemporaryCount(), free + 2);
  EXPECT_EQ(CountLocal("showLumoLogMsg--》GetTextureRender--->DestroyTextures()"), 1);
  // A target that is back in the pool must not stay active, or later drawing would land in a
  // texture that someone else may have taken.
  EXPECT_EQ(engine::RenderTexture::active(), nullptr);
}

TEST_F(CaptureEnv, ResetOutputTextureWithoutScreenTargetLogsAndChangesNothing) {
  UseScreen(216, 384);
  auto node = engine::Node::Create("TextureRenderObj");
  auto* out = node->AddComponent<GetTextureRender>();
  // Called before any step has run, so the screen target does not exist yet. The method has to log
  // and return before it touches the other textures or the sizes.
  out->ResetOutputTexture();
  EXPECT_EQ(CountLocal("ResetOutputTexture调用异常----》screenRenderTexture=null"), 1);
  EXPECT_EQ(out->scaleRenderTexture, nullptr);
  EXPECT_EQ(out->outputTextureWidth, 0);
}

TEST_F(CaptureEnv, SaveImageNamesFilesOnThe24HourClock) {
  UseScreen(216, 384);
  // The time zone is chosen so that the local hour is in the afternoon, where the two clocks
  // differ: 13 would be written as 01 on a 12-hour clock.
  const int hour = UseAfternoonTimeZone();
  engine::Texture2D tex(4, 2, engine::TextureFormat::RGBA32, false);
  tex.SetPixel32(1, 1, {10, 20, 30, 255});
  const std::string path = GetTextureRender::SaveImage(tex, "snap");
  const std::string name = std::filesystem::path(path).filename().string();
  // Only the length is compared, as the time itself changes from run to run: 19 characters of time
  // stamp plus the 9 of "_snap.jpg".
  ASSERT_EQ(name.size(), std::string("2026-01-01-00-00-00_snap.jpg").size()) << name;
  EXPECT_EQ(std::filesystem::path(path).parent_path(), root_ / "imgs");
  EXPECT_TRUE(StampHourIs(name, hour)) << name << ": an afternoon hour must not read as its morning twin";
  EXPECT_THAT(localLines, ::testing::Contains("截屏了一张照片: " + path));
  const auto png = ReadFileBytes(path);
  engine::Texture2D back(1, 1, engine::TextureFormat::RGBA32, false);
  ASSERT_TRUE(back.LoadImage(png)) << "PNG content despite the .jpg name";
  // An exact match is possible because PNG is lossless; JPEG data could shift the values.
  EXPECT_EQ(back.GetPixel32(1, 1), (Color32{10, 20, 30, 255}));
}

TEST_F(CaptureEnv, SaveImageThatCannotWriteSaysSoInsteadOfReportingAPicture) {
  UseScreen(216, 384);
  const auto blocker = root_ / "not-a-folder";
  // A plain file stands where the data folder should be, so no folder can be created below it. The
  // temporary stream closes, and so writes the file, at the end of this statement.
  std::ofstream(blocker) << "x";
  engine::Application::SetDataPath(blocker.string());
  engine::Texture2D tex(4, 2, engine::TextureFormat::RGBA32, false);
  EXPECT_EQ(GetTextureRender::SaveImage(tex, "snap"), "");
  EXPECT_EQ(std::count_if(localLines.begin(), localLines.end(),
                          [](const std::string& l) { return l.rfind("截屏了一张照片", 0) == 0; }),
            0);
}

}  // namespace
}  // namespace capturetest
