#include "tools/common/seed.h"

namespace tools {

const char kSeedRefusal[] =
    "a seed is decimal digits or 0x and hexadecimal digits, 0 to 4294967295 (0xFFFFFFFF)";

namespace {

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<uint32_t> ParseSeed(std::string_view text) {
  const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string_view digits = hex ? text.substr(2) : text;
  if (digits.empty()) return std::nullopt;
  const uint64_t base = hex ? 16 : 10;
  uint64_t value = 0;
  for (const char c : digits) {
    const int digit = DigitValue(c, hex);
    if (digit < 0) return std::nullopt;
    value = value * base + static_cast<uint64_t>(digit);
    // Leading zeros keep the value at zero however many there are.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace tools
