// JniBridge against a real OpenJDK 17 VM and the Java test host (java/com/lumo3d/player).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/host/JniBridge.h"
#include "engine/host/LocalBridge.h"
#include "tests/engine/host/JvmTestSupport.h"

namespace {

using engine::HostArg;
using engine::HostBytes;
using engine::HostCallError;
using engine::HostObject;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives the bridge against a real Java VM and checks what the Java side received. The fixture
// takes the process's one VM, reads the test host's control object and has it install an activity;
// tests then call that activity and compare its text log, or a returned value, with what C++ sent.
// VM and Java static fields outlive a test, so an activity installed by one test is still there
// for the next one in the same process.
constexpr const char* kPlayerClass = "com/lumo3d/player/LumoPlayer";

class JniBridgeTest : public ::testing::Test {
 protected:
  // A failed ASSERT here ends SetUp, and GoogleTest then skips the test body, so tests may
  // dereference bridge and control without checking them.
  void SetUp() override {
    bridge = lumo_test::SharedJvm();
    ASSERT_TRUE(bridge) << "no Java VM";
    auto found = bridge->GetStaticObjectField("com/lumo3d/player/TestHost", "control");
    ASSERT_TRUE(found);
    control.emplace(*found);
  }

  // Installs a fresh test activity as LumoPlayer.currentActivity and returns it.
  HostObject InstallActivity() {
    // The new activity replaces the previous one in the static field. Handles to the previous one
    // keep working, which the release test relies on.
    bridge->CallVoid(*control, "install");
    auto activity = bridge->GetStaticObjectField(kPlayerClass, "currentActivity");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(activity);
    return *activity;
  }

  // Returns the activity's log, one call per line, and empties it, so a second take with no call
  // in between gives an empty string. A Java null would make value() throw and fail the test.
  std::string TakeCalls(const HostObject& activity) { return bridge->CallString(activity, "takeCalls").value(); }

  // {objects that crossed the boundary, how many of them are still reachable after collection}.
  std::vector<std::int32_t> LiveTracked(const HostObject& activity) {
    return bridge->CallIntArray(activity, "liveTracked").value();
  }

  std::shared_ptr<engine::JniBridge> bridge;
  // Optional because there is no handle until SetUp has read one. Declared after bridge, so it is
  // released before the fixture drops its share of the bridge.
  std::optional<HostObject> control;
};

TEST_F(JniBridgeTest, StaticFieldReadsNoneUntilTheHostSetsItAndSeesEveryChange) {
  // Holds only while nothing in this VM has installed an activity, so this test has to come before
  // those that do.
  EXPECT_FALSE(bridge->GetStaticObjectField(kPlayerClass, "currentActivity"));

  bridge->CallVoid(*control, "install");
  auto first = bridge->GetStaticObjectField(kPlayerClass, "currentActivity");
  ASSERT_TRUE(first);
  // Class names are accepted with dots as well as slashes.
  auto dotted = bridge->GetStaticObjectField("com.lumo3d.player.LumoPlayer", "currentActivity");
  ASSERT_TRUE(dotted);
  // The message goes in through one handle and is read from the log through the other, which shows
  // that both refer to the same Java object.
  bridge->CallVoid(*first, "showLumoLogMsg", {"from the first handle"});
  EXPECT_EQ(TakeCalls(*dotted), "showLumoLogMsg(from the first handle)");

  bridge->CallVoid(*control, "uninstall");
  EXPECT_FALSE(bridge->GetStaticObjectField(kPlayerClass, "currentActivity"));
  // A handle read earlier keeps its object alive.
  EXPECT_EQ(TakeCalls(*first), "");
}

TEST_F(JniBridgeTest, FieldsThatCannotBeReadAsObjectsReadAsNone) {
  struct Case {
    const char* className;
    const char* field;
  };
  // In order: a class that does not exist, a field that does not exist, a field of primitive type,
  // and a field that is not static. In JNI a failed class or field lookup leaves a Java exception
  // pending, and the bridge has to clear it before its next call.
  for (const Case& c : {Case{"com/lumo3d/player/NoSuchClass", "currentActivity"},
                        Case{kPlayerClass, "noSuchField"},
                        Case{"com/lumo3d/player/TestHost", "primitiveField"},
                        Case{"com/lumo3d/player/TestHost", "instanceField"}}) {
    EXPECT_FALSE(bridge->GetStaticObjectField(c.className, c.field)) << c.className << "." << c.field;
  }
  // Nothing is left pending: the VM keeps working.
  const HostObject activity = InstallActivity();
  bridge->CallVoid(activity, "onLumoAwake");
  EXPECT_EQ(TakeCalls(activity), "onLumoAwake()");
}

TEST_F(JniBridgeTest, EveryCallKindRoundTrips) {
  const HostObject activity = InstallActivity();

  bridge->CallVoid(activity, "onLumoAwake");
  bridge->CallVoid(activity, "saveLumoLogMsg", {"line"});
  bridge->CallVoid(activity, "sendScreenCaptureTexture", {7, 540, 960});
  const std::vector<std::uint8_t> small{1, 2, 255};
  // The negative height must arrive with its sign. Java logs the array's length and MD5 instead of
  // its bytes, which keeps the expected text short.
  bridge->CallVoid(activity, "sendScreenCaptureData", {HostBytes(small), 960, -540});
  EXPECT_EQ(TakeCalls(activity),
            "onLumoAwake()\nsaveLumoLogMsg(line)\nsendScreenCaptureTexture(7,540,960)\n"
            "sendScreenCaptureData(3 bytes md5 " + lumo_test::Md5Hex(small) + ",960,-540)");

  EXPECT_THAT(bridge->CallIntArray(activity, "getAIDigitalPeopleVideoInitData", {"videos/a.mp4"}).value(),
              ElementsAre(720, 1280, 250, 1));
  // A Java null comes back as nullopt, while the zero-length array in the next check comes back as
  // a present but empty vector. Callers can tell the two apart.
  EXPECT_EQ(bridge->CallIntArray(activity, "getAIDigitalPeopleVideoInitData", {"missing"}), std::nullopt);
  EXPECT_EQ(bridge->CallIntArray(activity, "getAIDigitalPeopleVideoInitData", {"empty"}),
            std::optional<std::vector<std::int32_t>>(std::vector<std::int32_t>{}));

  EXPECT_THAT(bridge->CallByteArray(activity, "getAIDigitalPeopleVideoFrameData", {5}).value(),
              ElementsAre(0, 1, 2, 3, 4));
  // Java's signed bytes arrive with the same bits: (byte) 200 is -56 there, 200 here.
  const auto frame = bridge->CallByteArray(activity, "getAIDigitalPeopleVideoFrameData", {300}).value();
  // Must stop the test on a mismatch, since the next lines index up to 299.
  ASSERT_EQ(frame.size(), 300u);
  EXPECT_EQ(frame[200], 200);
  EXPECT_EQ(frame[299], 299 - 256);
  EXPECT_EQ(bridge->CallByteArray(activity, "getAIDigitalPeopleVideoFrameData", {-1}), std::nullopt);

  // The spaces at both ends belong to the Java string; the bridge must not trim them.
  EXPECT_EQ(bridge->CallString(activity, "getAIDigitalPeopleVideoFrameDataAddress", {7}), " 1007|14 ");
  EXPECT_EQ(bridge->CallString(activity, "getAIDigitalPeopleVideoFrameDataAddress", {-1}), std::nullopt);
}

TEST_F(JniBridgeTest, StringsCrossAsRealUtf8) {
  const HostObject activity = InstallActivity();
  struct Case {
    std::string text;
    const char* utf16;  // the Java string's UTF-16 units
  };
  // Worked example for the surrogate pair: the four bytes encode U+1F600. Less 0x10000 that is
  // 0xF600, whose upper ten bits 0x3D give d83d and whose lower ten bits 0x200 give de00.
  const Case cases[] = {
      {"", ""},
      {"ab", "61 62"},
      {"接受到的blendShapeJsonData为空 ", nullptr},
      {"\xF0\x9F\x98\x80", "d83d de00"},         // outside the BMP: a surrogate pair, not CESU-8
      {std::string("a\0b", 3), "61 0 62"},       // NUL is a character, not the end
      {"caf\xC3\xA9", "63 61 66 e9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bridge->CallString(activity, "echo", {c.text}), c.text);
    // Echo alone would miss an encoding error that the way back undoes, so describe reports the
    // units Java really holds. A null utf16 leaves this check out.
    if (c.utf16) {
      EXPECT_EQ(bridge->CallString(activity, "describe", {c.text}), c.utf16);
    }
  }
  // Malformed UTF-8 is replaced, as Java's decoder does, instead of upsetting the VM.
  EXPECT_EQ(bridge->CallString(activity, "describe", {"x\xFF"}), "78 fffd");
}

TEST_F(JniBridgeTest, FullHdFrameArrivesIntact) {
  const HostObject activity = InstallActivity();
  // 540 x 960 x 4 = 2,073,600 bytes, matching the dimensions passed below.
  std::vector<std::uint8_t> frame(2'073'600);
  // i * 31 alone repeats after 256 bytes; adding i / 977 shifts the pattern as it goes, so a
  // displaced or repeated block changes the data. Bytes 0 and 256 are both 0, and byte 977 is 80.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>((i * 31 + i / 977) & 0xff);

  bridge->CallVoid(activity, "sendScreenCaptureData", {HostBytes(frame), 540, 960});
  EXPECT_EQ(TakeCalls(activity),
            "sendScreenCaptureData(2073600 bytes md5 " + lumo_test::Md5Hex(frame) + ",540,960)");

  // The digest above checks the way into Java. Keeping the frame and fetching it again checks the
  // way back, byte for byte.
  bridge->CallVoid(activity, "keepFrame", {HostBytes(frame)});
  EXPECT_EQ(bridge->CallByteArray(activity, "lastFrame"), frame);
}

TEST_F(JniBridgeTest, JavaExceptionBecomesHostCallErrorAndTheVmStaysUsable) {
  const HostObject activity = InstallActivity();
  try {
    bridge->CallVoid(activity, "fail", {"boom"});
    FAIL() << "no error";
  } catch (const HostCallError& error) {
    // The text is the Java exception's class name, a colon and its message; an exception without a
    // message gives the class name alone, as checked below.
    EXPECT_STREQ(error.what(), "java.lang.IllegalStateException: boom");
  }
  // The inner catch checks the text and rethrows, so EXPECT_THROW can still see that an error was
  // raised at all.
  EXPECT_THROW(
      {
        try {
          bridge->CallIntArray(activity, "failWithoutMessage");
        } catch (const HostCallError& error) {
          EXPECT_STREQ(error.what(), "java.lang.UnsupportedOperationException");
          throw;
        }
      },
      HostCallError);

  // A Java exception left pending would upset the next JNI call, so turning it into a C++ error
  // has to clear it as well.
  EXPECT_FALSE(bridge->AttachedEnv()->ExceptionCheck());
  EXPECT_EQ(TakeCalls(activity), "fail(boom)");
}

TEST_F(JniBridgeTest, MissingMethodOrSignatureIsHostCallError) {
  const HostObject activity = InstallActivity();
  struct Case {
    const char* method;
    engine::HostReturn returns;
    std::vector<HostArg> args;
  };
  // JNI finds a method by its name and exact signature, result type included. Asking for a String
  // from a method that returns int[] therefore fails the lookup just as an unknown name does,
  // before any Java code runs.
  const Case cases[] = {
      {"noSuchMethod", engine::HostReturn::Void, {}},
      {"getAIDigitalPeopleVideoInitData", engine::HostReturn::String, {"a"}},  // wrong result kind
      {"getAIDigitalPeopleVideoFrameData", engine::HostReturn::ByteArray, {"1"}},  // wrong argument kind
      {"showLumoLogMsg", engine::HostReturn::Void, {}},                            // missing argument
  };
  for (const Case& c : cases) {
    try {
      bridge->Call(activity, c.method, c.args, c.returns);
      ADD_FAILURE() << c.method << " did not fail";
    } catch (const HostCallError& error) {
      EXPECT_THAT(error.what(), HasSubstr("java.lang.NoSuchMethodError")) << c.method;
      EXPECT_THAT(error.what(), HasSubstr(engine::HostMethodSignature(c.args, c.returns))) << c.method;
    }
  }
  engine::LocalBridge local;
  // A handle made by another kind of bridge holds no Java object this VM could call, so it must be
  // refused with an error.
  EXPECT_THROW(bridge->CallVoid(local.CreateObject("elsewhere"), "showLumoLogMsg", {"x"}), HostCallError);

  bridge->CallVoid(activity, "showLumoLogMsg", {"still fine"});
  EXPECT_EQ(TakeCalls(activity), "showLumoLogMsg(still fine)");
}

// A native thread that stays attached does not return to Java, where local references would be
// dropped, so the bridge has to release what each call creates. The loop covers arguments, results
// and thrown exceptions.
TEST_F(JniBridgeTest, TenThousandCallsLeaveNoReferenceBehind) {
  const HostObject activity = InstallActivity();
  const std::vector<std::uint8_t> frame(4096, 0x5a);
  for (int i = 0; i < 10'000; ++i) {
    bridge->CallVoid(activity, "showLumoLogMsg", {"message " + std::to_string(i % 10)});
    bridge->CallVoid(activity, "sendScreenCaptureData", {HostBytes(frame), 64, 16});
    // The size runs from 0 to 63, so every 64th round fetches an empty array, which must still be
    // present rather than nullopt.
    ASSERT_EQ(bridge->CallByteArray(activity, "getAIDigitalPeopleVideoFrameData", {i % 64})->size(),
              static_cast<std::size_t>(i % 64));
    ASSERT_TRUE(bridge->CallString(activity, "getAIDigitalPeopleVideoFrameDataAddress", {i}));
    bridge->CallIntArray(activity, "getAIDigitalPeopleVideoInitData", {"v.mp4"});
    if (i % 100 == 0) {
      EXPECT_THROW(bridge->CallVoid(activity, "fail", {"x"}), HostCallError);
    }
    // Empties the Java log now and then so that it does not grow through the whole run.
    if (i % 1000 == 0) TakeCalls(activity);
  }
  const auto tracked = LiveTracked(activity);
  // More than five tracked objects a round. Without this check, the zero below could also mean
  // that the host had tracked nothing.
  EXPECT_GT(tracked[0], 50'000);
  EXPECT_EQ(tracked[1], 0) << "objects still held by native references";
}

TEST_F(JniBridgeTest, ReleasedHandleLetsTheHostObjectGo) {
  std::optional<HostObject> first = InstallActivity();
  bridge->CallVoid(*control, "install");  // the first activity is now only held by our handle
  const std::int32_t live = bridge->CallIntArray(*control, "liveActivities").value().at(1);
  // At least the replaced activity and the current one. Others may still be alive, so the final
  // check compares with this count and not with a fixed number.
  EXPECT_GE(live, 2);
  // Drops the last reference to the replaced activity, so exactly one fewer must be alive
  // afterwards.
  first.reset();
  EXPECT_EQ(bridge->CallIntArray(*control, "liveActivities").value().at(1), live - 1);
}

TEST_F(JniBridgeTest, NativeThreadsAreAttachedForTheCallAndDetachedWhenTheyEnd) {
  const HostObject activity = InstallActivity();
  const std::int32_t before = bridge->CallIntArray(*control, "threadCount").value().at(0);
  std::int32_t during = 0;
  std::thread worker([&] {
    bridge->CallVoid(activity, "showLumoLogMsg", {"from a worker"});
    // Counted from inside the worker's own call, while it is attached, so the worker itself is the
    // one extra thread.
    during = bridge->CallIntArray(*control, "threadCount").value().at(0);
  });
  // The join makes during readable here without a race, and the worker must have detached by the
  // time it ends for the count to fall back.
  worker.join();
  EXPECT_EQ(during, before + 1);
  EXPECT_EQ(bridge->CallIntArray(*control, "threadCount").value().at(0), before);
  EXPECT_EQ(TakeCalls(activity), "showLumoLogMsg(from a worker)");
}

TEST_F(JniBridgeTest, ThreadsShareOneHandleAndItsMethodCache) {
  const HostObject activity = InstallActivity();
  // Workers count mismatches here, and the test checks the sum once after joining them.
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // At the same i the four threads ask for different sizes, 0, 7, 14 and 21 at the start, so
        // a result delivered to the wrong thread is likely to show.
        const auto frame = bridge->CallByteArray(activity, "getAIDigitalPeopleVideoFrameData", {(t * 7 + i) % 50});
        if (!frame || frame->size() != static_cast<std::size_t>((t * 7 + i) % 50)) ++wrong;
        if (bridge->CallString(activity, "echo", {"线程 " + std::to_string(t)}) != "线程 " + std::to_string(t)) ++wrong;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(JniBridgeTest, ClassesHiddenFromTheThreadAreFoundThroughTheChosenLoader) {
  // The hidden class sits in a folder that only a child loader sees, as app classes are hidden
  // from native threads on Android.
  constexpr const char* kHidden = "com.lumo3d.player.hidden.HiddenHost";
  EXPECT_FALSE(bridge->GetStaticObjectField(kHidden, "value"));

  bridge->CallVoid(*control, "makeHiddenLoader", {LUMO_TEST_HIDDEN_CLASSPATH});
  auto loader = bridge->GetStaticObjectField("com/lumo3d/player/TestHost", "hiddenLoader");
  ASSERT_TRUE(loader);
  bridge->SetClassLoader(*loader);
  // The same name failed above, so a failed lookup must not be remembered; the new loader has to
  // be asked.
  auto value = bridge->GetStaticObjectField(kHidden, "value");
  ASSERT_TRUE(value);
  EXPECT_EQ(bridge->CallString(*value, "toString"), "hidden value");

  // A loader taken from a class: the system loader sees the class path again, not the folder.
  ASSERT_TRUE(bridge->UseClassLoaderOf(kPlayerClass));
  EXPECT_TRUE(bridge->GetStaticObjectField(kHidden, "value")) << "found classes stay cached";
  // This class has not been looked up before, so no cached entry can answer, and the loader now in
  // use does not see the folder.
  EXPECT_FALSE(bridge->GetStaticObjectField("com.lumo3d.player.hidden.OtherHiddenHost", "value"));
}

TEST_F(JniBridgeTest, BooleansCrossAsJavaBooleans) {
  const HostObject activity = InstallActivity();
  // The bool must stay a Java boolean beside an int argument and not be passed as 1 or 0.
  EXPECT_EQ(bridge->CallString(activity, "flag", {true, 3}), "true 3");
  EXPECT_EQ(bridge->CallString(activity, "flag", {false, -1}), "false -1");
}

TEST_F(JniBridgeTest, ThePlayersSystemBarsRunOnTheActivitysUiThread) {
  // An earlier test in this process may have left an activity installed.
  bridge->CallVoid(*control, "uninstall");
  // The log below prints these as signed decimals: 0x400 is 1024, 0x1505 is 5381, and 0x8C000D00
  // is 2348813568 - 4294967296 = -1946153728.
  const HostArg args[] = {0x400, static_cast<std::int32_t>(0x8C000D00u), 0x1505, 1, 2};
  EXPECT_THROW(bridge->CallStatic(kPlayerClass, "setSystemBars", args, engine::HostReturn::Void), HostCallError)
      << "no current activity";
  const HostObject activity = InstallActivity();
  bridge->CallStatic("com.lumo3d.player.LumoPlayer", "setSystemBars", args, engine::HostReturn::Void);
  // The work is done on the UI thread, so the log is complete only after waiting for it.
  bridge->CallVoid(activity, "awaitUi");
  EXPECT_EQ(TakeCalls(activity),
            "setFlags(1024,-1946153728)@ui\nsetSystemUiVisibility(5381)@ui\nsetStatusBarColor(1)@ui\n"
            "setNavigationBarColor(2)@ui");
  EXPECT_THROW(bridge->CallStatic(kPlayerClass, "noSuchMethod", args, engine::HostReturn::Void), HostCallError);
  EXPECT_THROW(bridge->CallStatic("com/lumo3d/player/NoSuchClass", "setSystemBars", args, engine::HostReturn::Void),
               HostCallError);
}

}  // namespace
