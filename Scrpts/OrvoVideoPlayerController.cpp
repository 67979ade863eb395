/*
 * Takes videoPath from the scene's fields, with its current value as the fallback.
 */
#include "Scrpts/OrvoVideoPlayerController.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/SceneFields.h"

void OrvoVideoPlayerController::ReadFields(const engine::SceneFields& fields) {
  videoPath = fields.GetString("videoPath", videoPath);
}

