/*
 * Checks how a request record gathers callbacks and answers them when its transfer completes.
 * Callbacks run in the order they were added and receive the record's own URL. Disposing ends the
 * record: the list is emptied, and later additions or completions have no effect.
 */
#include "Scrpts/Loaders/RequestInfo.h"

#include <gtest/gtest.h>

using namespace Loaders;

namespace {

TEST(RequestInfo, CallsEveryCallbackOnceInOrderWithTheRecordsUrl) {
  RequestFileInfo info("http://h/a.png", "/tmp/a.png");
  EXPECT_EQ(info.Type(), RequestType::File);
  EXPECT_EQ(info.SavePath(), "/tmp/a.png");
  std::vector<std::string> calls;
  info.AddCallback([&](const std::string& url, bool r) { calls.push_back("1 " + url + (r ? " T" : " F")); });
  info.AddCallback(nullptr);  // stored, skipped at completion
  info.AddCallback([&](const std::string& url, bool r) { calls.push_back("3 " + url + (r ? " T" : " F")); });
  EXPECT_EQ(info.GetCallbacks().size(), 3u);

  info.OnLoaded(true, "the requester's text is not passed on");
  info.Dispose();
  EXPECT_EQ(calls, (std::vector<std::string>{"1 http://h/a.png T", "3 http://h/a.png T"}));
  EXPECT_TRUE(info.IsDisposed());
  EXPECT_TRUE(info.GetCallbacks().empty());

  info.AddCallback([&](const std::string&, bool) { calls.push_back("late"); });
  // Both late steps are tried, and the count stays at the two calls made before disposal.
  info.OnLoaded(false, "");
  EXPECT_EQ(calls.size(), 2u);
}

TEST(RequestInfo, ACallbackAddedDuringCompletionGetsTheSameResult) {
  RequestDataInfo info("u");
  auto body = std::make_shared<const Bytes>(Bytes{1, 2});
  std::vector<DataResult> seen;
  info.AddCallback([&](const std::string&, const DataResult& d) {
    seen.push_back(d);
    // A caller that asks again from inside its callback joins this completion; enough
    // additions to move the list's storage while a callback runs.
    for (int i = 0; i < 40; ++i) info.AddCallback([&](const std::string&, const DataResult& d2) { seen.push_back(d2); });
  });
  info.OnLoaded(body, "");
  // One outer call plus the 40 it added makes 41; the added ones run in the same completion.
  ASSERT_EQ(seen.size(), 41u);
  // Compares shared pointers, so each callback must get the very same body object and not an equal
  // copy.
  for (const auto& d : seen) EXPECT_EQ(d, body);
}

TEST(RequestInfo, KindsAndFields) {
  EXPECT_EQ(RequestDataInfo("u").Type(), RequestType::Data);
  EXPECT_EQ(RequestImageInfo("u").Type(), RequestType::Image);
  RequestAssetBundleInfo bundle("u", true);
  EXPECT_EQ(bundle.Type(), RequestType::AssetBundle);
  EXPECT_TRUE(bundle.IsAutoUnload());
  EXPECT_FALSE(bundle.IsRequesting);
  // Pins the number behind the enumerator, so reordering the kinds fails here.
  EXPECT_EQ(static_cast<int>(RequestType::Image), 4);
}

}  // namespace
