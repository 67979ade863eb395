// The asset update procedure against an HTTPS asset server on 127.0.0.1 serving
// /idiot/android/version_update.dat and its files. The host's ping is answered by a probe, so
// no test here needs the privilege of sending ICMP.
#include "Scrpts/AssetsUpdateHandler.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Scrpts/Loaders/AssetsVersionMgr.h"
#include "Scrpts/Net/HostPing.h"
#include "Scrpts/Net/RequestCertificates.h"
#include "engine/net/Network.h"
#include "tests/Scrpts/Loaders/LoaderTestEnv.h"
#include "tests/support/TestHttpServer.h"

using namespace Loaders;
using testsupport::ReadAll;
using testsupport::TestHttpServer;

namespace {

// Runs the asset update against a local HTTPS server and checks what it leaves behind. A test
// writes up to three manifests, the packaged one, the local record of downloads and the server's,
// whose times and digests decide what the run does. RunToCompletion then drives it from the ping
// to the callback, and the test looks at the files, the local manifest, the request counts and the
// log. Digests are computed from the same short texts the server sends, so entries and bodies
// agree. The settings involved are static, so the fixture sets them before each test and puts them
// back after it.
std::string Md5(const std::string& text) { return FileUtil::GetFileMD5Hash(Bytes(text.begin(), text.end())); }

// The host answers the ping at once, in 3 ms.
class AnsweringProbe : public HostPing::Probe {
 public:
  // Done at the first poll, so the run never waits on a real ping; the 3 below turns up in the log
  // as "time=3".
  bool isDone() override { return true; }
  int time() const override { return 3; }
};

class AssetsUpdateHandlerTest : public loadertest::LoaderEnv {
 protected:
  void SetUp() override {
    LoaderEnv::SetUp();
    // The order matters here: the server is built from these certificates, and the CA file must be
    // on disk before its path is handed to RequestCertificates.
    certs_ = testsupport::TestCertificates::Make();
    server_ = std::make_unique<TestHttpServer>(certs_);
    certs_.WriteCaFile(Root() / "ca.pem");
    RequestCertificates::TrustExtraAuthorities((Root() / "ca.pem").string());
    // Keeps the outcome independent of the network of the machine that runs the tests.
    engine::Network::SetReachabilityOverride(engine::NetworkReachability::ReachableViaLocalAreaNetwork);
    HostPing::SetProbeFactoryForTests([](const std::string&) { return std::make_unique<AnsweringProbe>(); });
    // Needs the running server, whose Url supplies the base address of the manifest and the
    // bundles.
    AssetsUpdateHandler::Configure("127.0.0.1", server_->Url("/idiot/android/"));
    StartPool();
  }
  void TearDown() override {
    server_.reset();
    RequestCertificates::TrustExtraAuthorities("");
    engine::Network::SetReachabilityOverride(std::nullopt);
    HostPing::SetProbeFactoryForTests(nullptr);
    AssetsUpdateHandler::ResetForTests();
    AssetsVersionMgr::ResetForTests();
    LoaderEnv::TearDown();
  }

  std::string Folder() const { return Persistent() + "/DigitalHumans/android"; }
  // The one entry is the same for all tests; what they vary is the time, which is weighed against
  // the server manifest's time.
  void WritePackageManifest(std::int64_t time) {
    const std::string dir = Streaming() + "/DigitalHumans/android";
    std::filesystem::create_directories(dir);
    AssetsVersionMgr::WriteAssetsVersion(dir + "/version.dat", time, {{"packaged.bundle", Md5("p")}});
  }
  void WriteLocalManifest(std::int64_t time, const AssetsVersionList& list) {
    std::filesystem::create_directories(Folder());
    AssetsVersionMgr::WriteAssetsVersion(Folder() + "/version.dat", time, list);
  }
  // May be called again, or after ServeBody on the same path: the later body replaces the earlier
  // one.
  void ServeManifest(std::int64_t time, const AssetsVersionList& list) {
    const Bytes data = AssetsVersionMgr::EncodeAssetsVersion(time, list);
    server_->ServeBody("/idiot/android/version_update.dat", std::string(data.begin(), data.end()));
  }
  // Runs the whole procedure from the ping on; the callback count when it has settled.
  int RunToCompletion() {
    // A count rather than a flag, so a test that expects 1 also fails when the callback comes
    // twice.
    int calls = 0;
    AssetsUpdateHandler::RunUpdate([&] { ++calls; });
    EXPECT_TRUE(RunUntil([&] { return calls > 0; }));
    Frames(60);  // nothing more arrives afterwards
    return calls;
  }
  AssetsVersionList LocalManifestOnDisk() {
    std::int64_t time = 0;
    const AssetsVersionListPtr list = AssetsVersionMgr::ReadAssetsVersion(Folder() + "/version.dat", time);
    // A missing manifest turns into an empty list, so a comparison fails with a readable
    // difference instead of dereferencing null.
    return list ? *list : AssetsVersionList{};
  }
  // Everything asked of the server except the manifest, including requests that ended in a 404.
  int FileRequests() const {
    return server_->TotalRequests() - server_->RequestCount("/idiot/android/version_update.dat");
  }

  // Declared before server_, which is built from it, so it is also destroyed after it.
  testsupport::TestCertificates certs_;
  std::unique_ptr<TestHttpServer> server_;
};

TEST_F(AssetsUpdateHandlerTest, CheckCompletesAtOnceAndFetchesNothing) {
  int calls = 0;
  AssetsUpdateHandler::Check([&] { ++calls; });
  // No frame has run yet, so the callback was made inside Check itself.
  EXPECT_EQ(calls, 1);
  // A null callback has to be accepted too.
  AssetsUpdateHandler::Check(nullptr);
  Frames(30);
  // Thirty frames later there is still no request, no ping node and no manifest in memory, so
  // Check starts nothing in the background either.
  EXPECT_EQ(server_->TotalRequests(), 0);
  EXPECT_EQ(engine::Node::Find("HostPing"), nullptr);
  EXPECT_EQ(AssetsVersionMgr::GetUpdateAssetsVersions(), nullptr);
}

TEST(AssetsUpdateHandlerSettings, DefaultServerIsAPrivateNetworkAddressOverHttps) {
  const std::string host = AssetsUpdateHandler::host();
  EXPECT_EQ(host, AssetsUpdateHandler::kDefaultHost);
  EXPECT_TRUE(host.starts_with("192.168.") || host.starts_with("10.")) << host;
  EXPECT_EQ(AssetsUpdateHandler::urlBase(), "https://" + host + "/idiot/android/");
}

TEST_F(AssetsUpdateHandlerTest, DownloadsNewAndChangedBundlesAndRecordsOnlySuccesses) {
  // The times rise from package (1000) to local (1500) to server (2000), so the server's manifest
  // is the newest and its entries are compared one by one.
  WritePackageManifest(1000);
  WriteLocalManifest(1500, {{"changed.bundle", Md5("old")}, {"kept.bundle", Md5("k")}});
  std::ofstream(Folder() + "/changed.bundle") << "old";
  server_->ServeBody("/idiot/android/changed.bundle", "new");
  server_->ServeBody("/idiot/android/added.bundle", "added");
  server_->ServeStatus("/idiot/android/missing.bundle", 404);
  // The four entries cover the four outcomes: changed has a new digest, added is unknown locally,
  // missing answers 404, and kept has the same digest and must not be requested.
  ServeManifest(2000, {{"changed.bundle", Md5("new")}, {"added.bundle", Md5("added")},
                       {"missing.bundle", Md5("m")}, {"kept.bundle", Md5("k")}});

  EXPECT_EQ(RunToCompletion(), 1);
  EXPECT_EQ(ReadAll(Folder() + "/changed.bundle"), "new");
  EXPECT_EQ(ReadAll(Folder() + "/added.bundle"), "added");
  EXPECT_FALSE(std::filesystem::exists(Folder() + "/missing.bundle"));
  EXPECT_EQ(server_->RequestCount("/idiot/android/kept.bundle"), 0);
  // Changed keeps its place with the new digest and added goes to the end. Missing is left out, so
  // the record does not claim a file that never arrived.
  EXPECT_EQ(LocalManifestOnDisk(),
            (AssetsVersionList{{"changed.bundle", Md5("new")}, {"kept.bundle", Md5("k")}, {"added.bundle", Md5("added")}}));
  EXPECT_TRUE(HasLocal(engine::LogType::Log, "ping 127.0.0.1 结果,time=3"));
  EXPECT_TRUE(HasLocal(engine::LogType::Log, "开始更新文件---》" + server_->Url("/idiot/android/added.bundle") +
                                                 ",added.bundle," + Md5("added")));
  EXPECT_TRUE(HasLocal(engine::LogType::Log, "所有更新的文件下载完成---》"));
  // The in-memory list already points the avatar loader at the download.
  EXPECT_EQ(AssetsVersionMgr::GetAssetLocalPath("added.bundle"), Folder() + "/added.bundle");
}

TEST_F(AssetsUpdateHandlerTest, NothingToDoWhenEveryEntryIsAlreadyDownloaded) {
  WritePackageManifest(1000);
  // No a.bundle is put on disk, so "already downloaded" is decided from the manifest entries and
  // not from the files.
  WriteLocalManifest(1500, {{"a.bundle", Md5("a")}});
  // The server's time is newer than both others, yet the equal digest is enough to end the run.
  ServeManifest(2000, {{"a.bundle", Md5("a")}});
  EXPECT_EQ(RunToCompletion(), 1);
  EXPECT_TRUE(HasLocal(engine::LogType::Warning, "更新检查结束，远程文件已经下载过"));
  EXPECT_EQ(FileRequests(), 0);
}

TEST_F(AssetsUpdateHandlerTest, AnOlderServerManifestDeletesTheDownloads) {
  WritePackageManifest(3000);
  WriteLocalManifest(3500, {{"a.bundle", Md5("a")}});
  std::ofstream(Folder() + "/a.bundle") << "a";
  // The digest differs from the local one, so going by entries alone a.bundle would be downloaded;
  // the time 2000, older than the package's 3000, has to win.
  ServeManifest(2000, {{"a.bundle", Md5("b")}});
  EXPECT_EQ(RunToCompletion(), 1);
  EXPECT_TRUE(HasLocal(engine::LogType::Warning, "安装包中的资源比较新，删除本地文件，更新结束"));
  // The whole folder goes, the local manifest included.
  EXPECT_FALSE(std::filesystem::exists(Folder()));
  EXPECT_EQ(FileRequests(), 0);
  // The in-memory list goes with the files: the loader is sent to the packaged bundle again.
  ASSERT_NE(AssetsVersionMgr::GetUpdateAssetsVersions(), nullptr);
  // The list is empty rather than null, and the path lookup below then falls back to the packaged
  // file.
  EXPECT_TRUE(AssetsVersionMgr::GetUpdateAssetsVersions()->empty());
  EXPECT_EQ(AssetsVersionMgr::GetAssetLocalPath("a.bundle"), Streaming() + "/DigitalHumans/android/a.bundle");
}

TEST_F(AssetsUpdateHandlerTest, MissingOrUnreadableServerManifestEndsTheRun) {
  WritePackageManifest(1000);
  EXPECT_EQ(RunToCompletion(), 1);  // nothing served: 404
  EXPECT_TRUE(HasLocal(engine::LogType::Warning, "更新检查结束，没有请求到服务器上的版本文件"));

  server_->ServeBody("/idiot/android/version_update.dat", "not a manifest");
  EXPECT_EQ(RunToCompletion(), 1);
  EXPECT_TRUE(HasLocal(engine::LogType::Warning, "更新检查结束，没有解析到版本文件"));
  // A well-formed manifest with no entries ends the run with the same message as one that cannot
  // be read.
  ServeManifest(2000, {});
  // The run before logged the same warning, which would satisfy the check below even if this run
  // logged nothing.
  localLines.clear();
  EXPECT_EQ(RunToCompletion(), 1);
  EXPECT_TRUE(HasLocal(engine::LogType::Warning, "更新检查结束，没有解析到版本文件"));
  EXPECT_FALSE(std::filesystem::exists(Folder() + "/version.dat"));
}

TEST_F(AssetsUpdateHandlerTest, NamesThatAreNotPlainFileNamesAreRefused) {
  WritePackageManifest(1000);
  server_->ServeBody("/idiot/android/good.bundle", "good");
  // Six of the seven names climb out, nest, use a backslash, name a folder or are empty. The good
  // one comes last, which shows that a refused entry is skipped and does not stop the run.
  ServeManifest(2000, {{"../escape.bundle", "1"}, {"sub/dir.bundle", "2"}, {"back\\slash.bundle", "3"},
                       {"..", "4"}, {".", "5"}, {"", "6"}, {"good.bundle", Md5("good")}});
  EXPECT_EQ(RunToCompletion(), 1);
  EXPECT_EQ(FileRequests(), 1);
  EXPECT_EQ(ReadAll(Folder() + "/good.bundle"), "good");
  // "../escape.bundle" joined to the download folder would land here, one level up.
  EXPECT_FALSE(std::filesystem::exists(Persistent() + "/DigitalHumans/escape.bundle"));
  EXPECT_EQ(LocalManifestOnDisk(), (AssetsVersionList{{"good.bundle", Md5("good")}}));
  EXPECT_TRUE(HasLocal(engine::LogType::Warning, "更新文件名不合法，不下载---》../escape.bundle"));
}

// The local update manifest lives beside the downloads under its own name; a server entry of
// that name would overwrite it with whatever the server sends.
TEST_F(AssetsUpdateHandlerTest, TheLocalManifestsOwnNameIsRefused) {
  WritePackageManifest(1000);
  server_->ServeBody("/idiot/android/version.dat", "not a manifest");
  server_->ServeBody("/idiot/android/version.dat.part", "not a manifest");
  server_->ServeBody("/idiot/android/good.bundle", "good");
  // The digests match the bodies served above, so a digest check would let both files through;
  // they have to be refused by name.
  ServeManifest(2000, {{"version.dat", Md5("not a manifest")}, {"version.dat.part", Md5("not a manifest")},
                       {"good.bundle", Md5("good")}});
  EXPECT_EQ(RunToCompletion(), 1);
  EXPECT_EQ(server_->RequestCount("/idiot/android/version.dat"), 0);
  EXPECT_EQ(server_->RequestCount("/idiot/android/version.dat.part"), 0);
  EXPECT_EQ(LocalManifestOnDisk(), (AssetsVersionList{{"good.bundle", Md5("good")}}));
  EXPECT_TRUE(HasLocal(engine::LogType::Warning, "更新文件名不合法，不下载---》version.dat"));
}

// "#", "?" and "%" mean something in a URL: unescaped, "a#b?c%d.bundle" would fetch "/a" and
// record that body under the entry's digest.
TEST_F(AssetsUpdateHandlerTest, NamesArePercentEncodedInUrls) {
  WritePackageManifest(1000);
  // Besides the URL characters it has a space and a three-byte UTF-8 character, both of which need
  // encoding too.
  const std::string name = "a#b?c%d 头.bundle";
  server_->ServeBody("/idiot/android/" + name, "right");  // the server sees the decoded path
  server_->ServeBody("/idiot/android/a", "wrong");
  ServeManifest(2000, {{name, Md5("right")}});
  EXPECT_EQ(RunToCompletion(), 1);
  EXPECT_EQ(server_->RequestCount("/idiot/android/a"), 0);
  EXPECT_EQ(ReadAll(Folder() + "/" + name), "right");
  // The file and the manifest keep the plain name; the encoded form is for the URL.
  EXPECT_EQ(LocalManifestOnDisk(), (AssetsVersionList{{name, Md5("right")}}));
  // "#" becomes %23, "?" %3F, "%" %25, the space %20, and the last character its three bytes E5 A4
  // B4.
  const std::string encodedUrl = server_->Url("/idiot/android/a%23b%3Fc%25d%20%E5%A4%B4.bundle");
  EXPECT_TRUE(HasLocal(engine::LogType::Log, "开始更新文件---》" + encodedUrl + "," + name + "," + Md5("right")));
}

TEST_F(AssetsUpdateHandlerTest, AnUnreachableHostEndsTheRunAtOnce) {
  // Replaces the reachability set in SetUp; TearDown clears it in either case.
  engine::Network::SetReachabilityOverride(engine::NetworkReachability::NotReachable);
  int calls = 0;
  AssetsUpdateHandler::RunUpdate([&] { ++calls; });
  Frames(1);  // the new "HostPing" node starts, finds no network and answers at once
  EXPECT_EQ(calls, 1);
  // With no network the reported time is -2 instead of the probe's 3.
  EXPECT_TRUE(HasLocal(engine::LogType::Log, "ping 127.0.0.1 结果,time=-2"));
  Frames(30);
  // Later frames bring no second callback, and the manifest is not asked for either.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(server_->TotalRequests(), 0);
}

TEST(AssetsUpdateHandlerNames, PlainFileNames) {
  EXPECT_TRUE(AssetsUpdateHandler::IsPlainFileName("avatar.bundle"));
  // Leading dots are fine; it is the exact names "." and ".." that are refused.
  EXPECT_TRUE(AssetsUpdateHandler::IsPlainFileName("..hidden"));
  // The length 3 is needed for the last name: built from the literal alone it would end at the
  // zero byte and be "a", a valid name.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "/abs", "a\\b", std::string("a\0b", 3)})
    EXPECT_FALSE(AssetsUpdateHandler::IsPlainFileName(bad)) << bad;
}

}  // namespace
