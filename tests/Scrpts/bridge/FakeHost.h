/*
 * Keeps every host call as a method name plus argument values, so that a test can check what went
 * out and in which order. Static field reads are counted, and a flag decides whether they yield an
 * activity or nothing. The class, field and target object are ignored, and each call answers with
 * an empty value.
 */
#pragma once
// A recording host for module tests: the static "currentActivity" field and every call made.
#include <string>
#include <vector>

#include "engine/host/JavaBridge.h"

namespace lumo_test {

struct HostCall {
  std::string method;
  std::vector<engine::HostValue> args;
};

class FakeHost : public engine::JavaBridge {
 public:
  struct Activity : engine::HostObject::State {};
  bool activityAvailable = true;
  std::vector<HostCall> calls;
  int fieldReads = 0;

  std::optional<engine::HostObject> GetStaticObjectField(std::string_view, std::string_view) override {
    // Counted before the availability check, so failed lookups count too.
    ++fieldReads;
    if (!activityAvailable) return std::nullopt;
    return engine::HostObject(std::make_shared<Activity>());
  }
  engine::HostValue Call(const engine::HostObject&, std::string_view method, std::span<const engine::HostArg> args,
                         engine::HostReturn) override {
    HostCall c{std::string(method), {}};
    // Arguments can be views, such as a string_view; the stored values stay readable after the
    // call returns.
    for (auto& a : args) c.args.push_back(engine::ToHostValue(a));
    calls.push_back(std::move(c));
    return {};
  }
  std::vector<std::string> Methods() const {
    std::vector<std::string> m;
    for (auto& c : calls) m.push_back(c.method);
    return m;
  }
};

}  // namespace lumo_test
