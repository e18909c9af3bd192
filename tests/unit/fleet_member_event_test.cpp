// The event stream a member writes and its parent reads: each kind's exact line (the names are read
// by other programs too), the way back, and lines the parent must leave unread rather than half read.
#include "fleet/member_event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fleet::DecodeEvent;
using fleet::EncodeEvent;
using fleet::EventKind;
using fleet::FileVerdict;
using fleet::MemberEvent;

// Every listing field is filled. The raw line carries a tab and runs of spaces, so escaping is
// exercised.
MemberEvent Listed() {
  MemberEvent event;
  event.event = EventKind::Listed;
  event.listing = fleet::Listing{"00:50:C2:00:00:01", "192.168.1.20", 7000, "PD10", 8, 10,
                                 "00:50:C2:00:00:01\t   192.168.1.20\tPD10"};
  return event;
}

// All other fields stay at their defaults. The expected lines below show the encoder writes only
// the fields of the event's own kind.
MemberEvent OfKind(EventKind kind) {
  MemberEvent event;
  event.event = kind;
  return event;
}

MemberEvent Log(const std::string& line) {
  MemberEvent event = OfKind(EventKind::Log);
  event.line = line;
  return event;
}

MemberEvent Bars(int total, int item) {
  MemberEvent event = OfKind(EventKind::Bars);
  event.total = total;
  event.item = item;
  return event;
}

MemberEvent File(const std::string& path, const std::string& verdict) {
  MemberEvent event = OfKind(EventKind::File);
  event.path = path;
  event.verdict = verdict;
  return event;
}

MemberEvent Verify(const std::string& path, const std::string& word) {
  MemberEvent event = OfKind(EventKind::Verify);
  event.path = path;
  event.verify = word;
  return event;
}

MemberEvent Box(const std::string& text, const std::string& answer) {
  MemberEvent event = OfKind(EventKind::Box);
  event.text = text;
  event.answer = answer;
  return event;
}

MemberEvent Result(int exitCode, const std::string& words, std::vector<FileVerdict> files) {
  MemberEvent event = OfKind(EventKind::Result);
  event.exit = exitCode;
  event.result = words;
  event.files = std::move(files);
  return event;
}

// Compares every field, including those the kind does not use, so a decode must also leave foreign
// fields at their defaults.
void ExpectSameEvent(const MemberEvent& got, const MemberEvent& expected) {
  EXPECT_EQ(got.event, expected.event);
  EXPECT_EQ(got.listing.mac, expected.listing.mac);
  EXPECT_EQ(got.listing.address, expected.listing.address);
  EXPECT_EQ(got.listing.port, expected.listing.port);
  EXPECT_EQ(got.listing.model, expected.listing.model);
  EXPECT_EQ(got.listing.type, expected.listing.type);
  EXPECT_EQ(got.listing.subtype, expected.listing.subtype);
  EXPECT_EQ(got.listing.line, expected.listing.line);
  EXPECT_EQ(got.line, expected.line);
  EXPECT_EQ(got.text, expected.text);
  EXPECT_EQ(got.answer, expected.answer);
  EXPECT_EQ(got.total, expected.total);
  EXPECT_EQ(got.item, expected.item);
  EXPECT_EQ(got.path, expected.path);
  EXPECT_EQ(got.verdict, expected.verdict);
  EXPECT_EQ(got.verify, expected.verify);
  EXPECT_EQ(got.exit, expected.exit);
  EXPECT_EQ(got.result, expected.result);
  // ASSERT rather than EXPECT, so the loop below never indexes past the shorter list.
  ASSERT_EQ(got.files.size(), expected.files.size());
  for (size_t i = 0; i < got.files.size(); ++i) {
    EXPECT_EQ(got.files[i].path, expected.files[i].path);
    EXPECT_EQ(got.files[i].verdict, expected.files[i].verdict);
    EXPECT_EQ(got.files[i].verify, expected.files[i].verify);
  }
}

struct KindCase {
  const char* name;
  MemberEvent event;
  std::string line;
};

// Shared by the round-trip test and the cut test. Each entry's line is the exact bytes expected:
// key order, escaping of backslash and tab, and an empty files array all count.
std::vector<KindCase> KindCases() {
  return {
      {"listed", Listed(),
       R"({"event":"listed","mac":"00:50:C2:00:00:01","address":"192.168.1.20","port":7000,"model":"PD10",)"
       R"("type":8,"subtype":10,"line":"00:50:C2:00:00:01\t   192.168.1.20\tPD10"})"},
      {"started", OfKind(EventKind::Started), R"({"event":"started"})"},
      {"log", Log("Transfer File: BSP/UPGRADE\\a.bin OK"),
       R"({"event":"log","line":"Transfer File: BSP/UPGRADE\\a.bin OK"})"},
      {"bars", Bars(42, 100), R"({"event":"bars","total":42,"item":100})"},
      {"box", Box("Upgrade began but was not successful", "ok"),
       R"({"event":"box","text":"Upgrade began but was not successful","answer":"ok"})"},
      {"file", File("BSP/UPGRADE\\a.bin", "unchanged"),
       R"({"event":"file","path":"BSP/UPGRADE\\a.bin","verdict":"unchanged"})"},
      {"verify", Verify("BSP/UPGRADE\\a.bin", "differs"),
       R"({"event":"verify","path":"BSP/UPGRADE\\a.bin","verify":"differs"})"},
      {"result", Result(1, "upgrade failed", {{"BSP/UPGRADE\\a.bin", "sent"}, {"BSP/UPGRADE\\b.bin", "failed"}}),
       R"({"event":"result","exit":1,"result":"upgrade failed","files":[{"path":"BSP/UPGRADE\\a.bin","verdict":"sent"},)"
       R"({"path":"BSP/UPGRADE\\b.bin","verdict":"failed"}]})"},
      // Read back (--verify): the word beside the verdict; a file that was not read back has none.
      {"result of a read-back",
       Result(7, "not verified: 0 files differ, 1 missing; the upgrade script was not started",
              {{"BSP/UPGRADE\\a.bin", "sent", "unchanged"}, {"BSP/UPGRADE\\b.bin", "unchanged", "missing"},
               {"BSP/UPGRADE\\c.bin", "sent"}}),
       R"({"event":"result","exit":7,"result":"not verified: 0 files differ, 1 missing; the upgrade script was not )"
       R"(started","files":[{"path":"BSP/UPGRADE\\a.bin","verdict":"sent","verify":"unchanged"},)"
       R"({"path":"BSP/UPGRADE\\b.bin","verdict":"unchanged","verify":"missing"},)"
       R"({"path":"BSP/UPGRADE\\c.bin","verdict":"sent"}]})"},
      // A result before any upgrade began has no files, and still says so.
      {"result without files", Result(3, "not listed within 10 s", {}),
       R"({"event":"result","exit":3,"result":"not listed within 10 s","files":[]})"},
  };
}

TEST(MemberEvent, EachKindIsOneLineOfItsOwnFieldsAndReadsBackTheSame) {
  for (const KindCase& c : KindCases()) {
    SCOPED_TRACE(c.name);
    const std::string line = EncodeEvent(c.event);
    // Compared as a string, so any change to key order or spacing fails here. Other programs read
    // these names, as the file comment notes.
    EXPECT_EQ(line, c.line);
    MemberEvent decoded;
    // 1 means the line was read whole. The decoded event starts fresh, so leftover defaults must
    // match the source event too.
    ASSERT_EQ(DecodeEvent(line, &decoded), 1);
    ExpectSameEvent(decoded, c.event);
  }
}

TEST(MemberEvent, ALineCutAnywhereIsLeftUnreadAndTheEventUntouched) {
  for (const KindCase& c : KindCases()) {
    SCOPED_TRACE(c.name);
    const std::string line = EncodeEvent(c.event);
    // Every proper prefix is tried, from the empty string up to the line minus its closing brace.
    for (size_t cut = 0; cut < line.size(); ++cut) {
      // Pre-filled as a Log, so any field written before a failure is caught.
      MemberEvent event = Log("untouched");
      // 0 means nothing was decoded, and the event must come back exactly as passed in.
      EXPECT_EQ(DecodeEvent(line.substr(0, cut), &event), 0) << line.substr(0, cut);
      EXPECT_EQ(event.line, "untouched");
    }
  }
}

TEST(MemberEvent, ALineThisBuildDoesNotKnowOrWithAFieldOfTheWrongTypeIsLeftUnread) {
  const struct {
    const char* name;
    const char* line;
  } cases[] = {
      {"empty", ""},
      {"not JSON", "Checking File: BSP/UPGRADE\\a.bin"},
      {"an array", R"([{"event":"started"}])"},
      {"a string", R"("started")"},
      {"no event", R"({"line":"x"})"},
      {"an unknown event", R"({"event":"finished","exit":0})"},
      {"the event's name not a string", R"({"event":3})"},
      {"the kind's name in another case", R"({"event":"Started"})"},
      {"a field missing", R"({"event":"log"})"},
      {"a text as a number", R"({"event":"log","line":12})"},
      {"a number as a text", R"({"event":"bars","total":"42","item":100})"},
      {"a null", R"({"event":"box","text":null,"answer":"ok"})"},
      {"a port as a text",
       R"({"event":"listed","mac":"m","address":"a","port":"7000","model":"m","type":8,"subtype":10,"line":"l"})"},
      {"the exit as a text", R"({"event":"result","exit":"0","result":"completed","files":[]})"},
      {"no files", R"({"event":"result","exit":0,"result":"completed"})"},
      {"a file without its verdict", R"({"event":"result","exit":0,"result":"completed","files":[{"path":"p"}]})"},
      {"a file as a text", R"({"event":"result","exit":0,"result":"completed","files":["BSP/UPGRADE\\a.bin"]})"},
      {"two objects on one line", R"({"event":"started"}{"event":"started"})"},
      // Numbers that do not fit the field, or are no whole numbers: a cast of them would be undefined.
      {"a port out of range",
       R"({"event":"listed","mac":"m","address":"a","port":70000,"model":"m","type":8,"subtype":10,"line":"l"})"},
      {"a negative port",
       R"({"event":"listed","mac":"m","address":"a","port":-1,"model":"m","type":8,"subtype":10,"line":"l"})"},
      {"an exit beyond int", R"({"event":"result","exit":4294967296,"result":"completed","files":[]})"},
      {"an exit beyond any integer", R"({"event":"result","exit":1e300,"result":"completed","files":[]})"},
      {"a fraction", R"({"event":"bars","total":4.5,"item":100})"},
      {"a bar beyond 100", R"({"event":"bars","total":101,"item":100})"},
      {"a huge unsigned", R"({"event":"bars","total":18446744073709551615,"item":0})"},
      {"a file event without its verdict", R"({"event":"file","path":"p"})"},
      {"a verify event without its word", R"({"event":"verify","path":"p"})"},
      {"a verify event without its path", R"({"event":"verify","verify":"unchanged"})"},
      {"a verify word as a number", R"({"event":"verify","path":"p","verify":1})"},
      {"a result file's read-back as a null",
       R"({"event":"result","exit":7,"result":"r","files":[{"path":"p","verdict":"sent","verify":null}]})"},
      {"a result file's read-back as a flag",
       R"({"event":"result","exit":7,"result":"r","files":[{"path":"p","verdict":"sent","verify":true}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The kind is checked too, not only the text, so a decoder that sets the kind first and then
    // fails halfway is caught.
    MemberEvent event = Log("untouched");
    EXPECT_EQ(DecodeEvent(c.line, &event), 0);
    EXPECT_EQ(event.event, EventKind::Log);
    EXPECT_EQ(event.line, "untouched");
  }
}

TEST(MemberEvent, ALineLongerThanTheLimitIsNoEvent) {
  // Text alone of exactly the limit's length already makes the encoded line too long once it is
  // wrapped in its JSON.
  const std::string text(fleet::kMaxEventLineBytes, 'x');
  MemberEvent event;
  EXPECT_EQ(DecodeEvent(EncodeEvent(Log(text)), &event), 0);
  // Forty bytes below the limit leaves room for the wrapper {"event":"log","line":""}, which is 25
  // bytes, so the line fits.
  const std::string fits(fleet::kMaxEventLineBytes - 40, 'x');
  EXPECT_EQ(DecodeEvent(EncodeEvent(Log(fits)), &event), 1);
}

TEST(MemberEvent, FieldsThisBuildDoesNotKnowAreIgnored) {
  MemberEvent event;
  // "eta" is unknown to this build; decoding still succeeds and the known fields are read.
  ASSERT_EQ(DecodeEvent(R"({"event":"bars","total":5,"item":7,"eta":12})", &event), 1);
  EXPECT_EQ(event.event, EventKind::Bars);
  EXPECT_EQ(event.total, 5);
  EXPECT_EQ(event.item, 7);
}

// A controller's name or a log line may carry bytes that are no UTF-8 at all: the member must still
// write its line, and the parent must not throw on what a broken member wrote.
TEST(MemberEvent, TextThatIsNotUtf8IsReplacedOnTheWayOutAndRefusedOnTheWayIn) {
  // \xC3 opens a two-byte UTF-8 sequence, but '(' is no continuation byte, and \xFF is never valid
  // UTF-8.
  const std::string broken = "Checking File: BSP/UPGRADE\\\xC3(\xFF.bin";
  std::string line;
  ASSERT_NO_THROW(line = EncodeEvent(Log(broken)));
  MemberEvent decoded;
  ASSERT_EQ(DecodeEvent(line, &decoded), 1) << line;
  // Each bad byte becomes one U+FFFD replacement character (EF BF BD), and the '(' after \xC3 is
  // kept as it was.
  EXPECT_EQ(decoded.line, "Checking File: BSP/UPGRADE\\\xEF\xBF\xBD(\xEF\xBF\xBD.bin");

  MemberEvent event = Log("untouched");
  int decodedRaw = -1;
  // The line is built by hand, so the raw invalid bytes reach the decoder unreplaced. It must
  // return 0 without throwing.
  ASSERT_NO_THROW(decodedRaw = DecodeEvent("{\"event\":\"log\",\"line\":\"" + broken + "\"}", &event));
  EXPECT_EQ(decodedRaw, 0);
  EXPECT_EQ(event.line, "untouched");
}

}  // namespace
