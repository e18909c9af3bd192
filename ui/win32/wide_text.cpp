/*
 * Turns UTF-8 bytes into the UTF-16 the W calls take, falling back to one code point per byte when
 * they are not valid UTF-8, and reads a window's current text back.
 */
#include "ui/win32/wide_text.h"

#include <algorithm>

namespace ui::win32 {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  // With MB_ERR_INVALID_CHARS a single bad sequence makes length 0, so the whole text takes the
  // Latin-1 path.
  int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
  if (length > 0) {
    std::wstring converted(size_t(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), converted.data(), length);
    return converted;
  }
  std::wstring latin1;
  for (unsigned char c : text) latin1 += wchar_t(c);
  return latin1;
}

std::wstring TextOf(HWND window) {
  int length = ::GetWindowTextLengthW(window);
  // One extra for the NUL; resize drops it, and a failed call leaves it empty.
  std::wstring text(size_t(length) + 1, L'\0');
  length = ::GetWindowTextW(window, text.data(), length + 1);
  text.resize(size_t(std::max(length, 0)));
  return text;
}

}  // namespace ui::win32
