// Avatar loading through the real request pool: the avatar loader's paths, duplicates and
// failures (local package folder and a loopback HTTP(S) server), and the controller loading
// the demo avatar: set-up, bundle release, duplicates, hidden and video mode, and the most
// recent request winning.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Scrpts/Net/RequestCertificates.h"
#include "engine/assets/AssetBundle.h"
#include "tests/Scrpts/avatar/AvatarTestEnv.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHttpServer.h"

using namespace avatartest;
using testsupport::Route;
using testsupport::TestCertificates;
using testsupport::TestHttpServer;

namespace {

// Opens in binary mode so that bundle bytes are served or copied unaltered. A file that can't be
// opened yields an empty string instead of an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Records what one Load call delivers.
struct Delivery {
  // A count rather than a flag, so a test can tell no callback from one callback that carried a
  // null template, and can notice a second call.
  int calls = 0;
  DigitalHumanLoader::TemplatePtr tmpl;
  // The returned callback captures this object by address. A Delivery therefore has to stay in
  // place and outlive every load it was handed to that may still call back.
  DigitalHumanLoader::OnLoaded Callback() {
    return [this](const DigitalHumanLoader::TemplatePtr& t) {
      ++calls;
      tmpl = t;
    };
  }
};

// Bundle counts are process-wide, so the fixture notes the count at set-up and the tests look at
// the difference from it. Most tests end by checking that this difference is back to 0, which is
// how a bundle left loaded shows up.
class AvatarLoaderTest : public AvatarEnv {
 protected:
  void SetUp() override {
    AvatarEnv::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so a missing demo bundle is
    // reported once here instead of as a string of load failures.
    ASSERT_TRUE(std::filesystem::exists(DemoAvatarBundle())) << "the demo avatar is built by target demo_avatar";
    baseline = engine::AssetBundle::LoadedCount();
  }
  int HeldBundles() const { return engine::AssetBundle::LoadedCount() - baseline; }
  int baseline = 0;
};

// Follows one bundle through its whole life: in flight, held, served again from memory, released.
// The name is lowered to make the key, so "Girl01" becomes "girl01" and the file becomes
// girl01.bundle. The first argument is logged but does not choose the file, because it is not a
// URL.
TEST_F(AvatarLoaderTest, APlainNameLoadsThePackagedBundleAndItsTemplate) {
  DigitalHumanLoader* loader = StartLoader();
  Delivery d;
  loader->Load("Assets/Anything/Girl01.prefab", "Girl01", d.Callback());
  // The entry is made inside Load itself, before a frame has run. That is what lets a second Load
  // in the same frame see that the name is taken.
  EXPECT_TRUE(loader->dictLoading.count("girl01"));
  ASSERT_TRUE(RunUntil([&] { return d.calls > 0; }));
  ASSERT_NE(d.tmpl, nullptr);
  EXPECT_EQ(d.tmpl->name(), "girl01");
  const std::string path = PackagedPath("girl01.bundle");
  // These lines trace the route in order: the request as given, the resolved path, the start and
  // success of the fetch, then the template being read from the bundle.
  for (const std::string& line :
       {std::string("DigitalHumanLoader--->Load--  name=girl01,assetPath=Assets/Anything/Girl01.prefab"),
        "DigitalHumanLoader--->Load--  bundleURL=" + path, "DigitalHumanLoader--->Load 20 url=" + path,
        "DigitalHumanLoader--->Load 21 url=" + path, std::string("DigitalHumanLoader--->LoadAssetAsync name=girl01")})
    EXPECT_TRUE(HasHost("showLumoLogMsg", line)) << line;
  EXPECT_TRUE(loader->dictLoading.empty());
  ASSERT_TRUE(loader->dictAssetBundles.count("girl01"));
  EXPECT_EQ(HeldBundles(), 1);

  // Held: the next load is synchronous.
  Delivery again;
  // No frame runs between this call and the check, so a count of 1 proves the callback came from
  // within Load. The upper-case name reaches the held bundle through the same lowered key, and the
  // path "x" plays no part.
  loader->Load("x", "GIRL01", again.Callback());
  EXPECT_EQ(again.calls, 1);
  ASSERT_NE(again.tmpl, nullptr);
  EXPECT_TRUE(HasHost("showLumoLogMsg", "DigitalHumanLoader--->Load 1"));
  EXPECT_TRUE(HasHost("showLumoLogMsg", "DigitalHumanLoader--->Load 11"));

  loader->Unload("Girl01", false);
  EXPECT_TRUE(loader->dictAssetBundles.empty());
  EXPECT_EQ(HeldBundles(), 0);
  // The second load must not fire the first load's callback again.
  EXPECT_EQ(d.calls, 1);
}

TEST_F(AvatarLoaderTest, AnHttpsUrlIsRequestedUnchangedAndUnloadForgetsItsFileName) {
  const TestCertificates certs = TestCertificates::Make();
  const std::filesystem::path ca = Root() / "ca.pem";
  certs.WriteCaFile(ca);
  // Has to come before the load, because the request checks the server's certificate against the
  // authorities known by then, and the test server's own is not a public one.
  RequestCertificates::TrustExtraAuthorities(ca.string());
  TestHttpServer server(certs);
  server.ServeBody("/cdn/v2/Girl01.bundle", MakeBundle("girl01"));
  DigitalHumanLoader* loader = StartLoader();
  const std::string url = server.Url("/cdn/v2/Girl01.bundle");
  // With a start position of 0, rfind can match at the front and nowhere else, so this is a
  // "starts with" test.
  ASSERT_EQ(url.rfind("https://127.0.0.1:", 0), 0u);

  Delivery d;
  loader->Load(url, "Girl01", d.Callback());
  ASSERT_TRUE(RunUntil([&] { return d.calls > 0; }));
  ASSERT_NE(d.tmpl, nullptr);
  EXPECT_EQ(d.tmpl->name(), "girl01");
  EXPECT_TRUE(HasHost("showLumoLogMsg", "DigitalHumanLoader--->Load--  bundleURL=" + url));
  EXPECT_TRUE(HasHost("showLumoLogMsg", "DigitalHumanLoader--->Load 20 url=" + url));
  EXPECT_EQ(server.RequestCount("/cdn/v2/Girl01.bundle"), 1);

  loader->Unload(url, false);  // the key is the file name: girl01
  EXPECT_TRUE(loader->dictAssetBundles.empty());
  EXPECT_EQ(HeldBundles(), 0);
  RequestCertificates::TrustExtraAuthorities("");
}

// The two names differ in case alone, so both give the key girl01 and the second finds it in
// dictLoading. A refused caller gets no callback, not even one with a null template, so it must
// not wait for one.
TEST_F(AvatarLoaderTest, ASecondLoadOfANameInFlightIsRefusedAndNeverCalledBack) {
  DigitalHumanLoader* loader = StartLoader();
  Delivery first, second;
  loader->Load("Girl01", "Girl01", first.Callback());
  loader->Load("Girl01", "girl01", second.Callback());
  EXPECT_TRUE(HasHost("showLumoLogMsg", "DigitalHumanLoader--->Load 0"));
  EXPECT_TRUE(HasLocal(engine::LogType::Warning, "girl01    ڼ     ..."));
  ASSERT_TRUE(RunUntil([&] { return first.calls > 0; }));
  // Extra frames after the first delivery give a late second callback the chance to show itself
  // before the counts are read.
  Frames(10);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 0);
  loader->Reset();
  EXPECT_EQ(HeldBundles(), 0);
}

// A failure leaves an entry in the loader just as a success does, and later loads of that key are
// answered from it. The request count tells the cases apart: it stays at 1 for the repeated load
// and reaches 2 once Unload has dropped the entry.
TEST_F(AvatarLoaderTest, AFailedBundleIsRememberedUntilUnload) {
  TestHttpServer server;
  server.ServeStatus("/x/Boy02.bundle", 404);
  DigitalHumanLoader* loader = StartLoader();
  const std::string url = server.Url("/x/Boy02.bundle");

  Delivery a;
  loader->Load(url, "Boy02", a.Callback());
  EXPECT_EQ(a.calls, 0);  // only after the request
  ASSERT_TRUE(RunUntil([&] { return a.calls > 0; }));
  EXPECT_EQ(a.tmpl, nullptr);
  EXPECT_TRUE(HasHost("showLumoLogMsg", "DigitalHumanLoader--->Load 22 url=" + url));
  EXPECT_EQ(server.RequestCount("/x/Boy02.bundle"), 1);

  Delivery b;
  loader->Load(url, "Boy02", b.Callback());
  EXPECT_EQ(b.calls, 1);  // at once, without a request
  EXPECT_EQ(b.tmpl, nullptr);
  EXPECT_TRUE(HasHost("showLumoLogMsg", "DigitalHumanLoader--->Load 10"));
  // Lets a request that should not exist reach the server before the count is read; checking
  // straight away would prove little.
  Frames(10);
  EXPECT_EQ(server.RequestCount("/x/Boy02.bundle"), 1);

  loader->Unload("Boy02", false);
  Delivery c;
  loader->Load(url, "Boy02", c.Callback());
  ASSERT_TRUE(RunUntil([&] { return c.calls > 0; }));
  EXPECT_EQ(server.RequestCount("/x/Boy02.bundle"), 2);
}

// The file is named boy02 but the template inside is "other", so the fetch succeeds and the lookup
// by name does not. The callback gets null, yet the entry holds a real bundle, unlike a failed
// fetch, and it has to be released.
TEST_F(AvatarLoaderTest, ABundleWithoutItsTemplateGivesNoneAndIsHeldUntilReset) {
  WritePackaged("boy02.bundle", MakeBundle("other"));
  DigitalHumanLoader* loader = StartLoader();
  loader->Reset();  // nothing held: nothing happens
  EXPECT_EQ(HeldBundles(), 0);
  Delivery d;
  loader->Load("Boy02", "Boy02", d.Callback());
  ASSERT_TRUE(RunUntil([&] { return d.calls > 0; }));
  EXPECT_EQ(d.tmpl, nullptr);
  EXPECT_NE(loader->dictAssetBundles.at("boy02"), nullptr);
  EXPECT_EQ(HeldBundles(), 1);
  loader->Reset();
  EXPECT_TRUE(loader->dictAssetBundles.empty());
  EXPECT_EQ(HeldBundles(), 0);
}

// Unload clears the in-flight mark but does not cancel the request. The callback still arrives
// with a template and the bundle is stored afterwards, so a caller that unloads early still needs
// a later Unload or Reset to free it.
TEST_F(AvatarLoaderTest, UnloadWhileInFlightStillLetsTheBundleLandAndResetReleaseIt) {
  DigitalHumanLoader* loader = StartLoader();
  Delivery d;
  loader->Load("Girl01", "Girl01", d.Callback());
  loader->Unload("girl01.bundle", true);
  EXPECT_TRUE(loader->dictLoading.empty());
  ASSERT_TRUE(RunUntil([&] { return d.calls > 0; }));
  EXPECT_NE(d.tmpl, nullptr);
  EXPECT_EQ(HeldBundles(), 1);
  // Destruction takes effect at the end of the frame, hence the frame that follows. The loader
  // pointer must not be used after it.
  engine::Node::Destroy(loader->node());  // the component's teardown resets it
  Frames(1);
  EXPECT_EQ(HeldBundles(), 0);
}

// --- the controller on the demo avatar -----------------------------------------------------

TEST_F(AvatarLoaderTest, TheControllerSetsUpTheDemoAvatarAndReleasesItsBundle) {
  DigitalHumanLoader* loader = StartLoader();
  ASSERT_TRUE(LoadAndWait("Girl01"));
  BlendShapeController& c = Controller();
  const std::string tail = "Girl01,assetPath=Assets/DigitalHumans/Girl01/Girl01.prefab";
  // Step 2 is missing from the list because it is logged when no avatar loader can be found, as
  // the test without a loader shows.
  for (const char* step : {"LoadScenode(0)--->abName=", "LoadScenode(1)--->abName=", "LoadScenode(3)--->abName="})
    EXPECT_TRUE(HasHost("showLumoLogMsg", step + tail)) << step;
  EXPECT_EQ(c.digitalHumanLoader.get(), loader);

  std::vector<std::string> meshes;
  for (auto& [name, renderer] : *c.dictSkinnedMeshRenderers) meshes.push_back(name);
  EXPECT_EQ(meshes, (std::vector<std::string>{"Face", "Teeth", "Tongue"}));
  // The last 4 are the rig motions for head, neck and the two eyes; the other 60 are blend shapes.
  // Later tests compare with the total, 64.
  EXPECT_EQ(ValueMotionMgr::valueMotions.size(), 51u + 4u + 5u + 4u);
  EXPECT_NE(ShapeMotion("Face_eyeBlink_L"), nullptr);
  EXPECT_NE(ShapeMotion("Tongue_tongueOut"), nullptr);
  EXPECT_NE(ShapeMotion("Teeth_teeth_jawOpen"), nullptr);
  // Joining the four keys checks them all at once: "Head", "Neck", "Eye_L" and "Eye_R".
  EXPECT_EQ(c.headRigKey + c.neckRigKey + c.leftEyeKey + c.rightEyeKey, "HeadNeckEye_LEye_R");
  EXPECT_NE(c.poseController.get(), nullptr);

  // The bundle is released at once; the avatar stays and keeps working.
  EXPECT_TRUE(loader->dictAssetBundles.empty());
  EXPECT_EQ(HeldBundles(), 0);
  c.UpdateDigitalHuman(engine::JsonValue::Parse(R"({"jawOpen":0.4})"));
  // Weights cover half the remaining distance each frame and settle on the 14th, so 20 frames are
  // enough to reach exactly 0.4 x 100 = 40.
  Frames(20);
  auto* face = (*c.dictSkinnedMeshRenderers)["Face"].get();
  auto* teeth = (*c.dictSkinnedMeshRenderers)["Teeth"].get();
  auto* tongue = (*c.dictSkinnedMeshRenderers)["Tongue"].get();
  ASSERT_TRUE(face && teeth && tongue);
  // The shape index is looked up by each mesh's own spelling. One received jawOpen value drives
  // all three meshes.
  EXPECT_FLOAT_EQ(face->GetBlendShapeWeight(face->GetBlendShapeIndex("jawOpen")), 40);
  EXPECT_FLOAT_EQ(teeth->GetBlendShapeWeight(teeth->GetBlendShapeIndex("teeth_jawOpen")), 40);
  EXPECT_FLOAT_EQ(tongue->GetBlendShapeWeight(tongue->GetBlendShapeIndex("tongue_jawOpen")), 40);

  c.Destroy();
  Frames(1);
  EXPECT_EQ(engine::Node::Find("girl01"), nullptr);
  EXPECT_TRUE(ValueMotionMgr::valueMotions.empty());
}

TEST_F(AvatarLoaderTest, TheSameNameTwiceIsRefusedUntilTheModuleSwitchesToVideo) {
  StartLoader();
  ASSERT_TRUE(LoadAndWait("Girl01"));
  // Kept for an identity check: an avatar that had been loaded again would have the same name, so
  // comparing names would not reveal it.
  engine::Node* shown = Controller().digitalHuman.get();
  Controller().LoadDigitalHuman("Girl01");
  EXPECT_TRUE(HasHost("showLumoLogMsg", "DigitalHumanLoader>>LoadDigitalHuman 不允许重复加载--》Girl01"));
  Frames(20);
  EXPECT_EQ(Controller().digitalHuman.get(), shown);

  // Clearing the recorded name is what makes the same name acceptable again. The motions go too,
  // so the second set-up ends at 64 and not at 128.
  Controller().OnSwitchToVideo();
  EXPECT_EQ(Controller().currDigitalHuman, "");
  EXPECT_TRUE(ValueMotionMgr::valueMotions.empty());
  ASSERT_TRUE(LoadAndWait("Girl01"));
  EXPECT_EQ(ValueMotionMgr::valueMotions.size(), 64u);
}

// The name is stored before the update check stops the load. Ending the check does not start the
// postponed load, and asking for the same name again is refused as a duplicate.
TEST_F(AvatarLoaderTest, DuringAnUpdateCheckTheNameIsRecordedButNothingLoads) {
  DigitalHumanLoader* loader = StartLoader();
  Controller().isUpdateChecking = true;
  Controller().LoadDigitalHuman("Girl01");
  EXPECT_TRUE(HasLocal(engine::LogType::Warning,
                       "LumoEditor：在更新检查中，LoadDigitalHuman(Girl01)方法被调用，暂时不执行"));
  EXPECT_EQ(Controller().currDigitalHuman, "Girl01");
  EXPECT_TRUE(loader->dictLoading.empty());
  Frames(10);
  EXPECT_EQ(Controller().digitalHuman.get(), nullptr);
  Controller().isUpdateChecking = false;
  Controller().LoadDigitalHuman("Girl01");  // the recorded name now counts as a duplicate
  EXPECT_TRUE(HasHost("showLumoLogMsg", "DigitalHumanLoader>>LoadDigitalHuman 不允许重复加载--》Girl01"));
}

// The name is recorded even though the search for the loader fails, as it is during an update
// check.
TEST_F(AvatarLoaderTest, WithoutALoaderNothingIsSetUpAndTheNameIsKept) {
  StartPool(5);  // the node "Loaders" exists, but without an avatar loader
  Controller().LoadDigitalHuman("Girl01");
  EXPECT_TRUE(HasHost("showLumoLogMsg", "LoadScenode(2)--->abName=Girl01,assetPath=Assets/DigitalHumans/Girl01/Girl01.prefab"));
  EXPECT_TRUE(HasHost("showLumoLogMsg", "DigitalHumanLoader查找失败"));
  EXPECT_EQ(Controller().currDigitalHuman, "Girl01");
  EXPECT_EQ(Controller().digitalHuman.get(), nullptr);
}

// Hiding or video mode does not stop the fetch; it stops the set-up once the bundle has landed.
// Since the release follows a set-up, the bundle stays held and each pass has to unload it by
// hand.
TEST_F(AvatarLoaderTest, ASetUpWhileHiddenOrInVideoModeLeavesTheScreenAndKeepsTheBundle) {
  DigitalHumanLoader* loader = StartLoader();
  for (int mode = 0; mode < 2; ++mode) {
    if (mode == 0) LumoAppBridgeApi::lumoIsVisible = false;
    if (mode == 1) LumoAppBridgeApi::idiotType = 1;
    // The second pass needs another spelling: the duplicate check compares names with their case,
    // and "Girl01" is still recorded from the first pass.
    Controller().LoadDigitalHuman(mode == 0 ? "Girl01" : "girl01");
    // The avatar never appears here, so the wait is on the bundle entry instead.
    ASSERT_TRUE(RunUntil([&] { return loader->dictAssetBundles.count("girl01") > 0; }));
    Frames(2);
    EXPECT_EQ(Controller().digitalHuman.get(), nullptr) << mode;
    EXPECT_EQ(HeldBundles(), 1);
    LumoAppBridgeApi::lumoIsVisible = true;
    LumoAppBridgeApi::idiotType = 0;
    loader->Unload("girl01", false);
  }
  // Shown again: another spelling of the same bundle is accepted and, the bundle being held,
  // set up at once.
  LumoAppBridgeApi::lumoIsVisible = false;
  Controller().LoadDigitalHuman("GIRL01");
  ASSERT_TRUE(RunUntil([&] { return loader->dictAssetBundles.count("girl01") > 0; }));
  LumoAppBridgeApi::lumoIsVisible = true;
  // The path differs from the recorded "GIRL01", so it is not a duplicate, yet it leads to the
  // same key girl01. The held bundle is used within the call, which is why no frame is needed
  // before the checks.
  Controller().LoadDigitalHuman(PackagedPath("girl01.bundle"));
  EXPECT_NE(Controller().digitalHuman.get(), nullptr);
  EXPECT_TRUE(HasHost("showLumoLogMsg", "DigitalHumanLoader--->Load 11"));
  EXPECT_EQ(HeldBundles(), 0);
}

TEST_F(AvatarLoaderTest, TheMostRecentRequestWins) {
  TestHttpServer server;
  Route slow;
  slow.body = MakeBundle("boy02");
  // Long enough for the packaged avatar, asked for second, to be shown before this response
  // arrives.
  slow.delay = std::chrono::milliseconds(400);
  server.Serve("/x/Boy02.bundle", slow);
  StartLoader();
  const std::string url = server.Url("/x/Boy02.bundle");

  // The slow one was asked for first: it arrives last and is not shown; its bundle goes.
  Controller().LoadDigitalHuman(url);
  ASSERT_TRUE(LoadAndWait("Girl01"));
  // This line is logged once the late bundle has landed and its template is being read. Waiting
  // for it, plus a few frames, ensures that the controller had its chance to show boy02 before the
  // checks.
  ASSERT_TRUE(RunUntil([&] { return HasHost("showLumoLogMsg", "DigitalHumanLoader--->LoadAssetAsync name=boy02"); }));
  Frames(3);
  EXPECT_EQ(Controller().digitalHuman->name(), "girl01");
  EXPECT_EQ(engine::Node::Find("boy02"), nullptr);
  // Covers both bundles: the one that was shown and the late one that was turned away.
  EXPECT_EQ(HeldBundles(), 0);
  EXPECT_EQ(ValueMotionMgr::valueMotions.size(), 64u);

  // Two names of the same bundle: the loader shares one fetch, and the avatar is shown.
  Controller().OnSwitchToVideo();
  Controller().LoadDigitalHuman("Girl01");
  // The loader refuses this second request because girl01 is in flight, so the one callback comes
  // from the first. The controller must accept it although the latest request was spelled as a
  // path.
  ASSERT_TRUE(LoadAndWait(PackagedPath("girl01.bundle")));
  EXPECT_TRUE(HasHost("showLumoLogMsg", "DigitalHumanLoader--->Load 0"));
  EXPECT_EQ(HeldBundles(), 0);
}

TEST_F(AvatarLoaderTest, AnAvatarUrlIsLoadedThroughTheDownloadCache) {
  TestHttpServer server;
  // Serves the real demo bundle, since the set-up further down needs its meshes and rig to arrive
  // at 64 motions.
  server.ServeBody("/avatars/Girl01.bundle", ReadAll(DemoAvatarBundle()));
  StartLoader();
  const std::string url = server.Url("/avatars/Girl01.bundle");
  ASSERT_TRUE(LoadAndWait(url));
  EXPECT_TRUE(HasHost("showLumoLogMsg", "LoadScenode(3)--->abName=Girl01,assetPath=" + url));
  EXPECT_EQ(ValueMotionMgr::valueMotions.size(), 64u);
  EXPECT_TRUE(std::filesystem::exists(Persistent() + "/ab/Girl01..bundle"));
  EXPECT_EQ(HeldBundles(), 0);
}

// A dotted avatar name loads as the bundle girl.01; releasing it after the set-up used to take
// the stem girl, so the bundle stayed held (or another avatar's was released).
TEST_F(AvatarLoaderTest, ADottedNameIsOneKeyForLoadingAndReleasing) {
  const std::pair<const char*, const char*> names[] = {
      {"Girl.01", "Girl.01"},           {"girl.01.bundle", "girl.01"}, {"https://h/a/Girl.01.bundle?v=2", "Girl.01"},
      {"http://h/Girl01.bundle", "Girl01"}, {"dir/Girl01", "Girl01"},  {"Girl01", "Girl01"}};
  for (auto& [in, out] : names) EXPECT_EQ(DigitalHumanLoader::BundleNameOf(in), out) << in;

  WritePackaged("girl.01.bundle", ReadAll(DemoAvatarBundle()));
  DigitalHumanLoader* loader = StartLoader();
  // The demo bundle's template is named girl01: loaded by hand it is held, then released.
  Delivery d;
  loader->Load("x", "Girl.01", d.Callback());
  // Waits for the call alone and ignores the template, as this test is about the key.
  ASSERT_TRUE(RunUntil([&] { return d.calls > 0; }));
  EXPECT_TRUE(HasHost("showLumoLogMsg", "DigitalHumanLoader--->Load--  bundleURL=" + PackagedPath("girl.01.bundle")));
  ASSERT_TRUE(loader->dictAssetBundles.count("girl.01"));
  // Cutting "Girl.01" at its dot would give the key girl, so this entry would vanish and girl.01
  // would remain. Being null, it adds nothing to the count of held bundles.
  loader->dictAssetBundles.emplace("girl", nullptr);  // another avatar's failed entry stays untouched
  loader->Unload("Girl.01", false);
  EXPECT_FALSE(loader->dictAssetBundles.count("girl.01"));
  EXPECT_TRUE(loader->dictAssetBundles.count("girl"));
  EXPECT_EQ(HeldBundles(), 0);
}

}  // namespace
