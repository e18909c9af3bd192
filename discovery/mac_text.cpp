/*
 * Converts MAC text between its display form (ShownMac) and its comparison form (NormalizeMac).
 * IsMacText and MacNames are both built on those two.
 */
#include "discovery/mac_text.h"

#include <cctype>

#include "base/ascii_case.h"
#include "discovery/discovery_answer.h"

namespace {

constexpr size_t kShownMacChars = 12;

}  // namespace

std::string ShownMac(const std::string& macText) {
  std::string mac;
  size_t i = 0;
  // The loop stops at 12 characters, at the end of the text, or at the first NUL. "001122334455"
  // becomes "00:11:22:33:44:55".
  for (; i < macText.size() && i < kShownMacChars && macText[i] != '\0'; ++i) {
    if (i > 0 && i % 2 == 0) mac += ':';
    mac += macText[i];
  }
  // A short text that ends on a whole pair gets a trailing ':', so "0011" gives "00:11:". An odd
  // length like "001" gives "00:1", and an empty text stays empty.
  if (i < kShownMacChars && i > 0 && i % 2 == 0) mac += ':';
  return mac;
}

std::string NormalizeMac(const std::string& mac) {
  std::string normal;
  for (char c : mac) {
    if (c != ':' && c != '-') normal += base::UpperAscii(c);
  }
  return normal;
}

bool IsMacText(const std::string& text) {
  std::string mac = NormalizeMac(text);
  if (mac.size() != kShownMacChars) return false;
  for (char c : mac) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Only what ShownMac keeps of `macText` takes part, and the separators vanish when both sides are
// normalized.
bool MacNames(const std::string& macText, const std::string& mac) {
  return NormalizeMac(ShownMac(macText)) == NormalizeMac(mac);
}

std::string AnswerMacText(const uint8_t* answer) { return AnswerText(answer, kAnswerMacOffset); }
