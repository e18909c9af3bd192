#include "ui/window_backend.h"

namespace ui {
namespace {

// The wait hook is a plain function: it finds the backend here.
WindowBackend*& Painter() {
  static WindowBackend* painter = nullptr;
  return painter;
}

void PaintWhileWaiting() {
  if (WindowBackend* painter = Painter()) painter->PaintOnly();
}

WindowBackend* Swap(WindowBackend* next) {
  WindowBackend* previous = Painter();
  Painter() = next;
  return previous;
}

}  // namespace

InstalledWindowBackend::InstalledWindowBackend(WindowBackend& backend)
    : previousPainter(Swap(&backend)), installed(backend), hook(PaintWhileWaiting) {}

InstalledWindowBackend::~InstalledWindowBackend() { Painter() = previousPainter; }

}  // namespace ui
