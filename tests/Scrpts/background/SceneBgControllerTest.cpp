// SceneBgController: the fitting table for portrait and landscape screens, local files, the
// download cache for URLs (a real server on 127.0.0.1), refused cache names and restoring
// the scene's own picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "Scrpts/SceneBgController.h"
#include "engine/core/Screen.h"
#include "engine/render/ImageCodec.h"
#include "engine/render/Material.h"
#include "engine/render/Mesh.h"
#include "engine/render/MeshRenderer.h"
#include "engine/render/Shader.h"
#include "tests/Scrpts/Loaders/LoaderTestEnv.h"
#include "tests/support/TestHttpServer.h"

namespace {

using engine::Vector3;

// One row of the fitting table: a screen size, an image size and the local scale the background
// node must end up with.
struct FitCase {
  int screenW, screenH;
  int imageW, imageH;  // 0 x 0: no loaded image (the scene's own picture)
  Vector3 scale;
};

// Scales to four decimals, as worked out by hand for each screen and image.
const FitCase kFits[] = {
    {1920, 1080, 0, 0, {1.78f, 1, 1}},
    {1080, 1920, 0, 0, {1.78f, 1, 1}},
    {1920, 1080, 1920, 1080, {1.7778f, 1, 1}},
    {1920, 1080, 1024, 768, {1.7778f, 1.3333f, 1}},
    {1080, 1920, 1920, 1080, {1.7778f, 1, 1}},
    {1080, 1920, 1080, 1920, {0.5607f, 1, 1}},
    {1080, 1920, 1000, 2000, {0.5607f, 1.125f, 1}},
    {1080, 1920, 1000, 1000, {0.9968f, 1, 1}},
    {1920, 1080, 1080, 1920, {1.78f, 3.1746f, 1}},
    {1920, 1080, 1000, 1000, {1.78f, 1.7857f, 1}},
    {2400, 1080, 1080, 1920, {2.2222f, 3.9633f, 1}},
};

// A real encoded PNG of one uniform RGBA value, so the controller's own decoder runs and the
// image's size is what the tests can recognise it by.
std::vector<std::uint8_t> Png(int w, int h) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4, 200);
  return engine::ImageCodec::EncodePng(rgba, w, h, 4);
}

// Creates the parent folders first, so the path needs a parent part. The temporary stream closes
// at the end of its statement, which puts the bytes on disk before the controller reads them. An
// empty vector leaves an empty file.
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Builds a background node with a known picture and scale, then lets tests compare the texture
// shown by pointer and the fit by scale.
class BackgroundTest : public loadertest::LoaderEnv {
 protected:
  // The background node: a quad whose material's main texture is the scene's picture.
  SceneBgController* AddBackground(int screenW = 1920, int screenH = 1080) {
    // Set before the component exists, so that its first frame does not count as a screen change;
    // several tests rely on the starting scale surviving that frame.
    engine::Screen::SetResolution(screenW, screenH);
    auto node = engine::Node::Create("SceneBg");
    auto quad = engine::Node::Create("Quad", node.get());
    auto* renderer = quad->AddComponent<engine::MeshRenderer>();
    renderer->SetMesh(engine::Mesh::Quad());
    // No shader is needed, as the tests read nothing but the main texture.
    material_ = std::make_shared<engine::Material>(std::shared_ptr<engine::Shader>{});
    scenePicture_ = std::make_shared<engine::Texture2D>(16, 9);
    material_->SetMainTexture(scenePicture_);
    renderer->SetMaterial(material_);
    // A scale that no row of the fitting table produces, so a node that was never fitted can be
    // told from one that was.
    node->transform().SetLocalScale({3, 3, 1});
    bg_ = node->AddComponent<SceneBgController>();
    Frames(1);  // Start
    return bg_;
  }
  Vector3 Scale() const { return bg_->node()->transform().localScale(); }
  // Reads the fixture's own material, which works only while the controller sets its texture on
  // that same object and not on a copy.
  std::shared_ptr<engine::Texture> Shown() const { return material_->mainTexture(); }
  std::string Cache(const std::string& name) const { return Persistent() + "/bg/" + name; }

  // Borrowed from the node; AddBackground's local handle to that node is gone by the time tests
  // use this.
  SceneBgController* bg_ = nullptr;
  std::shared_ptr<engine::Material> material_;
  std::shared_ptr<engine::Texture2D> scenePicture_;
};

// The tolerance matches the four decimals of the expected values. The z scale is compared exactly
// because a fit leaves it at 1.
void ExpectScale(const Vector3& got, const Vector3& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-4) << what;
  EXPECT_NEAR(got.y, want.y, 1e-4) << what;
  EXPECT_EQ(got.z, 1.0f) << what;
}

// Worked example: a 1024x768 image on a 1920x1080 screen gets x = 1920 / 1080 = 1.7778 and y =
// 1.7778 x 768 / 1024 = 1.3333, which keeps the picture at 4:3.
TEST_F(BackgroundTest, FitsEveryImageToPortraitAndLandscapeScreens) {
  AddBackground();
  for (const auto& c : kFits) {
    const std::string what = "screen " + std::to_string(c.screenW) + "x" + std::to_string(c.screenH) + ", image " +
                             std::to_string(c.imageW) + "x" + std::to_string(c.imageH);
    engine::Screen::SetResolution(c.screenW, c.screenH);
    // Sets the texture field directly and calls OnResize by hand, so the table tests the fitting
    // alone, without files or frames.
    bg_->mainSceneBackgroundTex2d =
        c.imageW ? std::make_shared<engine::Texture2D>(c.imageW, c.imageH) : nullptr;
    bg_->OnResize();
    ExpectScale(Scale(), c.scale, what);
    // The node keeps the image's aspect ratio (within the rounding of 1.78 x 0.56).
    if (c.imageW) {
      // The tolerance is needed: a square image on a portrait screen gets 0.9968 to 1, not exactly
      // 1 to 1.
      EXPECT_NEAR(Scale().x / Scale().y, static_cast<float>(c.imageW) / c.imageH, 0.01) << what;
    }
  }
}

TEST_F(BackgroundTest, LocalFileReplacesThePictureAndIsRefittedOnScreenChanges) {
  AddBackground(1080, 1920);
  const auto file = Root() / "pics" / "tall.png";
  // A tenth of the portrait screen in each direction. The scale matches the table's 1080x1920 row
  // because the image's proportions count, not its pixel size.
  WriteFile(file, Png(108, 192));
  bg_->SetSceneBackground(file.string());
  // Checked without running a frame: a local file is loaded within the call itself.
  ASSERT_NE(bg_->mainSceneBackgroundTex2d, nullptr);
  EXPECT_EQ(Shown(), bg_->mainSceneBackgroundTex2d);
  EXPECT_EQ(bg_->mainSceneBackgroundTex2d->width(), 108);
  EXPECT_EQ(bg_->mainSceneBackgroundDefaultTex2d, scenePicture_) << "the scene's picture is kept for restoring";
  ExpectScale(Scale(), {0.5607f, 1, 1}, "portrait");
  EXPECT_TRUE(HasHost("saveLumoLogMsg", "SceneBgController-->SetSceneBackground[0]--->imgPath=" + file.string()));

  engine::Screen::SetResolution(1920, 1080);
  // One frame is enough for the controller to notice the new size; OnResize is not called here.
  Frames(1);
  ExpectScale(Scale(), {1.78f, 3.1746f, 1}, "landscape after the screen turned");
}

TEST_F(BackgroundTest, MissingOrEmptyFilesAndFoldersChangeNothing) {
  AddBackground();
  WriteFile(Root() / "empty.png", {});
  std::filesystem::create_directories(Root() / "folder.png");
  // The folder has an image's name and does exist, so a check for existence alone would let it
  // through.
  for (const auto& path : {Root() / "missing.png", Root() / "empty.png", Root() / "folder.png"}) {
    bg_->SetSceneBackground(path.string());
    EXPECT_EQ(bg_->mainSceneBackgroundTex2d, nullptr) << path;
    EXPECT_EQ(Shown(), scenePicture_) << path;
    ExpectScale(Scale(), {3, 3, 1}, path.string());
  }
}

TEST_F(BackgroundTest, BytesThatDoNotDecodeStillReplaceThePicture) {
  AddBackground();
  // Unlike the empty file, this one has content, so it gets as far as the decoder and the scene's
  // picture is replaced although decoding fails.
  WriteFile(Root() / "junk.png", {1, 2, 3, 4, 5});
  bg_->SetSceneBackground((Root() / "junk.png").string());
  ASSERT_NE(bg_->mainSceneBackgroundTex2d, nullptr);
  EXPECT_EQ(Shown(), bg_->mainSceneBackgroundTex2d);
  EXPECT_EQ(bg_->mainSceneBackgroundTex2d->width(), 2) << "what the decoder left: the 2 x 2 start";
}

TEST_F(BackgroundTest, EmptyPathRestoresTheScenePictureOnlyAfterAnImageWasLoaded) {
  AddBackground();
  bg_->SetSceneBackground("");
  EXPECT_EQ(Shown(), scenePicture_);
  ExpectScale(Scale(), {3, 3, 1}, "nothing changes before any image");

  WriteFile(Root() / "sq.png", Png(50, 50));
  bg_->SetSceneBackground((Root() / "sq.png").string());
  ExpectScale(Scale(), {1.78f, 1.7857f, 1}, "square image");
  bg_->SetSceneBackground("");
  EXPECT_EQ(Shown(), scenePicture_);
  EXPECT_EQ(bg_->mainSceneBackgroundTex2d, nullptr);
  EXPECT_EQ(bg_->mainSceneBackground, "");
  // Restoring brings back the picture but not the node's first scale: it gets the fit used when no
  // image is loaded, not 3 x 3.
  ExpectScale(Scale(), {1.78f, 1, 1}, "the scene picture's default fit");
}

// Visibility holds back the fit, not the texture, so a picture set while hidden keeps the old
// scale until a later resize.
TEST_F(BackgroundTest, WhileHiddenImagesAreAssignedButNotFitted) {
  AddBackground();
  LumoAppBridgeApi::lumoIsVisible = false;
  WriteFile(Root() / "wide.png", Png(40, 30));
  bg_->SetSceneBackground((Root() / "wide.png").string());
  EXPECT_EQ(Shown(), bg_->mainSceneBackgroundTex2d);
  ExpectScale(Scale(), {3, 3, 1}, "no fit while hidden");
  LumoAppBridgeApi::lumoIsVisible = true;
  engine::Screen::SetResolution(1080, 1920);
  Frames(1);
  // On a portrait screen this 40x30 image keeps height 1 and gets width 40 / 30 = 1.3333.
  ExpectScale(Scale(), {1.3333f, 1, 1}, "the next size change refits");
}

TEST_F(BackgroundTest, DownloadsOnceIntoTheCacheAndReusesTheFileForTheSameName) {
  testsupport::TestHttpServer server;
  // Both Png calls give equal buffers, and the first temporary lives until the end of the
  // statement, so its pointer is valid while the string copies from it.
  server.ServeBody("/img/wide.png", std::string(reinterpret_cast<const char*>(Png(1024, 768).data()), Png(1024, 768).size()),
                   "image/png");
  StartPool();
  AddBackground();
  const std::string url = server.Url("/img/wide.png");
  bg_->SetSceneBackground(url);
  EXPECT_TRUE(HasHost("saveLumoLogMsg",
                      "SceneBgController-->从网络加载文件，imgPath=" + url + "，localPath=" + Cache("wide.png")));
  EXPECT_EQ(Shown(), scenePicture_) << "the old picture stays while downloading";
  // The download finishes in the background, so frames have to run until the texture appears.
  ASSERT_TRUE(RunUntil([&] { return bg_->mainSceneBackgroundTex2d != nullptr; }));
  EXPECT_TRUE(HasHost("saveLumoLogMsg", "SceneBgController-->网络加载文件完成，url=" + url + "，result=True"));
  EXPECT_TRUE(std::filesystem::is_regular_file(Cache("wide.png")));
  EXPECT_EQ(bg_->mainSceneBackgroundTex2d->width(), 1024);
  ExpectScale(Scale(), {1.7778f, 1.3333f, 1}, "downloaded image fitted");

  // Another URL ending in the same file name: served from the cache, no request.
  const std::string other = server.Url("/elsewhere/wide.png");
  // The cache is keyed by the last part of the URL alone. Two URLs with the same file name
  // therefore share one file, and whichever was stored first is shown for both.
  bg_->SetSceneBackground(other);
  EXPECT_TRUE(HasHost("saveLumoLogMsg", "SceneBgController-->从本地加载文件，localPath=" + Cache("wide.png")));
  // Gives a request started by mistake some time to reach the server before the counts are read.
  Frames(5);
  EXPECT_EQ(server.RequestCount("/elsewhere/wide.png"), 0);
  EXPECT_EQ(server.RequestCount("/img/wide.png"), 1);
}

TEST_F(BackgroundTest, HttpsUrlOfACachedFileLoadsWithoutAnyRequest) {
  testsupport::TestHttpServer server;
  StartPool();
  AddBackground();
  // Puts the file where a finished download would have left it, so the lookup succeeds before the
  // URL's scheme or host matters.
  WriteFile(Cache("cached.png"), Png(30, 60));
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/x/cached.png";
  bg_->SetSceneBackground(url);
  ASSERT_NE(bg_->mainSceneBackgroundTex2d, nullptr) << "loaded at once from the cache";
  EXPECT_EQ(bg_->mainSceneBackgroundTex2d->height(), 60);
  Frames(5);
  EXPECT_EQ(server.TotalRequests(), 0);
}

TEST_F(BackgroundTest, FailedDownloadIsLoggedFalseAndKeepsTheBackground) {
  testsupport::TestHttpServer server;
  server.ServeStatus("/gone.png", 404);
  StartPool();
  AddBackground();
  const std::string url = server.Url("/gone.png");
  bg_->SetSceneBackground(url);
  const std::string done = "SceneBgController-->网络加载文件完成，url=" + url + "，result=False";
  // Waits for the log message because a failed download changes neither the picture nor the
  // texture field.
  ASSERT_TRUE(RunUntil([&] { return HasHost("saveLumoLogMsg", done); }));
  EXPECT_EQ(Shown(), scenePicture_);
  // A file left behind here would be taken for a finished download the next time this name is
  // asked for.
  EXPECT_FALSE(std::filesystem::exists(Cache("gone.png")));
}

TEST_F(BackgroundTest, UrlsWithoutAPlainFileNameAreRefusedInsteadOfWritingOutsideTheCache) {
  testsupport::TestHttpServer server;
  // This path has an answer ready, so if the URL were fetched there would be something to store;
  // the refusal must come before any request.
  server.ServeBody("/a/..", "escaped");
  StartPool();
  AddBackground();
  // The last parts are nothing, a dot, two dots, and a name with backslashes, which act as folder
  // separators on Windows and would lead out of the cache folder.
  for (const std::string path : {"/a/", "/a/.", "/a/..", "/a/b\\..\\..\\evil.png"}) {
    const std::string url = server.Url(path);
    EXPECT_EQ(SceneBgController::CachePath(url), "") << url;
    bg_->SetSceneBackground(url);
    EXPECT_TRUE(HasHost("saveLumoLogMsg", "SceneBgController-->URL has no file name, imgPath=" + url)) << url;
  }
  Frames(10);
  EXPECT_EQ(server.TotalRequests(), 0);
  EXPECT_EQ(Shown(), scenePicture_);
  EXPECT_EQ(SceneBgController::CachePath("http://h/p/img.jpg"), Cache("img.jpg"));
  // Only the whole names "." and ".." are refused; leading dots in a longer name are kept.
  EXPECT_EQ(SceneBgController::CachePath("http://h/p/..img.jpg"), Cache("..img.jpg")) << "a dotted name is a name";
}

}  // namespace
