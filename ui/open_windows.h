#pragma once
// The windows a backend has open, one per running dialog, in the order they opened: the last is the
// active one, the one that takes input while the others wait behind it. Also the rule for which
// window owns a new one. Both window backends keep their windows so; `W` is the backend's window,
// which answers Model() with its dialog.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "ui/dialog.h"

namespace ui {

template <class W>
class OpenWindows {
 public:
  // The window of `dialog`, or null.
  W* Of(const Dialog& dialog) const {
    for (W* window : windows) {
      if (&window->Model() == &dialog) return window;
    }
    return nullptr;
  }
  // The active window, or null.
  W* Active() const { return windows.empty() ? nullptr : windows.back(); }
  bool Contains(const W* window) const { return std::find(windows.begin(), windows.end(), window) != windows.end(); }

  // The window that owns a new dialog's window: its parent's when the parent has one open, else the
  // active one, unless the dialog is an application window of its own (then none).
  W* OwnerFor(const Dialog& dialog) const {
    if (W* parent = dialog.GetParent() ? Of(*dialog.GetParent()) : nullptr) return parent;
    return dialog.Layout().appWindow ? nullptr : Active();
  }

  // The window opens on top of the others (borrowed: the backend owns it).
  void Add(W* window) { windows.push_back(window); }
  void Remove(const W* window) { std::erase(windows, window); }

  size_t size() const { return windows.size(); }
  auto begin() const { return windows.begin(); }
  auto end() const { return windows.end(); }

 private:
  std::vector<W*> windows;  // the first opened first
};

}  // namespace ui
