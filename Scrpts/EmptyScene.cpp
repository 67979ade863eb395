/*
 * Logs one line when the scene component starts and one when it is destroyed.
 */
#include "Scrpts/EmptyScene.h"

#include "Scrpts/LumoAppBridgeApi.h"
#include "engine/core/ComponentRegistry.h"


void EmptyScene::Start() { LumoAppBridgeApi::ShowLogMsg("EmptyScene::Start-----》"); }
void EmptyScene::OnDestroy() { LumoAppBridgeApi::ShowLogMsg("EmptyScene::OnDestroy-----》"); }
