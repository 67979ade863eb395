#pragma once
// The outbound host boundary: read a static field of a host class and call methods by name on
// host objects, with string, 32-bit int and byte-array arguments.
//
// Two bridges implement it: JniBridge (a real Java VM) and LocalBridge (an in-process host for
// C++ hosts and tests). The module talks to the process-wide current bridge, JavaBridge::Get().
//
// Threads: every operation may be called from any thread; a call runs synchronously on the
// calling thread. Arguments are views that only need to stay valid for the call.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {

// An error raised by the host method itself (a Java exception, cleared before this is thrown),
// or a method that does not exist with the wanted signature.
class HostCallError : public std::runtime_error {
 public:
  explicit HostCallError(const std::string& message) : std::runtime_error(message) {}
};

// A handle to a host object. Copies share one host reference (a JNI global reference for
// JniBridge), released when the last copy goes away. A handle belongs to the bridge that made it.
class HostObject {
 public:
  // What a bridge keeps per object; only bridges derive from it.
  class State {
   public:
    virtual ~State() = default;
  };

  explicit HostObject(std::shared_ptr<State> state) : state_(std::move(state)) {}

  State* state() const { return state_.get(); }
  // True when both handles came from the same host reference.
  bool SameHandle(const HostObject& other) const { return state_ == other.state_; }

 private:
  std::shared_ptr<State> state_;
};

// One argument of a host call. Strings are UTF-8; bytes are passed as they are (the host sees a
// signed byte[] holding the same bits); a bool is a Java boolean.
using HostBytes = std::span<const std::uint8_t>;
using HostArg = std::variant<std::string_view, std::int32_t, HostBytes, bool>;

// The result kind a call asks for; together with the arguments it makes the method signature.
enum class HostReturn { Void, IntArray, ByteArray, String };

// An owned value: a call's result (std::monostate = void or null) or a recorded argument.
using HostValue = std::variant<std::monostate, std::string, std::int32_t, std::vector<std::uint8_t>,
                               std::vector<std::int32_t>, bool>;

class JavaBridge {
 public:
  virtual ~JavaBridge() = default;

  // The value of the static field `fieldName` of the class `className` ("com/lumo3d/player/LumoPlayer"
  // or "com.lumo3d.player.LumoPlayer"). None when the field is null, or when the class or field
  // cannot be found (logged); reading again later sees the field's new value. Throws
  // HostCallError only when the host cannot be reached at all (a thread the VM refuses).
  virtual std::optional<HostObject> GetStaticObjectField(std::string_view className,
                                                         std::string_view fieldName) = 0;

  // Calls `method` on `target`. The result holds the wanted kind or std::monostate (void, null).
  // Throws HostCallError when the host method raises an error or does not exist.
  virtual HostValue Call(const HostObject& target, std::string_view method, std::span<const HostArg> args,
                         HostReturn returns) = 0;

  // Calls the static method `method` of the class `className` ("a/b/C" or "a.b.C"), for the
  // platform's own helpers of the player class. Throws HostCallError when the class or method
  // is missing or the method raises an error; a bridge without static methods always throws.
  virtual HostValue CallStatic(std::string_view className, std::string_view method, std::span<const HostArg> args,
                               HostReturn returns);

  // Typed forms of Call.
  void CallVoid(const HostObject& target, std::string_view method, std::initializer_list<HostArg> args = {});
  std::optional<std::vector<std::int32_t>> CallIntArray(const HostObject& target, std::string_view method,
                                                        std::initializer_list<HostArg> args = {});
  std::optional<std::vector<std::uint8_t>> CallByteArray(const HostObject& target, std::string_view method,
                                                         std::initializer_list<HostArg> args = {});
  std::optional<std::string> CallString(const HostObject& target, std::string_view method,
                                        std::initializer_list<HostArg> args = {});

  // The process-wide current bridge; null until a host sets one.
  static void Set(std::shared_ptr<JavaBridge> bridge);
  static std::shared_ptr<JavaBridge> Get();
};

// The JNI method signature for these arguments and result, e.g. "(Ljava/lang/String;I[B)V".
std::string HostMethodSignature(std::span<const HostArg> args, HostReturn returns);

// An owned copy of an argument, for recording.
HostValue ToHostValue(const HostArg& arg);

// Readable form of a value, for logs and recordings: "text" quoted, 12, byte[2073600], int[4]{...}.
std::string DescribeHostValue(const HostValue& value);

}  // namespace engine
