/*
 * Turns a face-capture CSV into script lines that each carry one JSON message for a host frame.
 * The header decides which columns become blend shapes and which become head angles, and each
 * usable row is then turned into message text. Only when the rows are collected can the recording
 * rate be found, and with it the frame for each message. A header that cannot be used throws,
 * while a bad row is noted in the error list and skipped.
 */
#include "apps/lumo-host/FaceCsv.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace lumo_host {
namespace {

// Splits at each comma without regard to quotes and trims spaces and carriage returns around the
// cells. A comma at the very end adds no cell: "a, b," gives "a" and "b".
std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  std::stringstream ss(line);
  while (std::getline(ss, cell, ',')) {
    while (!cell.empty() && (cell.back() == '\r' || cell.back() == ' ')) cell.pop_back();
    while (!cell.empty() && cell.front() == ' ') cell.erase(cell.begin());
    out.push_back(cell);
  }
  return out;
}

bool ParseDouble(const std::string& s, double& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole cell has to be a number, so "1.5x" and an empty cell fail. "inf" and "nan" do parse
  // and are refused by the last test, as JSON has no form for them.
  return ec == std::errc() && p == s.data() + s.size() && std::isfinite(v);
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The text must be longer than the tail, so a column named just "Left" does not match and
  // FaceNameFromCsv never ends up with an empty base.
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

enum class LineRead { Line, TooLong, End };

// One line (without its line feed) of at most kMaxFaceCsvLineBytes; the rest of a longer one
// is skipped without being kept.
LineRead ReadLine(std::istream& in, std::string& line) {
  line.clear();
  // Tells a blank line, which is returned as an empty Line, from the end of the input. A last line
  // without a line feed is returned too.
  bool any = false, tooLong = false;
  // The character is kept as an int so that a 0xFF byte is not taken for the end of the input.
  for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
    any = true;
    if (c == '\n') break;
    if (line.size() < kMaxFaceCsvLineBytes) {
      line.push_back(static_cast<char>(c));
    } else {
      tooLong = true;
    }
  }
  if (!any) return LineRead::End;
  return tooLong ? LineRead::TooLong : LineRead::Line;
}

// The message text keys come from the header: each must be valid UTF-8 to be written as JSON.
void RequireUtf8Header(const std::vector<std::string>& header) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    try {
      (void)nlohmann::json(header[i]).dump();
    } catch (const nlohmann::json::exception&) {
      throw std::invalid_argument("column " + std::to_string(i + 1) + " of the first line is not valid UTF-8");
    }
  }
}

// The whole seconds of a "HH:MM:SS:FF.sss" timecode; the frame part is left out.
std::string SecondOf(const std::string& timecode) {
  // "01:02:03:04.500" gives "01:02:03"; text with fewer than three colons is returned whole.
  int colons = 0;
  for (std::size_t i = 0; i < timecode.size(); ++i)
    if (timecode[i] == ':' && ++colons == 3) return timecode.substr(0, i);
  return timecode;
}

}  // namespace

// Moves the side to a suffix and lowers the first letter: "EyeBlinkLeft" becomes "eyeBlink_L",
// "JawOpen" becomes "jawOpen" and "MouthLeft" becomes "mouthLeft".
std::string FaceNameFromCsv(const std::string& column) {
  if (column.empty()) return column;
  std::string base = column, side;
  if (EndsWith(base, "Left")) {
    base.resize(base.size() - 4);
    side = "_L";
  } else if (EndsWith(base, "Right")) {
    base.resize(base.size() - 5);
    side = "_R";
  }
  // "MouthLeft" and "JawRight" are directions of their own, not sides.
  if (!side.empty() && (base == "Mouth" || base == "Jaw")) {
    base = column;
    side.clear();
  }
  // tolower is undefined for negative values, which a plain char can hold, hence the cast.
  base[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(base[0])));
  return base + side;
}

FaceCsv ReadFaceCsv(std::istream& in, int hostFps, long long firstFrame, std::vector<std::string>& errors) {
  std::string text;
  switch (ReadLine(in, text)) {
    case LineRead::End: throw std::invalid_argument("empty file");
    case LineRead::TooLong:
      throw std::invalid_argument("first line longer than " + std::to_string(kMaxFaceCsvLineBytes) + " bytes");
    case LineRead::Line: break;
  }
  const auto header = SplitCsv(text);
  RequireUtf8Header(header);
  if (header.size() < 3 || header[0] != "Timecode" || header[1] != "BlendShapeCount")
    throw std::invalid_argument("first line must start with Timecode,BlendShapeCount");
  int yaw = -1, pitch = -1, roll = -1;
  std::vector<std::pair<int, std::string>> shapes;
  for (int i = 2; i < static_cast<int>(header.size()); ++i) {
    const std::string& h = header[i];
    // The three head angles are remembered by column. Other columns starting with Head, LeftEye or
    // RightEye are left out, while "EyeBlinkLeft" starts differently and stays a shape.
    if (h == "HeadYaw") yaw = i;
    else if (h == "HeadPitch") pitch = i;
    else if (h == "HeadRoll") roll = i;
    else if (h.rfind("LeftEye", 0) == 0 || h.rfind("RightEye", 0) == 0 || h.rfind("Head", 0) == 0) continue;
    else shapes.emplace_back(i, FaceNameFromCsv(h));
  }
  if (shapes.empty()) throw std::invalid_argument("no blend-shape columns");

  struct Row {
    std::string second;
    std::string message;
  };
  std::vector<Row> rows;
  int number = 1;
  for (LineRead read; (read = ReadLine(in, text)) != LineRead::End;) {
    ++number;
    if (read == LineRead::TooLong) {
      errors.push_back("line " + std::to_string(number) + ": longer than " + std::to_string(kMaxFaceCsvLineBytes) +
                       " bytes");
      continue;
    }
    if (text.find_first_not_of(" \r\t") == std::string::npos) continue;
    const auto cells = SplitCsv(text);
    // Guards the cell lookups below, whose indexes come from the header. Extra cells at the end
    // are ignored.
    if (cells.size() < header.size()) {
      errors.push_back("line " + std::to_string(number) + ": " + std::to_string(cells.size()) + " columns, expected " +
                       std::to_string(header.size()));
      continue;
    }
    nlohmann::ordered_json msg;
    // This reference points into msg, whose ordered form keeps its members in a vector, so it must
    // not be used once "orientation" has been added.
    auto& bs = msg["blendShapes"];
    bool ok = true;
    for (auto& [col, name] : shapes) {
      double v;
      if (!ParseDouble(cells[col], v)) {
        ok = false;
        break;
      }
      bs[name] = v;
    }
    // Formats an angle as text with six decimals. A column the header lacks gives "0.000000", and
    // a value that does not parse rejects the whole row through ok.
    auto angle = [&](int col) -> std::string {
      double v = 0;
      if (col >= 0 && !ParseDouble(cells[col], v)) ok = false;
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.6f", v);
      return buf;
    };
    const std::string x = angle(pitch), y = angle(yaw), z = angle(roll);
    if (!ok) {
      errors.push_back("line " + std::to_string(number) + ": a value is not a number");
      continue;
    }
    msg["orientation"] = {{"x", x}, {"y", y}, {"z", z}, {"w", "1"}};
    rows.push_back({SecondOf(cells[0]), msg.dump()});
  }
  FaceCsv out;
  if (rows.empty()) return out;
  // The rate is the most rows any whole second of the timecode holds.
  std::map<std::string, int> perSecond;
  // A second cut short at the start or end of the recording holds fewer rows, so the fullest
  // second is the best measure.
  int most = 0;
  for (auto& r : rows) most = std::max(most, ++perSecond[r.second]);
  // With no more than one row in each second there is no rate to read off, and the rows are placed
  // one per host frame.
  out.recordingFps = most > 1 ? most : hostFps;
  long long lastFrame = -1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // At 30 host frames for 60 recorded, rows 0 to 3 fall on 0, 0.5, 1 and 1.5, which round to
    // frames 0, 1, 1 and 2 when firstFrame is 0. The cast keeps the division from dropping the
    // fraction.
    const long long frame = firstFrame + std::llround(static_cast<double>(i) * hostFps / out.recordingFps);
    // The empty object name sends the message to the host's default receiver.
    ScriptLine line{frame, "", "OnReciveBlendShapeData", rows[i].message};
    // Frames never go backwards here, so comparing with the last one is enough. The later row
    // replaces the earlier, leaving at most one face message per frame.
    if (frame == lastFrame) {
      out.lines.back() = std::move(line);
    } else {
      out.lines.push_back(std::move(line));
    }
    lastFrame = frame;
  }
  return out;
}

}  // namespace lumo_host
