/*
 * Carries host calls from C++ into a Java VM over JNI and copies the results back as plain C++
 * values. A method call attaches the thread, opens a local frame, resolves class and method,
 * converts the arguments, runs the Java method and turns a pending Java exception into a
 * HostCallError. The constructor looks up the core classes and method IDs once, and the
 * conversions and reflective calls depend on them afterwards. Two caches cut repeated lookups:
 * classes per bridge, under the bridge's mutex, and instance method IDs per handle, under the
 * handle's own mutex.
 */
#include "engine/host/JniBridge.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "engine/core/Log.h"
#include "engine/host/JniRefs.h"

namespace engine {
namespace {

using jni::GlobalRef;
using jni::LocalFrame;

constexpr jint kModifierStatic = 0x0008;  // java.lang.reflect.Modifier.STATIC

// What a JniBridge handle holds: the global reference and the method IDs looked up on it.
class JniObjectState : public HostObject::State {
 public:
  explicit JniObjectState(GlobalRef ref) : ref_(std::move(ref)) {}
  jobject get() const { return ref_.get(); }

  // Null while the method was never looked up.
  jmethodID CachedMethod(std::string_view name, std::string_view signature) {
    std::lock_guard lock(mutex_);
    const auto it = methods_.find(MethodView{name, signature});
    return it == methods_.end() ? nullptr : it->second;
  }
  void CacheMethod(std::string_view name, std::string_view signature, jmethodID id) {
    std::lock_guard lock(mutex_);
    methods_.try_emplace(MethodKey{name, signature}, id);
  }

 private:
  // Name and signature; looked up through views, so a call builds no key string.
  using MethodKey = std::pair<std::string, std::string>;
  using MethodView = std::pair<std::string_view, std::string_view>;
  // Both View overloads reduce a key to a pair of views, so stored keys and lookups sort by one
  // order: name first, then signature. Overloads such as f with (I)V and f with (Z)V therefore
  // stay separate entries.
  struct MethodLess {
    using is_transparent = void;
    static MethodView View(const MethodKey& key) { return {key.first, key.second}; }
    static MethodView View(const MethodView& key) { return key; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return View(a) < View(b);
    }
  };

  // Keeps the Java object alive, and with it its class, so the method IDs below stay valid as long
  // as this state.
  GlobalRef ref_;
  std::mutex mutex_;
  std::map<MethodKey, jmethodID, MethodLess> methods_;
};

// The state behind a handle that a JniBridge made; anything else is a host fault.
JniObjectState& JniState(const HostObject& object) {
  auto* state = dynamic_cast<JniObjectState*>(object.state());
  if (!state) throw HostCallError("the host object does not belong to a Java VM");
  return *state;
}

// JNI's FindClass wants slashes, and the class cache uses this form as its key, so "com.foo.Bar"
// and "com/foo/Bar" share one entry.
std::string SlashedClassName(std::string_view name) {
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '.', '/');
  return slashed;
}

std::string DottedClassName(std::string_view name) {
  std::string dotted(name);
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  return dotted;
}

// A NUL byte counts as not plain, so text containing one goes through the decoder. Empty text
// passes, since all_of holds for an empty range.
bool IsPlainAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0 && byte < 0x80;
  });
}

// Throwable.toString() in modified UTF-8, which is plenty for an error message. Never throws.
std::string DescribeThrowable(JNIEnv* env, jthrowable error, jmethodID toStringId) {
  std::string text = "unknown Java exception";
  auto description = static_cast<jstring>(env->CallObjectMethod(error, toStringId));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return text;
  }
  if (description) {
    if (const char* chars = env->GetStringUTFChars(description, nullptr)) {
      text = chars;
      env->ReleaseStringUTFChars(description, chars);
    }
    env->DeleteLocalRef(description);
  }
  env->ExceptionClear();
  return text;
}

}  // namespace

// The members up to loaderLoadClass are written once, from the constructor, and read without a
// lock from then on. Only the class cache and the fallback loader change later, and `mutex` guards
// both.
struct JniBridge::Impl {
  JavaVM* vm = nullptr;

  // Core classes and members, looked up once.
  GlobalRef stringClass;
  GlobalRef utf8Charset;  // java.nio.charset.StandardCharsets.UTF_8
  jmethodID stringFromBytes = nullptr;   // String(byte[], Charset)
  jmethodID stringGetBytes = nullptr;    // String.getBytes(Charset)
  jmethodID throwableToString = nullptr;
  jmethodID classGetField = nullptr;
  jmethodID classGetDeclaredField = nullptr;
  jmethodID classIsPrimitive = nullptr;
  jmethodID classGetClassLoader = nullptr;
  jmethodID fieldGet = nullptr;
  jmethodID fieldGetModifiers = nullptr;
  jmethodID fieldGetType = nullptr;
  jmethodID fieldSetAccessible = nullptr;
  jmethodID loaderLoadClass = nullptr;

  std::mutex mutex;
  // Entries are never erased or replaced, so a jclass taken from here stays valid while the bridge
  // lives, even after the lock is released.
  std::map<std::string, GlobalRef, std::less<>> classes;  // by slashed name
  GlobalRef classLoader;                                  // fallback for class lookups

  JNIEnv* Env() const {
    JNIEnv* env = jni::AttachCurrentThread(vm);
    if (!env) throw HostCallError("this thread cannot be attached to the Java VM");
    return env;
  }

  // Clears a pending Java exception and returns its description ("" when none was pending).
  std::string TakePending(JNIEnv* env) const {
    jthrowable error = env->ExceptionOccurred();
    if (!error) return {};
    env->ExceptionClear();
    std::string text = DescribeThrowable(env, error, throwableToString);
    env->DeleteLocalRef(error);
    return text;
  }

  // Clears a pending Java exception and throws it as HostCallError.
  void ThrowIfPending(JNIEnv* env) const {
    if (std::string error = TakePending(env); !error.empty()) throw HostCallError(error);
  }

  void LookUpCoreMembers(JNIEnv* env);

  jstring ToJavaString(JNIEnv* env, std::string_view text) const;
  std::string FromJavaString(JNIEnv* env, jstring text) const;
  jbyteArray ToJavaBytes(JNIEnv* env, HostBytes bytes) const;
  HostValue ToHostResult(JNIEnv* env, jobject result, HostReturn returns) const;
  // The arguments as JNI values; strings and arrays are local references of the caller's frame.
  std::vector<jvalue> ToJavaArgs(JNIEnv* env, std::span<const HostArg> args) const;

  // The class, from the cache, the thread's own lookup or the fallback loader. Null with
  // `reason` set when it cannot be found; no exception is left pending.
  jclass FindClass(JNIEnv* env, std::string_view name, std::string& reason);
  jmethodID MethodId(JNIEnv* env, JniObjectState& object, std::string_view method, const std::string& signature);
};

// Fills the core members and throws HostCallError at the first one missing. The jclass values are
// local references that end with the frame; only the String class and the charset are used as
// objects later, so only they become global references.
void JniBridge::Impl::LookUpCoreMembers(JNIEnv* env) {
  LocalFrame frame(env, 16);
  if (!frame.ok()) ThrowIfPending(env);
  auto need = [&](auto value, const char* what) {
    if (!value) {
      const std::string pending = TakePending(env);
      throw HostCallError(std::string("JNI: missing ") + what + (pending.empty() ? "" : ": " + pending));
    }
    return value;
  };
  jclass string = need(env->FindClass("java/lang/String"), "java.lang.String");
  jclass charsets = need(env->FindClass("java/nio/charset/StandardCharsets"), "StandardCharsets");
  jclass throwable = need(env->FindClass("java/lang/Throwable"), "java.lang.Throwable");
  jclass klass = need(env->FindClass("java/lang/Class"), "java.lang.Class");
  jclass field = need(env->FindClass("java/lang/reflect/Field"), "java.lang.reflect.Field");
  jclass loader = need(env->FindClass("java/lang/ClassLoader"), "java.lang.ClassLoader");
  jfieldID utf8Field =
      need(env->GetStaticFieldID(charsets, "UTF_8", "Ljava/nio/charset/Charset;"), "StandardCharsets.UTF_8");

  stringClass = GlobalRef(vm, env, string);
  utf8Charset = GlobalRef(vm, env, need(env->GetStaticObjectField(charsets, utf8Field), "UTF-8 charset"));
  stringFromBytes = need(env->GetMethodID(string, "<init>", "([BLjava/nio/charset/Charset;)V"), "String(byte[])");
  stringGetBytes = need(env->GetMethodID(string, "getBytes", "(Ljava/nio/charset/Charset;)[B"), "String.getBytes");
  throwableToString = need(env->GetMethodID(throwable, "toString", "()Ljava/lang/String;"), "Throwable.toString");
  classGetField =
      need(env->GetMethodID(klass, "getField", "(Ljava/lang/String;)Ljava/lang/reflect/Field;"), "Class.getField");
  classGetDeclaredField = need(
      env->GetMethodID(klass, "getDeclaredField", "(Ljava/lang/String;)Ljava/lang/reflect/Field;"),
      "Class.getDeclaredField");
  classIsPrimitive = need(env->GetMethodID(klass, "isPrimitive", "()Z"), "Class.isPrimitive");
  classGetClassLoader =
      need(env->GetMethodID(klass, "getClassLoader", "()Ljava/lang/ClassLoader;"), "Class.getClassLoader");
  fieldGet = need(env->GetMethodID(field, "get", "(Ljava/lang/Object;)Ljava/lang/Object;"), "Field.get");
  fieldGetModifiers = need(env->GetMethodID(field, "getModifiers", "()I"), "Field.getModifiers");
  fieldGetType = need(env->GetMethodID(field, "getType", "()Ljava/lang/Class;"), "Field.getType");
  fieldSetAccessible = need(env->GetMethodID(field, "setAccessible", "(Z)V"), "Field.setAccessible");
  loaderLoadClass =
      need(env->GetMethodID(loader, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;"), "ClassLoader.loadClass");
}

jstring JniBridge::Impl::ToJavaString(JNIEnv* env, std::string_view text) const {
  jstring result = nullptr;
  if (IsPlainAscii(text)) {
    // Plain ASCII is the same in UTF-16 units; no round trip through the decoder.
    std::u16string units(text.begin(), text.end());
    result = env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
  } else {
    // JNI's NewStringUTF reads modified UTF-8; Java's own decoder reads real UTF-8 and
    // replaces malformed sequences instead of failing.
    jbyteArray bytes = ToJavaBytes(env, HostBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    result = static_cast<jstring>(
        env->NewObject(static_cast<jclass>(stringClass.get()), stringFromBytes, bytes, utf8Charset.get()));
    // Dropped right away so that a text argument takes one slot in the caller's frame rather than
    // two. JNI permits this even with an exception pending.
    env->DeleteLocalRef(bytes);
  }
  ThrowIfPending(env);
  return result;
}

std::string JniBridge::Impl::FromJavaString(JNIEnv* env, jstring text) const {
  const jsize units = env->GetStringLength(text);
  const jsize utfBytes = env->GetStringUTFLength(text);
  // For example, "abc" has 3 units and 3 bytes and takes the short path. U+00E9 has 1 unit and 2
  // bytes, U+0000 also has 1 and 2, and a character outside the Basic Multilingual Plane has 2 and
  // 6, so these go through getBytes.
  if (units == utfBytes) {
    // Only U+0001..U+007F take one byte each, so the modified UTF-8 form is plain ASCII.
    std::string result(static_cast<std::size_t>(utfBytes) + 1, '\0');  // room for JNI's terminator
    env->GetStringUTFRegion(text, 0, units, result.data());
    result.resize(static_cast<std::size_t>(utfBytes));
    return result;
  }
  auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(text, stringGetBytes, utf8Charset.get()));
  ThrowIfPending(env);
  std::string result(static_cast<std::size_t>(env->GetArrayLength(bytes)), '\0');
  env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(result.size()), reinterpret_cast<jbyte*>(result.data()));
  env->DeleteLocalRef(bytes);
  return result;
}

jbyteArray JniBridge::Impl::ToJavaBytes(JNIEnv* env, HostBytes bytes) const {
  // jsize is a signed 32-bit integer: anything above 2147483647 bytes must stop here, or the cast
  // below would give a wrong, possibly negative length.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<jsize>::max()))
    throw HostCallError("byte array of " + std::to_string(bytes.size()) + " bytes is too large for Java");
  const auto length = static_cast<jsize>(bytes.size());
  jbyteArray array = env->NewByteArray(length);
  ThrowIfPending(env);
  // The one copy JNI needs: straight from the caller's buffer into the Java heap.
  env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

// The casts rest on `returns` having also shaped the signature the method was found with, so the
// VM has already matched the type. The data is copied into C++ storage, because `result` ends with
// the caller's frame. A Java null becomes monostate whatever kind was asked for.
HostValue JniBridge::Impl::ToHostResult(JNIEnv* env, jobject result, HostReturn returns) const {
  if (!result) return std::monostate{};
  switch (returns) {
    case HostReturn::Void: return std::monostate{};
    case HostReturn::IntArray: {
      auto array = static_cast<jintArray>(result);
      std::vector<std::int32_t> numbers(static_cast<std::size_t>(env->GetArrayLength(array)));
      env->GetIntArrayRegion(array, 0, static_cast<jsize>(numbers.size()), reinterpret_cast<jint*>(numbers.data()));
      return numbers;
    }
    case HostReturn::ByteArray: {
      auto array = static_cast<jbyteArray>(result);
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(env->GetArrayLength(array)));
      env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
      return bytes;
    }
    case HostReturn::String: return FromJavaString(env, static_cast<jstring>(result));
  }
  return std::monostate{};
}

// The values must keep the order of `args`, from which the signature is built too. If a conversion
// throws halfway, the references made so far are freed by the caller's frame.
std::vector<jvalue> JniBridge::Impl::ToJavaArgs(JNIEnv* env, std::span<const HostArg> args) const {
  std::vector<jvalue> values(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Each kind fills the union member that JNI reads for its parameter type. The last branch
    // takes whatever is left as HostBytes, so a new HostArg kind needs its own branch before it,
    // or std::get throws.
    if (const auto* text = std::get_if<std::string_view>(&args[i])) values[i].l = ToJavaString(env, *text);
    else if (const auto* number = std::get_if<std::int32_t>(&args[i])) values[i].i = *number;
    else if (const auto* flag = std::get_if<bool>(&args[i])) values[i].z = *flag ? JNI_TRUE : JNI_FALSE;
    else values[i].l = ToJavaBytes(env, std::get<HostBytes>(args[i]));
  }
  return values;
}

// Returns the cache's own global reference, so callers must not delete it and it outlives their
// local frame.
jclass JniBridge::Impl::FindClass(JNIEnv* env, std::string_view name, std::string& reason) {
  const std::string slashed = SlashedClassName(name);
  jobject fallbackLoader = nullptr;
  {
    // Held only for the map and the loader pointer. Class loading below can run Java code, and a
    // loader that called back into the bridge would deadlock on this non-recursive mutex.
    std::lock_guard lock(mutex);
    if (const auto it = classes.find(slashed); it != classes.end()) return static_cast<jclass>(it->second.get());
    fallbackLoader = classLoader.get();
  }
  jclass found = env->FindClass(slashed.c_str());
  if (!found) {
    reason = TakePending(env);
    if (fallbackLoader) {
      jstring dotted = ToJavaString(env, DottedClassName(name));
      found = static_cast<jclass>(env->CallObjectMethod(fallbackLoader, loaderLoadClass, dotted));
      env->DeleteLocalRef(dotted);
      // An exception makes the returned reference meaningless, so `found` is reset; a loader that
      // returns null without throwing counts as not found as well.
      if (std::string error = TakePending(env); !error.empty() || !found) {
        reason += "; through the chosen loader: " + error;
        found = nullptr;
      }
    }
    // Misses are not cached, so a class that fails now can still be found after a fallback loader
    // has been set.
    if (!found) return nullptr;
  }
  std::lock_guard lock(mutex);
  // Another thread may have added the class since the first check. try_emplace then keeps that
  // entry and the GlobalRef made here is released, so both threads get the same reference.
  auto [it, inserted] = classes.try_emplace(slashed, GlobalRef(vm, env, found));
  env->DeleteLocalRef(found);
  return static_cast<jclass>(it->second.get());
}

// Resolves against the object's runtime class, so inherited methods are found too. The signature
// must match exactly: a Java method that takes Object is not found for a String argument. Only
// hits are cached; a missing method is looked up again on the next call.
jmethodID JniBridge::Impl::MethodId(JNIEnv* env, JniObjectState& object, std::string_view method,
                                    const std::string& signature) {
  if (jmethodID cached = object.CachedMethod(method, signature)) return cached;
  jclass klass = env->GetObjectClass(object.get());
  jmethodID id = env->GetMethodID(klass, std::string(method).c_str(), signature.c_str());
  env->DeleteLocalRef(klass);
  if (!id) {
    std::string error = TakePending(env);
    if (error.empty()) error = "java.lang.NoSuchMethodError: " + std::string(method);
    throw HostCallError(error + " (wanted signature " + signature + ")");
  }
  object.CacheMethod(method, signature, id);
  return id;
}

// The VM pointer has to be set first, since Env() attaches through it. When a core member is
// missing, the exception leaves the constructor and no bridge exists.
JniBridge::JniBridge(JavaVM* vm) : impl_(std::make_unique<Impl>()) {
  impl_->vm = vm;
  impl_->LookUpCoreMembers(impl_->Env());
}

JniBridge::~JniBridge() = default;

std::shared_ptr<JniBridge> JniBridge::StartVm(const VmOptions& options) {
#if defined(__ANDROID__)
  (void)options;
  Log::Error("JNI: the Java VM cannot be started from native code on Android");
  return nullptr;
#else
  JavaVM* vm = nullptr;
  jsize count = 0;
  if (JNI_GetCreatedJavaVMs(&vm, 1, &count) == JNI_OK && count > 0) return std::make_shared<JniBridge>(vm);

  std::vector<std::string> texts;
  if (!options.classPath.empty()) texts.push_back("-Djava.class.path=" + options.classPath);
  texts.insert(texts.end(), options.options.begin(), options.options.end());
  std::vector<JavaVMOption> vmOptions(texts.size());
  // Each option points into its string, so `texts` must be complete before this loop and live
  // until JNI_CreateJavaVM returns; a later push_back could move the strings.
  for (std::size_t i = 0; i < texts.size(); ++i) vmOptions[i].optionString = texts[i].data();

  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(vmOptions.size());
  args.options = vmOptions.data();
  // With JNI_FALSE, an option the VM does not know makes the start fail instead of being skipped.
  args.ignoreUnrecognized = JNI_FALSE;
  JNIEnv* env = nullptr;
  const jint status = JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
  if (status != JNI_OK) {
    Log::Error("JNI: JNI_CreateJavaVM failed with status " + std::to_string(status));
    return nullptr;
  }
  return std::make_shared<JniBridge>(vm);
#endif
}

JavaVM* JniBridge::vm() const { return impl_->vm; }

std::string JniBridge::FromJavaString(JNIEnv* env, jstring text) const {
  return text ? impl_->FromJavaString(env, text) : std::string();
}

JNIEnv* JniBridge::AttachedEnv() const { return jni::AttachCurrentThread(impl_->vm); }

std::optional<HostObject> JniBridge::Wrap(jobject object) const {
  if (!object) return std::nullopt;
  JNIEnv* env = impl_->Env();
  return HostObject(std::make_shared<JniObjectState>(GlobalRef(impl_->vm, env, object)));
}

jobject JniBridge::Unwrap(const HostObject& object) { return JniState(object).get(); }

bool JniBridge::UseClassLoaderOf(std::string_view className) {
  JNIEnv* env = impl_->Env();
  LocalFrame frame(env, 8);
  if (!frame.ok()) impl_->ThrowIfPending(env);
  std::string reason;
  jclass klass = impl_->FindClass(env, className, reason);
  if (!klass) {
    Log::Error("JNI: class " + std::string(className) + " not found: " + reason);
    return false;
  }
  jobject loader = env->CallObjectMethod(klass, impl_->classGetClassLoader);
  impl_->ThrowIfPending(env);
  // getClassLoader() reports the boot loader as null, as it does for java.lang.String, which
  // leaves nothing to call loadClass on.
  if (!loader) {
    Log::Error("JNI: class " + std::string(className) + " comes from the boot loader; its loader cannot be used");
    return false;
  }
  std::lock_guard lock(impl_->mutex);
  impl_->classLoader = GlobalRef(impl_->vm, env, loader);
  return true;
}

// The object must be a java.lang.ClassLoader, because loadClass is later called on it by method
// ID. The bridge takes its own global reference, so the handle may go away afterwards. Classes
// already cached stay as they were first found.
void JniBridge::SetClassLoader(const HostObject& loader) {
  jobject object = Unwrap(loader);
  JNIEnv* env = impl_->Env();
  std::lock_guard lock(impl_->mutex);
  impl_->classLoader = GlobalRef(impl_->vm, env, object);
}

// Lookup failures are logged as warnings and give no value, whereas a failure to attach the thread
// or to build the name string throws HostCallError. A field that holds null also gives no value,
// but without a warning.
std::optional<HostObject> JniBridge::GetStaticObjectField(std::string_view className, std::string_view fieldName) {
  JNIEnv* env = impl_->Env();
  LocalFrame frame(env, 16);
  if (!frame.ok()) impl_->ThrowIfPending(env);
  auto fail = [&](const std::string& why) -> std::optional<HostObject> {
    Log::Warning("JNI: static field " + std::string(className) + "." + std::string(fieldName) + ": " + why);
    return std::nullopt;
  };

  std::string reason;
  jclass klass = impl_->FindClass(env, className, reason);
  if (!klass) return fail("class not found: " + reason);

  // Through reflection, so the field may have any reference type (Activity on Android). Each
  // reflective call is checked: a field lookup reports a missing field by throwing.
  jstring name = impl_->ToJavaString(env, fieldName);
  jobject field = env->CallObjectMethod(klass, impl_->classGetField, name);
  // getField sees public fields, inherited ones included; getDeclaredField sees fields of any
  // access but only those of the class itself. A non-public static of a superclass is therefore
  // not found.
  if (!impl_->TakePending(env).empty() || !field) {
    field = env->CallObjectMethod(klass, impl_->classGetDeclaredField, name);
    if (std::string missing = impl_->TakePending(env); !missing.empty() || !field) return fail(missing);
    // Without this, Field.get would refuse a private field. The VM may deny the request, which
    // ends the lookup.
    env->CallVoidMethod(field, impl_->fieldSetAccessible, JNI_TRUE);
    if (std::string denied = impl_->TakePending(env); !denied.empty()) return fail(denied);
  }
  const jint modifiers = env->CallIntMethod(field, impl_->fieldGetModifiers);
  if (std::string error = impl_->TakePending(env); !error.empty()) return fail(error);
  // A public static final field has modifiers 0x19, and 0x19 & 0x08 is nonzero; public final is
  // 0x11 and gives 0. An instance field has to stop here, since Field.get below is given no object
  // to read from.
  if ((modifiers & kModifierStatic) == 0) return fail("not static");
  jobject type = env->CallObjectMethod(field, impl_->fieldGetType);
  if (std::string error = impl_->TakePending(env); !error.empty()) return fail(error);
  const jboolean primitive = env->CallBooleanMethod(type, impl_->classIsPrimitive);
  if (std::string error = impl_->TakePending(env); !error.empty()) return fail(error);
  // Field.get boxes primitives, so an int field would otherwise come back as a handle to an
  // Integer.
  if (primitive) return fail("not an object field");
  jobject value = env->CallObjectMethod(field, impl_->fieldGet, nullptr);
  if (std::string error = impl_->TakePending(env); !error.empty()) return fail(error);
  return Wrap(value);
}

// The method is resolved before the arguments are converted, so a missing one fails without
// copying strings or arrays into the Java heap. Local references end with the frame, and the
// return value is already C++ data by then.
HostValue JniBridge::Call(const HostObject& target, std::string_view method, std::span<const HostArg> args,
                          HostReturn returns) {
  JniObjectState& object = JniState(target);
  JNIEnv* env = impl_->Env();
  // Each argument needs at most one lasting reference; the 8 spare slots are for temporaries and
  // the result. Three arguments give a capacity of 11.
  LocalFrame frame(env, static_cast<jint>(args.size()) + 8);
  if (!frame.ok()) impl_->ThrowIfPending(env);

  const std::string signature = HostMethodSignature(args, returns);
  const jmethodID id = impl_->MethodId(env, object, method, signature);

  const std::vector<jvalue> values = impl_->ToJavaArgs(env, args);
  if (returns == HostReturn::Void) {
    env->CallVoidMethodA(object.get(), id, values.data());
    impl_->ThrowIfPending(env);
    return std::monostate{};
  }
  jobject result = env->CallObjectMethodA(object.get(), id, values.data());
  // Checked before the result is read, because its value is undefined while an exception is
  // pending.
  impl_->ThrowIfPending(env);
  return impl_->ToHostResult(env, result, returns);
}

// Works like Call, but resolves the method ID anew on every call; only the class comes from a
// cache. An unknown class throws here, while GetStaticObjectField only logs it.
HostValue JniBridge::CallStatic(std::string_view className, std::string_view method, std::span<const HostArg> args,
                                HostReturn returns) {
  JNIEnv* env = impl_->Env();
  LocalFrame frame(env, static_cast<jint>(args.size()) + 8);
  if (!frame.ok()) impl_->ThrowIfPending(env);
  std::string reason;
  jclass klass = impl_->FindClass(env, className, reason);
  if (!klass) throw HostCallError("class " + std::string(className) + " not found: " + reason);

  const std::string signature = HostMethodSignature(args, returns);
  const jmethodID id = env->GetStaticMethodID(klass, std::string(method).c_str(), signature.c_str());
  if (!id) {
    std::string error = impl_->TakePending(env);
    if (error.empty()) error = "java.lang.NoSuchMethodError: " + std::string(method);
    throw HostCallError(error + " (wanted static signature " + signature + ")");
  }
  const std::vector<jvalue> values = impl_->ToJavaArgs(env, args);
  if (returns == HostReturn::Void) {
    env->CallStaticVoidMethodA(klass, id, values.data());
    impl_->ThrowIfPending(env);
    return std::monostate{};
  }
  jobject result = env->CallStaticObjectMethodA(klass, id, values.data());
  impl_->ThrowIfPending(env);
  return impl_->ToHostResult(env, result, returns);
}

}  // namespace engine
