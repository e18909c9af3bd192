#include "platform/address_text.h"

namespace platform {

std::string DottedQuad(uint32_t address) {
  std::string text;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) text += '.';
    text += std::to_string((address >> (8 * k)) & 0xFF);
  }
  return text;
}

std::string EndpointText(uint32_t address, uint16_t port) { return DottedQuad(address) + ":" + std::to_string(port); }

bool ParseDottedQuad(const std::string& text, uint32_t* address) {
  uint32_t value = 0;
  size_t at = 0;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    size_t digits = 0;
    uint32_t octet = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
      octet = octet * 10 + uint32_t(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || octet > 255) return false;
    value |= octet << (8 * k);
  }
  if (at != text.size()) return false;
  *address = value;
  return true;
}

}  // namespace platform
