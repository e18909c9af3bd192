// A member's standard output as its parent reads it: bytes in pieces of any size, cut into lines
// under a limit, each line decoded as an event. The member may be crashing, another program, or
// anything that writes to the pipe.
//
// The lines are predicted from the stream alone: every whole line in order while none outgrows the
// limit; once one does (a whole line, or the unfinished tail), the reader is broken and hands out
// nothing more; between pieces its buffer never holds more than a line's worth. A line that decodes
// as an event encodes to a line that decodes to the same event, with no new line in it.
//
// Input: one byte p (each piece is 1 + the next input byte modulo 1 + p bytes long; p = 255: the
// whole stream at once), then the stream. The reader's limit is small here (kLimit) so that the
// fuzzer reaches the broken state; the reader itself knows no other limit than the one it is given.
#include <cstdint>
#include <string>
#include <vector>

#include "fleet/line_reader.h"
#include "fleet/member_event.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t kLimit = 300;

bool SameListing(const fleet::Listing& a, const fleet::Listing& b) {
  return a.mac == b.mac && a.address == b.address && a.port == b.port && a.model == b.model && a.type == b.type &&
         a.subtype == b.subtype && a.line == b.line;
}

bool SameEvent(const fleet::MemberEvent& a, const fleet::MemberEvent& b) {
  if (a.files.size() != b.files.size()) return false;
  for (size_t i = 0; i < a.files.size(); ++i) {
    if (a.files[i].path != b.files[i].path || a.files[i].verdict != b.files[i].verdict ||
        a.files[i].verify != b.files[i].verify) {
      return false;
    }
  }
  return a.event == b.event && SameListing(a.listing, b.listing) && a.line == b.line && a.text == b.text &&
         a.answer == b.answer && a.total == b.total && a.item == b.item && a.path == b.path &&
         a.verdict == b.verdict && a.verify == b.verify && a.exit == b.exit && a.result == b.result;
}

void CheckEvent(const std::string& line) {
  fleet::MemberEvent event;
  if (!fleet::DecodeEvent(line, &event)) return;
  const std::string again = fleet::EncodeEvent(event);
  FUZZ_CHECK(again.find('\n') == std::string::npos);
  fleet::MemberEvent back;
  FUZZ_CHECK(fleet::DecodeEvent(again, &back) == 1);
  // Whatever decodes was well-formed JSON, its texts UTF-8: they come back exactly.
  FUZZ_CHECK(SameEvent(event, back));
  FUZZ_CHECK(fleet::EncodeEvent(back) == again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t pieceChoice = size_t(data[0]) + 1;
  const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

  // The model: the whole lines before the first one that outgrows the limit.
  std::vector<std::string> expected;
  bool breaks = false;
  size_t at = 0;
  for (;;) {
    const size_t end = stream.find('\n', at);
    const size_t length = (end == std::string::npos ? stream.size() : end) - at;
    if (length > kLimit) {
      breaks = true;
      break;
    }
    if (end == std::string::npos) break;
    expected.push_back(stream.substr(at, length));
    at = end + 1;
  }

  fleet::LineReader reader(kLimit);
  std::vector<std::string> taken;
  size_t fed = 0;
  while (fed < stream.size()) {
    size_t piece = pieceChoice == 256 ? stream.size() : 1 + size_t(uint8_t(stream[fed])) % pieceChoice;
    if (piece > stream.size() - fed) piece = stream.size() - fed;
    reader.Feed(std::string_view(stream).substr(fed, piece));
    fed += piece;
    for (std::string line; reader.TakeLine(&line);) {
      FUZZ_CHECK(line.size() <= kLimit);
      FUZZ_CHECK(line.find('\n') == std::string::npos);
      taken.push_back(line);
      CheckEvent(line);
    }
    // Never more than a line's worth held while it waits for its end.
    FUZZ_CHECK(reader.IsBroken() || reader.Pending() <= kLimit);
  }

  FUZZ_CHECK(reader.IsBroken() == breaks);
  // Every whole line before the break, however the pieces fell: a member's last events before it
  // went wrong are never lost.
  FUZZ_CHECK(taken == expected);
  if (!breaks) FUZZ_CHECK(reader.Pending() == stream.size() - at);
  return 0;
}
