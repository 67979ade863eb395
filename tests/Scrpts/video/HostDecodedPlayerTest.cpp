// The host-decoded player against the desktop host's frame server: descriptions, frame order
// and looping, missing frames, the two transfer modes and broken mode-1 replies.
#include <gtest/gtest.h>

#include <deque>
#include <numeric>

#include "Scrpts/VideoPlayerController.h"
#include "Scrpts/VideoPlayerForAndroid.h"
#include "apps/lumo-host/HostVideoFrames.h"
#include "engine/render/ImageCodec.h"
#include "engine/render/Texture2D.h"
#include "tests/Scrpts/video/VideoTestEnv.h"
#include "tests/engine/render/RenderTestUtil.h"
#include "tests/engine/video/ClipMaker.h"

namespace {

using Player = VideoPlayerForAndroid;
constexpr int kSide = 32;

// Writes `count` PNG frames whose pictures carry their index.
void WriteIndexFrames(const std::string& folder, int count) {
  for (int i = 0; i < count; ++i) {
    // The clip helper delivers the top row first, while the encoder is given the bottom row first,
    // so the loop below turns the rows over. Row 0 goes to row 31, and each row has 32 * 4 = 128
    // bytes.
    std::vector<std::uint8_t> topFirst = engine::clips::IndexFrame(kSide, kSide, i, false);
    std::vector<std::uint8_t> bottomFirst(topFirst.size());
    const std::size_t row = kSide * 4;
    for (int y = 0; y < kSide; ++y)
      std::copy_n(topFirst.data() + y * row, row, bottomFirst.data() + (kSide - 1 - y) * row);
    const auto png = engine::ImageCodec::EncodePng(bottomFirst, kSide, kSide, 4);
    char name[32];
    // Padding to four digits keeps the order by name the same as the order by number, so
    // frame_0010 comes after frame_0009.
    std::snprintf(name, sizeof(name), "/frame_%04d.png", i);
    // The stream is a temporary that is flushed and closed at the end of this statement, so each
    // file is complete before the host loads the folder.
    std::ofstream(folder + name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                         static_cast<std::streamsize>(png.size()));
  }
}

// Returns -2 when there is no readable texture. That can never be a frame index, so a missing
// picture fails a comparison instead of passing for frame 0.
int ShownIndex(const std::shared_ptr<engine::Texture>& texture) {
  auto* t = dynamic_cast<engine::Texture2D*>(texture.get());
  if (!t) return -2;
  return engine::clips::ReadIndex(t->GetRawTextureData().data(), t->width(), t->height(), true);
}

class HostDecodedTest : public videotest::VideoEnv {
 protected:
  // The frames must be on disk before Load reads the folder, and the host must be loaded before
  // Install connects it to the bridge.
  void SetUp() override {
    VideoEnv::SetUp();
    folder_ = Folder("frames");
    WriteIndexFrames(folder_, frames_);
    ASSERT_TRUE(host_.Load(folder_));
    host_.Install(*bridge_, *activity_);
  }
  // Replaces the description handler with a queue of answers (none = null).
  void Describe(std::deque<std::optional<std::vector<std::int32_t>>> answers) {
    // Each description call takes one answer off the queue, so a test has to supply at least as
    // many answers as it makes calls; front() on an empty queue is undefined. The queue is a
    // member because the handler runs after this method has returned.
    answers_ = std::move(answers);
    bridge_->SetHandler(*activity_, Player::INIT_DATA_METHOD, [this](std::span<const engine::HostArg>) {
      auto a = answers_.front();
      answers_.pop_front();
      return a ? engine::HostValue(*a) : engine::HostValue{};
    });
  }
  // Taking the calls also empties the record, so each use lists only the frame calls made since
  // the one before. Description calls are left out.
  std::vector<std::string> FrameMethodsCalled() {
    std::vector<std::string> out;
    for (const auto& c : bridge_->TakeCalls())
      if (c.method != Player::INIT_DATA_METHOD) out.push_back(c.method);
    return out;
  }

  // The loop test's expected indices and the hand-written descriptions below use the same count of
  // 250.
  int frames_ = 250;
  std::string folder_;
  lumo_host::HostVideoFrames host_;
  std::deque<std::optional<std::vector<std::int32_t>>> answers_;
};

TEST_F(HostDecodedTest, PlaysEveryFrameInOrderAndLoops) {
  Player player;
  int prepared = 0, started = 0;
  player.OnPrepare = [&] {
    ++prepared;
    EXPECT_EQ(started, 0) << "prepare comes first";
  };
  player.OnStart = [&] { ++started; };
  player.Play("clip.mp4");
  // Both callbacks run inside Play, so they can be checked without stepping a frame.
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(player.IsPlaying());
  EXPECT_EQ(player.GetSize(), (VideoSize{kSide, kSide}));
  EXPECT_EQ(host_.describedPaths(), std::vector<std::string>{"clip.mp4"});

  std::vector<int> shown;
  // Each GetTexture call asks the host for one frame. The 251st call is one past the end and has
  // to wrap around to frame 0.
  for (int i = 0; i < 251; ++i) shown.push_back(ShownIndex(player.GetTexture()));
  std::vector<int> expected(250);
  std::iota(expected.begin(), expected.end(), 0);
  expected.push_back(0);
  EXPECT_EQ(host_.requestedIndices(), expected);
  EXPECT_EQ(shown, expected) << "each decoded picture is the frame asked for";
}

TEST_F(HostDecodedTest, MissingFrameIsAskedForAgain) {
  Player player;
  player.Play("clip.mp4");
  host_.DropOnce(2);
  std::vector<bool> delivered;
  // The index moves on only after a frame has arrived. The third call asks for frame 2 and gets
  // nothing, the fourth asks for 2 again, and the fifth goes on to 3.
  for (int i = 0; i < 5; ++i) delivered.push_back(player.GetTexture() != nullptr);
  EXPECT_EQ(host_.requestedIndices(), (std::vector<int>{0, 1, 2, 2, 3}));
  EXPECT_EQ(delivered, (std::vector<bool>{true, true, false, true, true}));
}

TEST_F(HostDecodedTest, TransferModeIsKeptWhenADescriptionLeavesItOut) {
  Player player;
  bridge_->SetRecording(true);
  // A description holds width, height, frame count and, optionally, the transfer mode. The 99 in a
  // fifth place has to be ignored.
  Describe({std::vector<std::int32_t>{kSide, kSide, 250}, std::vector<std::int32_t>{kSide, kSide, 250, 1, 99},
            std::vector<std::int32_t>{kSide, kSide, 250}});
  player.Play("a");
  ASSERT_NE(player.GetTexture(), nullptr);
  EXPECT_EQ(FrameMethodsCalled(), std::vector<std::string>{Player::FRAME_DATA_METHOD}) << "new player: mode 0";
  player.Play("b");
  EXPECT_EQ(ShownIndex(player.GetTexture()), 0);
  EXPECT_EQ(FrameMethodsCalled(), std::vector<std::string>{Player::FRAME_ADDRESS_METHOD});
  player.Play("c");
  // The third description has no mode field, so the value set by the second one stays in force for
  // this player. Only a new player starts at mode 0.
  EXPECT_EQ(player.videoDataType, 1);
  ASSERT_NE(player.GetTexture(), nullptr);
  EXPECT_EQ(FrameMethodsCalled(), std::vector<std::string>{Player::FRAME_ADDRESS_METHOD}) << "mode 1 kept";
}

TEST_F(HostDecodedTest, InvalidDescriptionsAreRefused) {
  using D = std::optional<std::vector<std::int32_t>>;
  using V = std::vector<std::int32_t>;
  // The cases are no answer, too few fields, no frames, a negative width, a height of zero and an
  // empty answer. A description needs at least three fields, and all three must be positive.
  const D refused[] = {std::nullopt, V{720, 1280}, V{720, 1280, 0}, V{-1, 1280, 250}, V{720, 0, 250}, V{}};
  for (const D& d : refused) {
    // A new player for each case keeps an earlier description from hiding a refusal.
    Player player;
    int callbacks = 0;
    player.OnPrepare = [&] { ++callbacks; };
    player.OnStart = [&] { ++callbacks; };
    Describe({d});
    player.Play("clip.mp4");
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(player.GetTexture(), nullptr);
  }
}

TEST_F(HostDecodedTest, ModeOneRepliesAreValidatedBeforeAnythingIsRead) {
  // The reply carries the address of these bytes, so the vector has to outlive the whole loop.
  // Frame 7 is used because the player asks for frame 0: seeing a 7 proves that the picture was
  // read from this block.
  const std::vector<std::uint8_t> png = *host_.FrameBytes(7);
  const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(png.data()));
  const std::string length = std::to_string(png.size());
  struct Case {
    std::optional<std::string> reply;
    bool accepted;
  };
  // A valid reply is a decimal address, a bar and a decimal length. The value 67108865 is one more
  // than 64 * 1024 * 1024, so it tests the first length above that limit.
  const Case cases[] = {
      {address + "|" + length, true},
      {" \t" + address + "|" + length + " \r\n", true},  // white space around it
      {address + "|" + length + "|ignored|too", true},     // fields after the second
      {"0|" + length, false},                              // address below 1
      {"-4|" + length, false},
      {address + length, false},                           // no separator
      {"", false},
      {std::nullopt, false},
      {"0x10|" + length, false},                           // not decimal
      {address + "|12abc", false},
      {address + "|", false},
      {address + "|0", false},                             // lengths no frame can have
      {address + "|-5", false},
      {address + "|67108865", false},
      {address + "|99999999999", false},                   // beyond 32 bits
  };
  for (const Case& c : cases) {
    Player player;
    // The fourth field selects mode 1, which makes the player ask for an address instead of the
    // bytes.
    Describe({std::vector<std::int32_t>{kSide, kSide, 250, 1}});
    // This replaces the handler that the host installed. It refers to the current case, so it is
    // set again in each round.
    bridge_->SetHandler(*activity_, Player::FRAME_ADDRESS_METHOD, [&](std::span<const engine::HostArg>) {
      return c.reply ? engine::HostValue(*c.reply) : engine::HostValue{};
    });
    player.Play("clip.mp4");
    const auto texture = player.GetTexture();
    const std::string what = c.reply ? "'" + *c.reply + "'" : "null";
    EXPECT_EQ(texture != nullptr, c.accepted) << what;
    // A refused reply counts as a missing frame: the index stays at 0 and the same frame would be
    // asked for next.
    EXPECT_EQ(player.currFrameIndex, c.accepted ? 1 : 0) << what;
    if (c.accepted) {
      EXPECT_EQ(ShownIndex(texture), 7) << what;
    }
  }
}

TEST_F(HostDecodedTest, ModeOneReadsTheHostsBlockAndOtherModesShowNothing) {
  host_.SetMode(1);
  Player player;
  player.Play("clip.mp4");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ShownIndex(player.GetTexture()), i);

  // The mode travels in the description, so it takes effect only with the next Play.
  host_.SetMode(2);
  bridge_->SetRecording(true);
  player.Play("clip.mp4");
  // The size and the frame count are valid, so playback starts even though the mode is unknown.
  // GetTexture then returns null without calling the host for a frame.
  EXPECT_TRUE(player.IsPlaying());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(player.GetTexture(), nullptr);
  EXPECT_TRUE(FrameMethodsCalled().empty());
}

TEST_F(HostDecodedTest, StopThenPlayStartsAtFrameZero) {
  Player player;
  player.Play("clip.mp4");
  for (int i = 0; i < 4; ++i) player.GetTexture();
  player.Stop();
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(player.GetTexture(), nullptr);
  player.Play("clip.mp4");
  player.GetTexture();
  // The GetTexture call after Stop left no request behind, and the new Play began at 0 instead of
  // going on with 4.
  EXPECT_EQ(host_.requestedIndices(), (std::vector<int>{0, 1, 2, 3, 0}));
}

TEST_F(HostDecodedTest, FailingHostMethodsAndBadImagesDoNotStopPlayback) {
  Player player;
  player.Play("clip.mp4");
  // A host method that throws must not let the exception out of GetTexture. No frame was
  // delivered, so the index stays at 0.
  bridge_->SetHandler(*activity_, Player::FRAME_DATA_METHOD, [](std::span<const engine::HostArg>) -> engine::HostValue {
    throw engine::HostCallError("java.lang.IllegalStateException: decoder gone");
  });
  EXPECT_EQ(player.GetTexture(), nullptr);
  EXPECT_EQ(player.currFrameIndex, 0);
  bridge_->SetHandler(*activity_, Player::FRAME_DATA_METHOD, [](std::span<const engine::HostArg>) {
    return engine::HostValue(std::vector<std::uint8_t>{1, 2, 3});
  });
  EXPECT_NE(player.GetTexture(), nullptr) << "an undecodable frame still counts";
  // Unlike a failed call, a frame that arrives but does not decode moves the index on. Otherwise
  // one damaged picture would be asked for again and again.
  EXPECT_EQ(player.currFrameIndex, 1);
  EXPECT_EQ(player.outputTexture->width(), 100) << "the texture keeps what it had";
}

// A run of frames that do not decode is logged once, at its first frame, and once more when
// frames decode again; nothing in between (the error log reaches the host's saved log).
TEST_F(HostDecodedTest, ARunOfUndecodableFramesLogsItsStartAndTheRecoveryOnly) {
  std::vector<std::pair<engine::LogType, std::string>> lines;
  const auto token = engine::Log::Subscribe([&](const std::string& m, const std::string&, engine::LogType t) {
    lines.emplace_back(t, m);
  });
  std::ifstream in(folder_ + "/frame_0000.png", std::ios::binary);
  // The extra parentheses around the first iterator keep the compiler from reading this line as a
  // function declaration.
  const std::vector<std::uint8_t> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Frames 0-9 and 13-14 are broken, 10-12 good.
  bridge_->SetHandler(*activity_, Player::FRAME_DATA_METHOD, [&](std::span<const engine::HostArg> args) {
    const int index = std::get<std::int32_t>(args[0]);
    const bool broken = index < 10 || index > 12;
    return engine::HostValue(broken ? std::vector<std::uint8_t>{1, 2, 3} : good);
  });
  Player player;
  player.Play("clip.mp4");
  // Fifteen calls cover frames 0 to 14. The broken ones also return a texture, because the player
  // hands out the one it already has.
  for (int i = 0; i < 15; ++i) EXPECT_NE(player.GetTexture(), nullptr) << i;
  engine::Log::Unsubscribe(token);

  std::vector<std::string> errors, notes;
  for (const auto& [type, text] : lines) {
    // All errors are collected, so an unexpected one from elsewhere would fail the count. Plain
    // log lines are kept only if they come from this player.
    if (type == engine::LogType::Error) errors.push_back(text);
    if (type == engine::LogType::Log && text.starts_with("VideoPlayerForAndroid")) notes.push_back(text);
  }
  ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
  EXPECT_TRUE(errors[0].starts_with("VideoPlayerForAndroid: frame 0 does not decode")) << errors[0];
  EXPECT_TRUE(errors[1].starts_with("VideoPlayerForAndroid: frame 13 does not decode")) << errors[1];
  // The 10 in brackets is the length of the first broken run, frames 0 to 9. The second run has no
  // recovery line, since no good frame follows it.
  EXPECT_EQ(notes, std::vector<std::string>{"VideoPlayerForAndroid: frames decode again from frame 10 (10 did not)"});
  // The good frames 10 to 12 all use the bytes of frame_0000.png, so the picture reads as 0 and
  // not as 12.
  EXPECT_EQ(ShownIndex(player.outputTexture), 0) << "the last good frame stays shown";

  // A new video starts a new run: its first broken frame is logged again.
  lines.clear();
  const auto again = engine::Log::Subscribe([&](const std::string& m, const std::string&, engine::LogType t) {
    lines.emplace_back(t, m);
  });
  player.Play("other.mp4");
  player.GetTexture();
  engine::Log::Unsubscribe(again);
  // Exactly one line of any kind also means that the unfinished run of the first video does not
  // produce a late recovery line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, engine::LogType::Error);
}

TEST_F(HostDecodedTest, WithoutAHostActivityNothingPlays) {
  // The activity is held in two places, the static field on the host side and the stored value in
  // the bridge API. Both are cleared before the player is constructed.
  bridge_->SetStaticField(LumoAppBridgeApi::PLAYER_CLASS, LumoAppBridgeApi::ACTIVITY_FIELD, std::nullopt);
  LumoAppBridgeApi::androidActivity.reset();
  Player player;
  int callbacks = 0;
  player.OnStart = [&] { ++callbacks; };
  player.Play("clip.mp4");
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(callbacks, 0);
  EXPECT_TRUE(host_.describedPaths().empty());
}

TEST_F(HostDecodedTest, DestroyForgetsTheHostAndTheTexture) {
  Player player;
  // The player has a texture from the moment it is constructed, before any video gives it a size.
  EXPECT_EQ(player.outputTexture->width(), 100);
  EXPECT_EQ(player.outputTexture->format(), engine::TextureFormat::RGBA32);
  EXPECT_FALSE(player.outputTexture->mipChain());
  player.Destroy();
  EXPECT_EQ(player.outputTexture, nullptr);
  EXPECT_FALSE(player.androidActivity.has_value());
  // Without its activity the player has no host to ask, so Play after Destroy must be harmless and
  // start nothing.
  player.Play("clip.mp4");
  EXPECT_FALSE(player.IsPlaying());
}

TEST(SbytesConvertToBytesTest, KeepsTheBits) {
  // The bits are reinterpreted, not clamped: -1 becomes 255 and -128 becomes 128, while 0 to 127
  // stay as they are.
  const std::int8_t signedBytes[] = {-1, 0, 127, -128, 5};
  EXPECT_EQ(VideoPlayerForAndroid::SbytesConvertToBytes(signedBytes),
            (std::vector<std::uint8_t>{255, 0, 127, 128, 5}));
}

// The whole road: the controller pulls host frames into its render texture each frame.
TEST_F(HostDecodedTest, ControllerShowsHostFramesInItsRenderTexture) {
  host_.SetMode(1);
  WriteScene("Video", R"({"nodes":[
    {"name":"VideoImage","active":false,"components":[{"type":"RawImage"}]},
    {"name":"ObjectForVideo","components":[{"type":"VideoPlayerController","mediaDisplay":"VideoImage"}]}]})");
  ASSERT_TRUE(engine::Runtime::Get().Boot("Video"));
  auto* controller = engine::Node::Find("ObjectForVideo")->GetComponent<VideoPlayerController>();
  ASSERT_NE(controller, nullptr);
  controller->videoPlayer->Play(folder_);
  EXPECT_TRUE(engine::Node::Find("VideoImage") != nullptr) << "shown on start";
  EXPECT_EQ(controller->mediaDisplay.texture(), controller->renderTexture);
  ASSERT_NE(controller->renderTexture, nullptr);
  EXPECT_EQ(controller->renderTextureWidth, kSide);
  // One step pulls exactly one frame, so after step i the render texture shows frame i. A second
  // pull in the same step would skip pictures and fail here.
  for (int i = 0; i < 3; ++i) {
    engine::Runtime::Get().Step();
    const auto img = lumo::rendertest::ReadTarget(controller->renderTexture.get());
    EXPECT_EQ(engine::clips::ReadIndex(img.rgba.data(), img.width, img.height, true), i);
  }
}

}  // namespace
