/*
 * Listens to the engine log while enabled and writes each error back as an info line together with
 * its stack trace.
 */
#include "Scrpts/WinHandler.h"

#include "Scrpts/LumoAppBridge.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Node.h"
#include "engine/core/SceneFields.h"


void WinHandler::ReadFields(const engine::SceneFields& f) {
  textAsset = f.GetString("textAsset");
  if (engine::Node* n = f.GetNode("appBridge")) appBridge = n->GetComponent<LumoAppBridge>();
  logerIndex = f.GetInt("logerIndex");
}

void WinHandler::OnEnable() {
  // A weak reference lets a log callback that outlives the component do nothing.
  engine::Weak<WinHandler> self(this);
  token_ = engine::Log::Subscribe([self](const std::string& m, const std::string& t, engine::LogType type) {
    if (auto* h = self.get()) h->HandleLog(m, t, type);
  });
}

void WinHandler::OnDisable() {
  if (token_) engine::Log::Unsubscribe(token_);
  token_ = 0;
}

void WinHandler::HandleLog(const std::string& logString, const std::string& stackTrace, engine::LogType type) {
  // The repeat is logged at Info level, so this test drops it if it comes back and the repeating
  // ends.
  if (type != engine::LogType::Error) return;
  ShowLogMsg("捕获到一个错误：" + logString + "\n" + stackTrace);
}

void WinHandler::ShowLogMsg(const std::string& msg) {
  if (!msg.empty()) engine::Log::Info("ShowLogMsg--->" + msg);
}

void WinHandler::ShowSocketMsg(const std::string& msg) { engine::Log::Info(msg); }
