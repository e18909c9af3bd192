/*
 * Turns numbers and text from the LAN into what one terminal line shows. TextWidth counts UTF-8
 * lead bytes, and Cut and Fit build fixed columns on that count. Printable replaces control bytes,
 * and ClockText writes elapsed milliseconds.
 */
#include "cli/terminal_text.h"

#include <cstdint>

#include "support/format.h"

namespace {

constexpr int kTotalBarWidth = 30;
constexpr int kItemBarWidth = 20;

// A UTF-8 continuation byte (10xxxxxx) adds no character of its own.
bool Continues(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string BarText(int percent, int width) {
  // The percent is clamped: -5 gives no '#' and 140 gives the whole bar. 40 percent of a 30-wide
  // bar gives 12 '#' and 18 '-'.
  const int filled = percent < 0 ? 0 : percent > 100 ? width : percent * width / 100;
  return std::string(size_t(filled), '#') + std::string(size_t(width - filled), '-');
}

std::string BarsText(int totalPercent, int itemPercent) {
  return Format("total [%s] %3d%%   file [%s] %3d%%", BarText(totalPercent, kTotalBarWidth).c_str(), totalPercent,
                BarText(itemPercent, kItemBarWidth).c_str(), itemPercent);
}

size_t TextWidth(const std::string& text) {
  size_t width = 0;
  for (unsigned char byte : text) width += Continues(byte) ? 0 : 1;
  return width;
}

std::string Cut(const std::string& text, size_t width) {
  if (TextWidth(text) <= width) return text;
  // Width 0 returns here because width - 1 below would wrap to the largest size_t.
  if (width == 0) return "";
  std::string cut;
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    // Stops at the lead byte of the width-th character, so width - 1 whole characters stay with
    // their continuation bytes and "~" makes exactly width: "controller" cut to 5 is "cont~".
    if (!Continues(byte) && ++characters > width - 1) break;
    cut += text[i];
  }
  return cut + "~";
}

std::string Fit(const std::string& text, size_t width) {
  std::string cut = Cut(text, width);
  // Cut never returns more than width characters, so this subtraction cannot wrap.
  return cut + std::string(width - TextWidth(cut), ' ');
}

std::string Printable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    // U+0080 to U+009F are C1 controls in UTF-8 (C2 80 to C2 9F): 9B is the terminal's CSI.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      shown += '?';
      // Skips the C1 code point's second byte, so the pair becomes a single "?".
      ++i;
    } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F && (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0x80))) {
      // A C1 byte on its own (text that is not UTF-8) is read as a control by some terminals.
      shown += '?';
    } else {
      shown += text[i];
    }
  }
  return shown;
}

std::string ClockText(uint32_t ms) {
  uint32_t seconds = ms / 1000;
  // Minutes are not folded into hours: 3,600,000 ms gives "60:00".
  return Format("%u:%02u", seconds / 60, seconds % 60);
}
