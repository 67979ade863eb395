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

 private:
  engine::Ping ping_;
};

HostPing::ProbeFactory& probeFactory() {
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
    if (callback) callback(-1);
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
  if (!host.empty()) StartPinging();
}

void HostPing::StartPinging() {
  isPinging = true;
  const engine::NetworkReachability reach = engine::Network::reachability();
  if (reach == engine::NetworkReachability::ReachableViaCarrierDataNetwork ||
      reach == engine::NetworkReachability::ReachableViaLocalAreaNetwork) {
    StartRoutine(PingConnect());
    return;
  }
  isPinging = false;
  Report(-2);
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
      Report(ping->time());
      co_return;
    }
    co_await engine::EndOfFrame{};
    if (addTime > timeoutFrames) {
      addTime = 0;
      isPinging = false;
      Report(-3);
      co_return;
    }
    ++addTime;
  }
}
