#pragma once
// A check as a person reads it (text, a part at a time as it goes) and as a program reads it
// (JSON, at the end).
#include <nlohmann/json.hpp>

#include <iosfwd>

#include "cli/controller_check.h"

// The check as text, printed as the listener hears it.
class CheckPrinter : public CheckListener {
 public:
  // `out` null: print nothing (JSON comes at the end).
  explicit CheckPrinter(std::ostream* out) : out(out) {}

  void Header(const ControllerCheck& check) override;
  void File(const FileCheck& file) override;
  void Closing(const ControllerCheck& check) override;

 private:
  std::ostream* out;
  bool printedAny = false;
};

// One controller's object of `check --json`.
nlohmann::ordered_json CheckJson(const ControllerCheck& check);
