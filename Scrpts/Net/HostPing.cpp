/*
 * Pings one host at a time in a coroutine and hands the callback either the measured time or a
 * code for what went wrong. Ping stores the host and callback; before Start has run the request
 * just waits there, and Start launches it. isPinging covers the whole run and is cleared before
 * the result is reported.
 */
#include "Scrpts/Net/HostPing.h"

#include "engine/core/Log.h"
#include "engine/net/Network.h"
#include "engine/net/Ping.h"

namespace {

class EnginePingProbe : public HostPing::Probe {
 public:
  explicit EnginePingProbe(const std::string& host) : ping_(host) {}
  bool isDone() override { return ping_.isDone(); }
  int time() const override { return ping_.time(); }
  std::string error() const override { return ping_.error(); }

 private:
  engine::Ping ping_;
};

HostPing::ProbeFactory& probeFactory() {
  // A function-local static is built on first use, so it does not depend on initialization order
  // between source files.
  static HostPing::ProbeFactory factory;
  return factory;
}

std::unique_ptr<HostPing::Probe> MakeProbe(const std::string& host) {
  if (probeFactory()) return probeFactory()(host);
  return std::make_unique<EnginePingProbe>(host);
}

}  // namespace

void HostPing::SetProbeFactoryForTests(ProbeFactory factory) { probeFactory() = std::move(factory); }

void HostPing::Ping(const std::string& pingHost, std::function<void(int)> callback) {
  if (isPinging) {
    engine::Log::Error("有任务正在进行中..." + host);
    // Only the new caller hears about the refusal; the running ping keeps its host and callback.
    if (callback) callback(kBusy);
    return;
  }
  host = pingHost;
  onResult = std::move(callback);
  if (isStarted) {
    StartPinging();
  } else {
    engine::Log::Error("Start还没执行，等待...");
  }
}

void HostPing::Start() {
  isStarted = true;
  // An empty host means that nothing was requested before Start.
  if (!host.empty()) StartPinging();
}

void HostPing::StartPinging() {
  // Raised before the routine starts, because PingConnect clears it when it finishes.
  isPinging = true;
  const engine::NetworkReachability reach = engine::Network::reachability();
  if (reach == engine::NetworkReachability::ReachableViaCarrierDataNetwork ||
      reach == engine::NetworkReachability::ReachableViaLocalAreaNetwork) {
    StartRoutine(PingConnect());
    return;
  }
  isPinging = false;
  Report(kNoNetwork);
}

void HostPing::Report(int result) {
  if (onResult) onResult(result);
}

engine::Routine HostPing::PingConnect() {
  std::unique_ptr<Probe> ping = MakeProbe(host);
  int addTime = 0;
  while (true) {
    if (ping->isDone()) {
      isPinging = false;
      const int time = ping->time();
      // -1 means "busy" to the callers; a ping that could not be made says why and gets its own code.
      if (time < 0) engine::Log::Error("HostPing: ping " + host + " failed: " + ping->error());
      Report(time < 0 ? kPingFailed : time);
      co_return;
    }
    co_await engine::EndOfFrame{};
    // Checked after the wait and before the increment: with a limit of 10, the timeout is reported
    // after the 12th frame, when addTime is 11.
    if (addTime > timeoutFrames) {
      addTime = 0;
      isPinging = false;
      Report(kTimedOut);
      co_return;
    }
    ++addTime;
  }
}
