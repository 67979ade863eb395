#pragma once
// Tells whether a host answers before anything is downloaded: one ICMP ping through the
// engine's ping facility, polled once per frame, reported once as an int:
//   >= 0  the ping time in milliseconds     -1  a ping was already running (that caller only)
//   -2    no network (neither mobile data nor a local network)    -3  no answer in time
//   -4    the ping could not be made: a name that does not resolve, no ICMP socket, a send
//         error, an ICMP error answer; its cause is logged as an error.
// The host may be an IP address or a name; a name is resolved off the main thread by the ping
// facility, and the result still arrives here, on the main thread.
// A component on its own node ("HostPing", made by AssetsVersionMgr::PingHost). Main thread.
#include <functional>
#include <memory>
#include <string>

#include "engine/core/Component.h"
#include "engine/core/Routine.h"

class HostPing : public engine::Component {
 public:
  // What the routine polls; the engine's Ping in the app. Tests may put a probe of their own
  // in its place to reach the frame budget without a silent host on the network.
  class Probe {
   public:
    virtual ~Probe() = default;
    virtual bool isDone() = 0;
    virtual int time() const = 0;
    // Why a finished probe has no time (a negative one); empty otherwise.
    virtual std::string error() const { return {}; }
  };
  using ProbeFactory = std::function<std::unique_ptr<Probe>(const std::string& host)>;
  static void SetProbeFactoryForTests(ProbeFactory factory);

  static constexpr int kBusy = -1;
  static constexpr int kNoNetwork = -2;
  static constexpr int kTimedOut = -3;
  static constexpr int kPingFailed = -4;

  void Ping(const std::string& host, std::function<void(int)> onResult);
  void Start() override;

  bool IsPinging() const { return isPinging; }
  // Frame budget of one ping: the time-out fires at the end of frame timeoutFrames + 2.
  int timeoutFrames = 30;

 private:
  void StartPinging();
  engine::Routine PingConnect();
  void Report(int result);

  bool isStarted = false;
  bool isPinging = false;
  std::string host;
  std::function<void(int)> onResult;
};
