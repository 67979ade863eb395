/*
 * Supplies the neutral answers: a player that overrides nothing reports not playing, a 0 by 0 size
 * and no texture.
 */
#include "Scrpts/VideoPlayerBase.h"

#include "engine/render/Texture.h"

void VideoPlayerBase::Play(const std::string& /*videoPath*/) {}
bool VideoPlayerBase::IsPlaying() { return false; }
void VideoPlayerBase::Stop() {}
void VideoPlayerBase::Destroy() {}
void VideoPlayerBase::OnUpdate() {}
VideoSize VideoPlayerBase::GetSize() { return {}; }
std::shared_ptr<engine::Texture> VideoPlayerBase::GetTexture() { return nullptr; }
