#pragma once
// Recorded face-capture CSV files in the common layout: a timecode column, a blend-shape count,
// the 52 coefficients ("EyeBlinkLeft" ... "TongueOut"), then head yaw, pitch and roll (radians)
// and eye angles. Each row becomes one "OnReciveBlendShapeData" message, timed at the
// recording's own rate.
#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "apps/lumo-host/HostScript.h"

namespace lumo_host {

// "EyeBlinkLeft" -> "eyeBlink_L", "MouthLeft" -> "mouthLeft", "TongueOut" -> "tongueOut".
std::string FaceNameFromCsv(const std::string& column);

struct FaceCsv {
  std::vector<ScriptLine> lines;  // one message per host frame that receives a row
  double recordingFps = 0;        // rows per second of the recording
};

// Lines longer than this (without their line feed) are not read: a header that long makes the
// file unreadable, a row that long is a bad row. A recording's lines are about a kilobyte.
inline constexpr std::size_t kMaxFaceCsvLineBytes = 64 * 1024;

// Rows start at host frame `firstFrame`; several rows falling on one host frame keep the last.
// Throws std::invalid_argument with the reason for a file that is not in this layout (a header
// that is too long or is not valid UTF-8 included); bad rows go to `errors` as
// "line N: reason" and are skipped.
FaceCsv ReadFaceCsv(std::istream& in, int hostFps, long long firstFrame, std::vector<std::string>& errors);

}  // namespace lumo_host
