// The capture test scenes: ScreenShootTest saves the camera's picture plain and mirrored,
// ComputeShaderTest saves the capture and the compute shader's logo blend. Each starts from a
// button clicked by the host message "Click".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Scrpts/ComputeShaderTest.h"
#include "Scrpts/ScreenShootTest.h"
#include "engine/core/Button.h"
#include "engine/core/SceneFields.h"
#include "tests/Scrpts/capture/CaptureTestEnv.h"

namespace capturetest {
namespace {

using engine::Color32;

// The error_code overload turns a missing folder into an empty list, which the checks made before
// any click rely on. Iteration order is unspecified, so the paths are sorted for comparison.
std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The 1 x 1 size is only a start: loading takes on the size of the picture. A failed load marks
// the test as failed but still returns the texture.
std::shared_ptr<engine::Texture2D> Decode(const std::filesystem::path& path) {
  auto tex = std::make_shared<engine::Texture2D>(1, 1, engine::TextureFormat::RGBA32, false);
  EXPECT_TRUE(tex->LoadImage(ReadFileBytes(path))) << path;
  return tex;
}

// The byte channels are promoted to int before subtracting, so differences cannot wrap. Alpha is
// left out of the comparison.
bool Near(Color32 a, Color32 b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Adds to the capture environment what both scenes need: a button, a component filled from JSON
// scene fields, and a click sent the way the host sends it. Tests call AddButton before AddScene,
// so the node named in "btn" already exists when the fields are read.
class CaptureSceneTest : public CaptureEnv {
 protected:
  // A button on the node "Button", as the test scenes have.
  void AddButton() { engine::Node::Create("Button")->AddComponent<engine::Button>(); }
  template <typename T>
  T* AddScene(const std::string& fieldsJson) {
    auto* c = engine::Node::Create("Capture")->AddComponent<T>();
    c->ReadFields(engine::SceneFields(fieldsJson, &engine::SceneManager::activeScene()));
    return c;
  }
  // Only posts the message; the tests run Step afterwards before they look for files.
  void Click() { engine::Runtime::Get().PostMessage("Button", "Click", ""); }
  std::filesystem::path ShotFolder() const { return root_ / "ScreenShoot"; }
  // Counts over the whole test, since the captured log lines are not cleared between clicks.
  int SavedLines() const {
    return static_cast<int>(std::count_if(localLines.begin(), localLines.end(), [](const std::string& l) {
      return l.rfind("截屏了一张照片: ", 0) == 0;
    }));
  }
};

// On the 96 x 48 screen the largest values are 95 * 2 = 190 and 47 * 5 = 235, so nothing wraps in
// a byte and every pixel has its own colour. Any shift or flip therefore shows up.
Color32 Asymmetric(int x, int y) {
  return {static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 5), 100, 255};
}

TEST_F(CaptureSceneTest, ScreenShootSavesThePictureAndItsMirrorUnderTheTwentyFourHourStamp) {
  UseScreen(96, 48);
  // At 15:xx local time a twelve-hour stamp would read 03, so the hour check below can tell the
  // two formats apart.
  const int hour = UseAfternoonTimeZone();
  AddCamera();
  AddPattern(Asymmetric);
  AddButton();
  auto* shot = AddScene<ScreenShootTest>(R"({"btn": "Button", "mirror": "Mirror/Mirror"})");
  Step(1);
  ASSERT_NE(shot->texture2D, nullptr);
  EXPECT_EQ(shot->texture2D->format(), engine::TextureFormat::RGB24);
  EXPECT_TRUE(FilesIn(ShotFolder()).empty()) << "nothing before the button is clicked";

  Click();
  Step(1);
  const auto files = FilesIn(ShotFolder());
  ASSERT_EQ(files.size(), 2u);
  ASSERT_FALSE(shot->lastPlainPath.empty());
  const std::string plainName = std::filesystem::path(shot->lastPlainPath).filename().string();
  const std::string mirrorName = std::filesystem::path(shot->lastMirrorPath).filename().string();
  EXPECT_EQ(plainName.size(), std::string("2026-01-01-00-00-00.jpg").size()) << plainName;
  // The stamp yyyy-MM-dd-HH-mm-ss is 19 characters long, so the suffix starts at index 19.
  EXPECT_EQ(mirrorName.substr(19), "_mirror.jpg");
  EXPECT_TRUE(StampHourIs(plainName, hour)) << plainName << ": an afternoon hour must not read as its morning twin";
  EXPECT_THAT(localLines, ::testing::Contains("截屏了一张照片: " + shot->lastPlainPath));
  EXPECT_THAT(localLines, ::testing::Contains("截屏了一张照片: " + shot->lastMirrorPath));

  auto plain = Decode(shot->lastPlainPath);   // PNG content despite the .jpg name
  auto mirrored = Decode(shot->lastMirrorPath);
  ASSERT_EQ(plain->width(), 96);
  ASSERT_EQ(plain->height(), 48);
  long wrong = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 96; ++x) {
      if (plain->GetPixel32(x, y) != Asymmetric(x, y)) ++wrong;
      // Column x of the mirrored picture shows column 95 - x of the pattern: at x = 0 the red
      // value is 190, not 0. Exact equality works because PNG is lossless.
      if (mirrored->GetPixel32(x, y) != Asymmetric(95 - x, y)) ++wrong;
    }
  EXPECT_EQ(wrong, 0);

  EXPECT_EQ(shot->mirror->GetFloat("_MirrorU"), 0.0f) << "set back after the mirrored copy";
  EXPECT_EQ(engine::Resources::Load<engine::Material>("Mirror/Mirror").get() == shot->mirror.get(), false)
      << "the scene's mirror is an instance, so the shared resource keeps its own setting";
  EXPECT_EQ(engine::RenderTexture::freeTemporaryCount(), 1) << "the temporary target went back to the pool";
}

// Screen 320 x 400 of one colour; a 64 x 40 logo, opaque red on the left half, half
// transparent blue on the right, laid at (100, 300).
constexpr Color32 kScreen{40, 80, 120, 255};
std::shared_ptr<engine::Texture2D> HalfOpaqueLogo() {
  auto logo = std::make_shared<engine::Texture2D>(64, 40, engine::TextureFormat::RGBA32, false);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x)
      logo->SetPixel32(x, y, x < 32 ? Color32{255, 0, 0, 255} : Color32{0, 0, 255, 128});
  logo->Apply(false);
  return logo;
}

TEST_F(CaptureSceneTest, ComputeShaderBlendsTheLogoRectangleIntoTheSecondPicture) {
  UseScreen(320, 400);
  // Asked after UseScreen, which creates the GL context. A context without compute skips the test
  // instead of failing it.
  if (!engine::GlContext::supportsCompute()) GTEST_SKIP() << "no GLES 3.1 compute";
  // The same colour as kScreen, as fractions. Nothing else is drawn, so the capture is uniform
  // outside the logo.
  AddCamera()->SetBackgroundColor({40 / 255.0f, 80 / 255.0f, 120 / 255.0f, 1});
  AddButton();
  auto* cs = AddScene<ComputeShaderTest>(R"({"btn": "Button", "computeShader": "Test/CSMain"})");
  ASSERT_NE(cs->computeShader, nullptr) << "our kernel compiles";
  cs->texLogo = HalfOpaqueLogo();
  Step(1);
  EXPECT_EQ(cs->texture2D->format(), engine::TextureFormat::ARGB32);
  Click();
  Step(1);

  // Unlike the stamped names of the other scene, these are fixed: tt_1 holds the capture and tt_2
  // the blend.
  ASSERT_EQ(FilesIn(ShotFolder()), (std::vector<std::filesystem::path>{ShotFolder() / "tt_1.jpg", ShotFolder() / "tt_2.jpg"}));
  EXPECT_EQ(SavedLines(), 2);
  auto capture = Decode(ShotFolder() / "tt_1.jpg");
  auto blended = Decode(ShotFolder() / "tt_2.jpg");
  ASSERT_EQ(blended->width(), 320);
  ASSERT_EQ(blended->height(), 400);
  const int kJpeg = 6;  // quality 100, still lossy
  EXPECT_TRUE(Near(capture->GetPixel32(116, 320), kScreen, kJpeg)) << "the first picture has no logo";
  // The logo covers x 100 to 163 and y 300 to 339. Screen x 116 is logo column 16, in the red
  // half; x 148 below is column 48, in the blue half.
  EXPECT_TRUE(Near(blended->GetPixel32(116, 320), {255, 0, 0, 255}, kJpeg)) << "opaque logo";
  const float a = 128 / 255.0f;
  // Source-over blending with a = 128 / 255, about 0.502: red 40 * 0.498 gives 20, green 80 *
  // 0.498 gives 40, and blue 128 + 59.8 gives 188.
  const Color32 over{static_cast<std::uint8_t>(std::lround(40 * (1 - a))), static_cast<std::uint8_t>(std::lround(80 * (1 - a))),
                     static_cast<std::uint8_t>(std::lround(255 * a + 120 * (1 - a))), 255};
  EXPECT_TRUE(Near(blended->GetPixel32(148, 320), over, kJpeg)) << "half transparent logo over the screen";
  // One point far away, then one on each side of the rectangle: left, below, above and right. A
  // misplaced or flipped logo would reach at least some of these or miss the points inside.
  for (auto [x, y] : {std::pair{50, 50}, {90, 320}, {116, 290}, {116, 350}, {180, 320}})
    EXPECT_TRUE(Near(blended->GetPixel32(x, y), kScreen, kJpeg)) << "outside the logo rectangle at " << x << "," << y;
}

// The fields carry no "computeShader", so it stays null and no blend runs. The test therefore
// needs no compute support and has no skip.
TEST_F(CaptureSceneTest, WithoutComputeShaderBothPicturesAreStillSaved) {
  UseScreen(320, 400);
  AddCamera()->SetBackgroundColor({40 / 255.0f, 80 / 255.0f, 120 / 255.0f, 1});
  AddButton();
  auto* cs = AddScene<ComputeShaderTest>(R"({"btn": "Button"})");
  EXPECT_EQ(cs->computeShader, nullptr);
  cs->texLogo = HalfOpaqueLogo();
  Step(1);
  Click();
  Step(1);
  ASSERT_EQ(FilesIn(ShotFolder()).size(), 2u);
  EXPECT_EQ(SavedLines(), 2);
  auto capture = Decode(ShotFolder() / "tt_1.jpg");
  auto untouched = Decode(ShotFolder() / "tt_2.jpg");
  EXPECT_TRUE(Near(capture->GetPixel32(116, 320), kScreen, 6)) << "tag 1 is the capture";
  // This point lies in the logo's red half, so black shows that neither the logo nor the capture
  // was written to the second target.
  EXPECT_TRUE(Near(untouched->GetPixel32(116, 320), {0, 0, 0, 255}, 6)) << "tag 2 is the untouched cleared target";
  EXPECT_TRUE(Near(untouched->GetPixel32(10, 10), {0, 0, 0, 255}, 6));
}

// The scene files of the two test scenes, booted as a developer would run them.
TEST_F(CaptureSceneTest, TestSceneFilesSavePicturesWhenTheirButtonIsClicked) {
  UseScreen(320, 400);
  for (const char* scene : {"ScreenShootTestScene", "ComputeShaderTestScene"}) {
    // Both scenes save into this folder, so the first one's pictures must go before the second
    // one's are counted.
    std::filesystem::remove_all(ShotFolder());
    ASSERT_TRUE(engine::Runtime::Get().Boot(scene)) << scene;
    Step(1);
    Click();
    Step(2);
    EXPECT_EQ(FilesIn(ShotFolder()).size(), 2u) << scene;
  }
  // Two lines from each of the two scenes, as the log carries over from one boot to the next.
  EXPECT_EQ(SavedLines(), 4);
}

TEST_F(CaptureSceneTest, ButtonClickedFromCodeRunsEveryListenerUnlessDisabled) {
  auto node = engine::Node::Create("Button");
  auto* button = node->AddComponent<engine::Button>();
  int clicks = 0;
  button->AddClickListener([&] { ++clicks; });
  // Adding 10 rather than 1 makes the sum tell which listeners ran: 11 means each ran exactly
  // once.
  button->AddClickListener([&] { clicks += 10; });
  button->Click();
  EXPECT_EQ(clicks, 11);
  button->SetEnabled(false);
  button->Click();
  EXPECT_EQ(clicks, 11) << "a disabled button does not click";
  // Enabled again first, so that the unchanged count below comes from the removed listeners and
  // not from the disabled state.
  button->SetEnabled(true);
  button->RemoveAllListeners();
  button->Click();
  EXPECT_EQ(clicks, 11);
}

}  // namespace
}  // namespace capturetest
