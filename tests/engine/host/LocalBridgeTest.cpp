// LocalBridge: the in-process host of C++ hosts and tests, and the shared JavaBridge helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/host/LocalBridge.h"

namespace {

using engine::HostArg;
using engine::HostBytes;
using engine::HostCallError;
using engine::HostObject;
using engine::HostReturn;
using engine::HostValue;
using engine::LocalBridge;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks the in-process bridge, where C++ handlers stand in for Java methods, and the helpers it
// shares with other bridges. Tests register handlers on an object or class name, call through the
// bridge, and look at what the handler, the observer or the recording saw. Arguments reach a
// handler as views of the caller's data, so whatever is kept beyond the call is first copied into
// a HostValue. Failures carry the texts a Java VM would give, which lets callers handle both kinds
// of host alike.
TEST(JavaBridgeTest, SignatureFollowsArgumentsAndResult) {
  const std::vector<std::uint8_t> bytes{1};
  struct Case {
    std::vector<HostArg> args;
    HostReturn returns;
    const char* signature;
  };
  // Argument codes follow one another without separators, and the result code comes after the
  // bracket: a string, an int and bytes returning nothing give (Ljava/lang/String;I[B)V. A bool
  // maps to Z and is not widened to I, and a string_view counts as a string like a literal does.
  const Case cases[] = {
      {{}, HostReturn::Void, "()V"},
      {{"s", 1, HostBytes(bytes)}, HostReturn::Void, "(Ljava/lang/String;I[B)V"},
      {{HostBytes(bytes), 540, 960}, HostReturn::Void, "([BII)V"},
      {{"path"}, HostReturn::IntArray, "(Ljava/lang/String;)[I"},
      {{3}, HostReturn::ByteArray, "(I)[B"},
      {{3}, HostReturn::String, "(I)Ljava/lang/String;"},
      {{true, 2, std::string_view("x")}, HostReturn::Void, "(ZILjava/lang/String;)V"},
  };
  for (const Case& c : cases) EXPECT_EQ(engine::HostMethodSignature(c.args, c.returns), c.signature);
}

TEST(JavaBridgeTest, CurrentBridgeIsProcessWide) {
  // Needs a process in which no bridge is set, so a test that sets one has to clear it again, as
  // this one does at its end.
  EXPECT_EQ(engine::JavaBridge::Get(), nullptr);
  auto bridge = std::make_shared<LocalBridge>();
  engine::JavaBridge::Set(bridge);
  EXPECT_EQ(engine::JavaBridge::Get(), bridge);
  engine::JavaBridge::Set(nullptr);
  EXPECT_EQ(engine::JavaBridge::Get(), nullptr);
}

// GoogleTest builds a new fixture for each test, so handlers, static fields and recorded calls do
// not carry over.
class LocalBridgeTest : public ::testing::Test {
 protected:
  LocalBridge bridge;
  // Created from bridge, so it must stay declared after it.
  HostObject activity = bridge.CreateObject("activity");
};

TEST_F(LocalBridgeTest, StaticFieldIsNoneUntilSetUnderEitherSpellingOfTheClass) {
  EXPECT_FALSE(bridge.GetStaticObjectField("com/lumo3d/player/LumoPlayer", "currentActivity"));
  // Written under the dotted name and read under the slashed one; both spellings must lead to the
  // same field.
  bridge.SetStaticField("com.lumo3d.player.LumoPlayer", "currentActivity", activity);
  auto read = bridge.GetStaticObjectField("com/lumo3d/player/LumoPlayer", "currentActivity");
  ASSERT_TRUE(read);
  // Compares identity, so another object that merely had the name "activity" would not pass.
  EXPECT_TRUE(read->SameHandle(activity));
  EXPECT_FALSE(bridge.GetStaticObjectField("com/lumo3d/player/LumoPlayer", "otherField"));
  // Storing nullopt acts like a Java null: the field reads as none again.
  bridge.SetStaticField("com/lumo3d/player/LumoPlayer", "currentActivity", std::nullopt);
  EXPECT_FALSE(bridge.GetStaticObjectField("com.lumo3d.player.LumoPlayer", "currentActivity"));
}

TEST_F(LocalBridgeTest, HandlersReceiveArgumentsAndReturnEveryKind) {
  std::vector<HostValue> seen;
  bridge.SetHandler(activity, "sendScreenCaptureData", [&](std::span<const HostArg> args) {
    // The byte argument is only a view of the caller's buffer; ToHostValue turns it into an owned
    // vector that can be compared after the call.
    for (const HostArg& arg : args) seen.push_back(engine::ToHostValue(arg));
    return HostValue{};
  });
  bridge.SetHandler(activity, "getAIDigitalPeopleVideoInitData",
                    [](std::span<const HostArg> args) -> HostValue {
                      // An empty HostValue plays the part of a Java null, so the typed call
                      // returns nullopt. The lambda states its result type because its two returns
                      // would otherwise have none in common.
                      if (std::get<std::string_view>(args[0]) == "missing") return {};
                      return std::vector<std::int32_t>{720, 1280, 250};
                    });
  bridge.SetHandler(activity, "getAIDigitalPeopleVideoFrameData", [](std::span<const HostArg> args) {
    // The argument sets the length, so a call with 2 returns two bytes of 9.
    return HostValue(std::vector<std::uint8_t>(static_cast<std::size_t>(std::get<std::int32_t>(args[0])), 9));
  });
  bridge.SetHandler(activity, "getAIDigitalPeopleVideoFrameDataAddress",
                    [](std::span<const HostArg>) { return HostValue(std::string("42|3")); });

  const std::vector<std::uint8_t> frame{1, 2, 3};
  bridge.CallVoid(activity, "sendScreenCaptureData", {HostBytes(frame), 540, 960});
  EXPECT_EQ(seen, (std::vector<HostValue>{frame, 540, 960}));
  EXPECT_THAT(*bridge.CallIntArray(activity, "getAIDigitalPeopleVideoInitData", {"a.mp4"}), ElementsAre(720, 1280, 250));
  EXPECT_EQ(bridge.CallIntArray(activity, "getAIDigitalPeopleVideoInitData", {"missing"}), std::nullopt);
  EXPECT_EQ(bridge.CallByteArray(activity, "getAIDigitalPeopleVideoFrameData", {2}), (std::vector<std::uint8_t>{9, 9}));
  EXPECT_EQ(bridge.CallString(activity, "getAIDigitalPeopleVideoFrameDataAddress", {0}), "42|3");
}

TEST_F(LocalBridgeTest, FailuresAreHostCallErrorsAsOnAJavaVm) {
  bridge.SetHandler(activity, "getAIDigitalPeopleVideoInitData",
                    [](std::span<const HostArg>) { return HostValue(std::vector<std::int32_t>{1}); });
  bridge.SetHandler(activity, "fail", [](std::span<const HostArg>) -> HostValue {
    // The text of a C++ exception thrown by a handler becomes the text of the HostCallError, which
    // lets a test imitate any Java exception.
    throw std::runtime_error("java.lang.IllegalStateException: boom");
  });
  LocalBridge other;
  const HostObject foreign = other.CreateObject("foreign");

  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  // A handler's result has to match the kind the caller asked for. On a Java VM the result type is
  // part of the method signature, so a mismatch, including a value returned to a void call, is
  // reported as a missing method.
  const Case cases[] = {
      {"unknown method", [&] { bridge.CallVoid(activity, "noSuchMethod", {1}); },
       "java.lang.NoSuchMethodError: noSuchMethod (wanted signature (I)V)"},
      {"result of another kind", [&] { bridge.CallString(activity, "getAIDigitalPeopleVideoInitData", {"a"}); },
       "java.lang.NoSuchMethodError: getAIDigitalPeopleVideoInitData"},
      {"a value from a void method", [&] { bridge.CallVoid(activity, "getAIDigitalPeopleVideoInitData", {"a"}); },
       "java.lang.NoSuchMethodError"},
      {"handler throws", [&] { bridge.CallVoid(activity, "fail"); }, "java.lang.IllegalStateException: boom"},
      {"object of another bridge", [&] { bridge.CallVoid(foreign, "x"); }, "another bridge"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const HostCallError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.what;
    }
  }
}

TEST_F(LocalBridgeTest, RecordingKeepsOwnedCopiesOfEveryCallIncludingFailedOnes) {
  bridge.SetVoidHandler(activity, "sendScreenCaptureData");
  bridge.SetVoidHandler(activity, "showLumoLogMsg");
  // Made before recording is on, so it must not turn up among the recorded calls.
  bridge.CallVoid(activity, "showLumoLogMsg", {"before recording"});

  bridge.SetRecording(true);
  std::vector<std::uint8_t> frame(2'073'600, 7);
  std::string text = "接受到的blendShapeJsonData为空 ";
  bridge.CallVoid(activity, "sendScreenCaptureData", {HostBytes(frame), 540, 960});
  bridge.CallVoid(activity, "showLumoLogMsg", {text});
  // No handler exists for this method. The call throws, yet it is recorded with its name and
  // wanted result kind.
  EXPECT_THROW(bridge.CallIntArray(activity, "getAIDigitalPeopleVideoInitData", {"v"}), HostCallError);
  // Overwriting both buffers before the recording is read proves that it holds copies; the
  // recorded frame must still be all 7s.
  frame.assign(frame.size(), 0);  // the caller's buffers are its own again after the call
  text = "changed";
  bridge.SetRecording(false);
  bridge.CallVoid(activity, "showLumoLogMsg", {"after recording"});

  // Calls recorded earlier stay available after recording is switched off. Taking them empties the
  // list, as the last check shows.
  const std::vector<engine::HostCall> calls = bridge.TakeCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(DescribeHostCall(calls[0]), "activity.sendScreenCaptureData(byte[2073600], 540, 960)");
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(calls[0].args[0]), std::vector<std::uint8_t>(2'073'600, 7));
  EXPECT_EQ(DescribeHostCall(calls[1]), "activity.showLumoLogMsg(\"接受到的blendShapeJsonData为空 \")");
  EXPECT_EQ(calls[2].method, "getAIDigitalPeopleVideoInitData");
  EXPECT_EQ(calls[2].returns, HostReturn::IntArray);
  EXPECT_TRUE(bridge.TakeCalls().empty());
}

TEST_F(LocalBridgeTest, ObserverSeesArgumentsWithoutCopiesAndHandlersMayCallBack) {
  std::vector<std::string> log;
  const std::vector<std::uint8_t> frame(16, 1);
  // The observer runs without recording being on, and before the handler: the outer call is logged
  // ahead of the one its handler makes.
  bridge.SetObserver([&](std::string_view object, std::string_view method, std::span<const HostArg> args) {
    log.push_back(std::string(object) + "." + std::string(method));
    if (method == "sendScreenCaptureData") {
      // Equal pointers, not just equal contents, show that the frame was not copied on its way
      // here.
      EXPECT_EQ(std::get<HostBytes>(args[0]).data(), frame.data());
    }
  });
  bridge.SetVoidHandler(activity, "showLumoLogMsg");
  // A handler that calls the bridge again (a host answering with a log line) must not deadlock.
  bridge.SetHandler(activity, "sendScreenCaptureData", [&](std::span<const HostArg>) {
    // Reentrant call: the bridge must not hold a lock while a handler runs that a second call
    // would need.
    bridge.CallVoid(activity, "showLumoLogMsg", {"frame received"});
    return HostValue{};
  });

  bridge.CallVoid(activity, "sendScreenCaptureData", {HostBytes(frame), 4, 4});
  EXPECT_THAT(log, ElementsAre("activity.sendScreenCaptureData", "activity.showLumoLogMsg"));
}

TEST_F(LocalBridgeTest, StaticMethodsAnswerByClassAndAreRecordedUnderItsName) {
  bridge.SetRecording(true);
  std::vector<HostValue> seen;
  bridge.SetStaticHandler("com.lumo3d.player.LumoPlayer", "setSystemBars", [&](std::span<const HostArg> args) {
    for (const HostArg& arg : args) seen.push_back(engine::ToHostValue(arg));
    return HostValue{};
  });
  // 1 and true have to stay an int and a bool, so the values seen are compared with their types.
  const HostArg args[] = {1, true};
  bridge.CallStatic("com/lumo3d/player/LumoPlayer", "setSystemBars", args, HostReturn::Void);
  EXPECT_THAT(seen, ElementsAre(HostValue(std::int32_t{1}), HostValue(true)));
  // A known class with an unknown method fails, and so does the known method on another class:
  // handlers are found by both names together.
  EXPECT_THROW(bridge.CallStatic("com/lumo3d/player/LumoPlayer", "other", {}, HostReturn::Void), HostCallError);
  EXPECT_THROW(bridge.CallStatic("a/b/Other", "setSystemBars", args, HostReturn::Void), HostCallError);
  const auto calls = bridge.TakeCalls();
  // The two refused calls are recorded as well. The first is described with slashes although its
  // handler was registered with dots.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(engine::DescribeHostCall(calls[0]), "com/lumo3d/player/LumoPlayer.setSystemBars(1, true)");
}

}  // namespace
