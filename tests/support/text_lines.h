#pragma once
// Lines as tests compare them: what a process or a command printed, and what a list box holds.
#include <string>
#include <vector>

#include "ui/list_box.h"

namespace testing_support {

using Lines = std::vector<std::string>;

// One entry per line of `text`, without its newline. A last line that lacks its newline is marked
// "<no newline>", so that a line cut short never passes for a whole one.
inline Lines SplitLines(const std::string& text) {
  Lines lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start) + "<no newline>");
  return lines;
}

// The texts of a list box's lines, first to last.
inline Lines ListLines(const ui::ListBox& list) {
  Lines lines;
  for (int i = 0; i < list.GetCount(); ++i) lines.push_back(list.GetText(i));
  return lines;
}

}  // namespace testing_support
