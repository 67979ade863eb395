// Host messages and scene files arrive as JSON text: any bytes must parse or fail cleanly, and
// a parsed value must be walkable all the way down and written back out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/json/JsonValue.h"

namespace {

void Walk(const engine::JsonView& value) {
  if (value.IsObject()) {
    for (const auto& member : value.Members()) {
      (void)value.Has(member.key);
      Walk(member.value);
    }
  } else if (value.IsArray()) {
    for (const auto& element : value.Elements()) Walk(element);
  } else {
    (void)value.Text();
    (void)value.TryGetFloat();
    (void)value.TryGetDouble();
    (void)value.TryGetString();
    (void)value.TryGetBool();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = engine::JsonValue::TryParse(text);
  if (!value) return 0;
  Walk(*value);
  // What is written must read again.
  if (!engine::JsonValue::TryParse(value->ToJson())) __builtin_trap();
  return 0;
}
