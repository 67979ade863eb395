/*
 * Clamps size sums and products at SIZE_MAX and keeps a running total of bytes charged against a
 * limit.
 */
#include "engine/assets/ImportLimits.h"

#include <cstdint>

namespace engine::import {

std::size_t SaturatingMul(std::size_t a, std::size_t b) {
  std::size_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? SIZE_MAX : r;
}

std::size_t SaturatingAdd(std::size_t a, std::size_t b) {
  std::size_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? SIZE_MAX : r;
}

bool ImportBudget::Charge(std::size_t bytes, const std::string& what, std::string* error) {
  // Comparing with the remainder avoids a sum that could wrap, and keeps used_ within limit_ so
  // bytesLeft() cannot underflow.
  if (bytes > bytesLeft()) return *error = TooLarge(what), false;
  used_ += bytes;
  return true;
}

std::string ImportBudget::TooLarge(const std::string& what) const {
  // The shift gives whole MiB, rounded down: the default 512 << 20 prints as 512.
  return "the bundle is too large: " + what + " would take its decoded data past " + std::to_string(limit_ >> 20) +
         " MiB";
}

}  // namespace engine::import
