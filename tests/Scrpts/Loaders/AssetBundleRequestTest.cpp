// Asset-bundle requests: the download cache under persistent data "/ab/" for http(s) URLs,
// local bundle files, and bundles fetched before the requester started.
#include <gtest/gtest.h>

#include <fstream>

#include "Scrpts/Loaders/WebRequester.h"
#include "Scrpts/Loaders/WebRequesterMgr.h"
#include "engine/assets/AssetBundle.h"
#include "tests/Scrpts/Loaders/LoaderTestEnv.h"
#include "tests/support/TestBundles.h"
#include "tests/support/TestHttpServer.h"

using namespace Loaders;
using loadertest::FilesIn;
using testsupport::MakeBundle;
using testsupport::Route;
using testsupport::TestHttpServer;

namespace {

// Runs bundle requests end to end against a local HTTP server or a file on disk. A test sets up
// its source, starts the pool, asks through WebRequesterMgr and pumps frames until the handler has
// run; the last test goes straight to a WebRequester with no pool. The outcome is then read from
// several sides: the delivered pointer, the files in the cache folder, the server's request count
// and the messages sent to the host. The request count is what tells a cache hit from a second
// download, since both deliver a bundle.
class AssetBundleRequestTest : public loadertest::LoaderEnv {
 protected:
  std::string Cache() const { return Persistent() + "/ab"; }

  // Requests one bundle through the pool and waits for its callback.
  AssetBundleResult Fetch(const std::string& url, bool autoUnload = false) {
    // The handler writes to these locals by reference, so frames are pumped until done is set
    // before result is read.
    bool done = false;
    AssetBundleResult result;
    WebRequesterMgr::RequestAssetBundle(
        url,
        [&](const std::string&, const AssetBundleResult& bundle) {
          done = true;
          result = bundle;
        },
        autoUnload);
    // A wait that runs out is recorded as a failure here, so in a passing test a null result means
    // the handler was given null, not that it never ran.
    EXPECT_TRUE(RunUntil([&] { return done; }));
    return result;
  }
};

TEST_F(AssetBundleRequestTest, HttpBundlesAreCachedByStemAndMd5) {
  TestHttpServer server;
  server.ServeBody("/x/avatar.bundle", MakeBundle("avatar"));
  StartPool();
  const std::string url = server.Url("/x/avatar.bundle?md5=X");
  // The cache name is the URL's file stem, "_", the md5 parameter, then "." and ".bundle"; the
  // double dot is part of the expected name.
  const std::string savePath = Cache() + "/avatar_X..bundle";

  EXPECT_NE(Fetch(url), nullptr);
  EXPECT_TRUE(std::filesystem::exists(savePath));
  EXPECT_TRUE(HasHost("showLumoLogMsg", "RequestAssetBundle[需要加载]--->url：" + url + ",savePath=" + savePath));
  EXPECT_TRUE(HasHost("showLumoLogMsg",
                      "RequestAssetBundle[加载结果]--->url：" + url + ",savePath=" + savePath + "，result=True"));
  EXPECT_TRUE(HasHost("showLumoLogMsg", url + " 加载成功"));

  EXPECT_NE(Fetch(url), nullptr);  // from the cache
  // Still one request after two fetches, so the second bundle came from disk.
  EXPECT_EQ(server.RequestCount("/x/avatar.bundle"), 1);
  EXPECT_TRUE(HasHost("showLumoLogMsg", "RequestAssetBundle[本地已经存在]--->url：" + url + ",savePath=" + savePath));
  EXPECT_TRUE(HasHost("showLumoLogMsg", "LoadLocalAssetBundle--->localPath：" + savePath));

  EXPECT_NE(Fetch(server.Url("/x/avatar.bundle?md5=Y")), nullptr);  // another digest: a new file
  EXPECT_NE(Fetch(server.Url("/x/avatar.bundle")), nullptr);
  // One download each for md5=X, md5=Y and no md5; the repeated X added none.
  EXPECT_EQ(server.RequestCount("/x/avatar.bundle"), 3);
  auto names = FilesIn(Cache());
  // Sorted so that the comparison does not depend on listing order. "." sorts before "_", which
  // puts the name without a digest first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"avatar..bundle", "avatar_X..bundle", "avatar_Y..bundle"}));
}

TEST_F(AssetBundleRequestTest, ACutDownloadLeavesNothingInTheCache) {
  TestHttpServer server;
  // The padding makes the body over 200 KiB, so more than 100 KiB has been sent when the
  // connection is cut at half.
  const std::string body = MakeBundle("avatar") + std::string(200 * 1024, ' ');
  server.Serve("/avatar.bundle", Route{.body = body, .cutAfter = body.size() / 2});
  StartPool();
  const std::string url = server.Url("/avatar.bundle?md5=Z");
  EXPECT_EQ(Fetch(url), nullptr);
  // A single Fetch makes five attempts, all cut short, before the handler gets null.
  EXPECT_EQ(server.RequestCount("/avatar.bundle"), 5);
  EXPECT_TRUE(FilesIn(Cache()).empty());
  EXPECT_TRUE(HasHost("showLumoLogMsg", "RequestAssetBundle[加载结果]--->url：" + url + ",savePath=" + Cache() +
                                            "/avatar_Z..bundle，result=False"));

  // Once the server sends it whole, the next request downloads it afresh.
  server.ServeBody("/avatar.bundle", MakeBundle("avatar"));
  // The same URL maps to the same cache name, so this succeeds because the failed run left no file
  // that would count as cached.
  EXPECT_NE(Fetch(url), nullptr);
  EXPECT_EQ(FilesIn(Cache()), std::vector<std::string>{"avatar_Z..bundle"});
}

// A URL that names no file would be cached as the cache folder itself or its parent.
TEST_F(AssetBundleRequestTest, AUrlThatNamesNoFileIsRefusedWithoutADownload) {
  TestHttpServer server;
  // The server would answer "/" with a good bundle, so the null result and the zero count show
  // that the refusal comes before the network.
  server.ServeBody("/", MakeBundle("avatar"));
  StartPool();
  EXPECT_EQ(Fetch(server.Url("/")), nullptr);
  EXPECT_EQ(server.RequestCount("/"), 0);
  EXPECT_TRUE(HasHost("saveLumoLogMsg", "RequestAssetBundle--->URL has no file name, url=" + server.Url("/")));
  EXPECT_TRUE(FilesIn(Cache()).empty());
}

TEST_F(AssetBundleRequestTest, ACachedFileThatIsNotABundleKeepsFailing) {
  std::filesystem::create_directories(Cache());
  // Stem "broken" and md5=1 map to exactly this name, so both requests below take it for a cached
  // download.
  std::ofstream(Cache() + "/broken_1..bundle") << "not a glb";
  TestHttpServer server;
  server.ServeBody("/broken.bundle", MakeBundle("broken"));
  StartPool();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Fetch(server.Url("/broken.bundle?md5=1")), nullptr);
  // The server holds a good copy, yet even the second request does not fetch it: a bad cached file
  // is neither deleted nor replaced.
  EXPECT_EQ(server.RequestCount("/broken.bundle"), 0);
  EXPECT_TRUE(HasHost("saveLumoLogMsg", server.Url("/broken.bundle?md5=1") + " 加载失败"));
}

TEST_F(AssetBundleRequestTest, LocalBundlePathsLoadWithoutTheCache) {
  const std::string path = Streaming() + "/DigitalHumans/android/girl.bundle";
  std::filesystem::create_directories(Streaming() + "/DigitalHumans/android");
  {
    // The inner block closes the stream, so all bytes are on disk before the bundle is loaded.
    std::ofstream out(path, std::ios::binary);
    out << MakeBundle("girl");
  }
  StartPool();
  EXPECT_NE(Fetch(path), nullptr);
  EXPECT_EQ(Fetch(Streaming() + "/DigitalHumans/android/none.bundle"), nullptr);
  EXPECT_TRUE(FilesIn(Cache()).empty());
  EXPECT_TRUE(HasHostPrefix("saveLumoLogMsg", Streaming() + "/DigitalHumans/android/none.bundle 加载失败，error="));
}

TEST_F(AssetBundleRequestTest, AutoUnloadKeepsWhatTheHandlerMadeFromTheBundle) {
  TestHttpServer server;
  server.ServeBody("/auto.bundle", MakeBundle("auto"));
  StartPool();
  bool done = false;
  AssetBundleResult held;
  std::shared_ptr<engine::Node> instance;
  WebRequesterMgr::RequestAssetBundle(
      server.Url("/auto.bundle"),
      [&](const std::string&, const AssetBundleResult& bundle) {
        done = true;
        held = bundle;
        // ASSERT leaves just this lambda, not the test, which is why held and instance are checked
        // again after the wait.
        ASSERT_NE(bundle, nullptr);
        EXPECT_TRUE(bundle->isLoaded());  // still loaded inside the handler
        auto tmpl = bundle->LoadTemplate("auto");
        ASSERT_NE(tmpl, nullptr);
        // The instance has to be made in here: with autoUnload set, the bundle is unloaded by the
        // time the wait ends.
        instance = engine::Instantiate(*tmpl);
      },
      true);
  ASSERT_TRUE(RunUntil([&] { return done; }));
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(held->isLoaded());
  // Gives a destruction that is put off to a later frame the chance to show before the instance is
  // checked.
  Frames(2);
  ASSERT_NE(instance, nullptr);
  EXPECT_FALSE(instance->IsDestroyed());
}

TEST_F(AssetBundleRequestTest, ABundleRequestedBeforeStartSkipsTheCache) {
  TestHttpServer server;
  server.ServeBody("/early.bundle", MakeBundle("early"));
  // The request follows AddComponent directly, before a frame has run, so the component has not
  // started yet.
  auto* requester = engine::Node::Create("early")->AddComponent<WebRequester>();
  bool done = false;
  AssetBundleResult got;
  requester->RequestAssetBundle(server.Url("/early.bundle?md5=E"), [&](const AssetBundleResult& b, const std::string& msg) {
    done = true;
    got = b;
    EXPECT_EQ(msg, "下载成功");
  }, false);
  ASSERT_TRUE(RunUntil([&] { return done; }));
  EXPECT_NE(got, nullptr);
  // Not even the folder is created, although the URL carries a digest.
  EXPECT_FALSE(std::filesystem::exists(Cache()));
}

}  // namespace
