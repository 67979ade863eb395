/*
 * Fills the component registry with the engine's own components and then with the module's
 * classes, each paired with the string that scene files use for it. C++ and C hosts get the same
 * list through two entry points. A new component needs its include and its Add line here before a
 * scene can name it.
 */
#include "Scrpts/ModuleComponents.h"

#include "Scrpts/BlendShapeTest.h"
#include "Scrpts/ComputeShaderTest.h"
#include "Scrpts/DigitalHumanLoader.h"
#include "Scrpts/EmptyScene.h"
#include "Scrpts/GetTextureRender.h"
#include "Scrpts/LumoAppBridge.h"
#include "Scrpts/MainScene.h"
#include "Scrpts/OrvoVideoPlayerController.h"
#include "Scrpts/PoseController.h"
#include "Scrpts/SceneBgController.h"
#include "Scrpts/ScreenShootTest.h"
#include "Scrpts/StartScene.h"
#include "Scrpts/TestScene.h"
#include "Scrpts/VideoPlayerController.h"
#include "Scrpts/VideoTestScene.h"
#include "Scrpts/WinHandler.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/host/EngineComponents.h"

void RegisterModuleComponents() {
  using engine::ComponentRegistry;
  engine::RegisterEngineComponents();
  // The string is separate from the class name: a class can be renamed freely, but changing the
  // string means changing the scenes that use it.
  ComponentRegistry::Add<StartScene>("StartScene");
  ComponentRegistry::Add<MainScene>("MainScene");
  ComponentRegistry::Add<EmptyScene>("EmptyScene");
  ComponentRegistry::Add<TestScene>("TestScene");
  ComponentRegistry::Add<LumoAppBridge>("LumoAppBridge");
  ComponentRegistry::Add<WinHandler>("WinHandler");
  ComponentRegistry::Add<DigitalHumanLoader>("DigitalHumanLoader");
  ComponentRegistry::Add<PoseController>("PoseController");
  ComponentRegistry::Add<SceneBgController>("SceneBgController");
  ComponentRegistry::Add<GetTextureRender>("GetTextureRender");
  ComponentRegistry::Add<VideoPlayerController>("VideoPlayerController");
  ComponentRegistry::Add<OrvoVideoPlayerController>("OrvoVideoPlayerController");
  ComponentRegistry::Add<VideoTestScene>("VideoTestScene");
  ComponentRegistry::Add<BlendShapeTest>("BlendShapeTest");
  ComponentRegistry::Add<ComputeShaderTest>("ComputeShaderTest");
  ComponentRegistry::Add<ScreenShootTest>("ScreenShootTest");
}

// C linkage keeps the symbol name unmangled, so C code can link to it.
extern "C" void lumo_register_module_components(void) { RegisterModuleComponents(); }
