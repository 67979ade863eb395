#pragma once
/* The module's components, by the type names its scene files use (StartScene, MainScene,
 * LumoAppBridge, ...), and the engine's with them. A program that runs the module calls it
 * once before the first scene loads (before lumo_create or Runtime::Boot); registering again
 * is harmless. Main thread only. Plain C, so that hosts written in C include it too. */

#ifdef __cplusplus
void RegisterModuleComponents();
extern "C" {
#endif

/* The same, for hosts written in C. */
void lumo_register_module_components(void);

#ifdef __cplusplus
}
#endif
