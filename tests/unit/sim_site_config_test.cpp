// A site's controllers from a template (sim/site_config.h): the numbered copies of --site N, with
// the MAC counted on across its digits and the name cut to fit; a site file's fields replacing the
// template's values, its ports counted from the template's; and every way a site file is refused,
// with the message that names the entry and the field.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "sim/controller.h"
#include "sim/site_config.h"

namespace {

namespace fs = std::filesystem;

// Root of the template; each controller's expected root is this directory joined with that
// controller's MAC, as Sandbox builds it.
const std::string kRoot = "/sites/lobby";

// Gives every field the tests check a distinctive value, so a copy or site-file entry can be seen
// to keep or replace each one. The MAC is lowercase here, while numbered copies come out
// uppercase.
sim::ControllerConfig Template() {
  sim::ControllerConfig config;
  config.port = 7000;
  config.mac = "0050c20000fe";
  config.name = "LOBBY";
  config.type = 1;
  config.subtype = 4;
  config.secondText = "BSP 2.1";
  config.root = kRoot;
  config.passPhrase = "gatekeeper";
  config.faults.refusedFiles = {"BSP/UPGRADE\\A"};
  config.faults.silent = true;
  config.faults.answerDelayMs = 250;
  config.faults.changedFiles = {"BSP/UPGRADE\\D"};
  config.faults.busyLogins = 1;
  config.faults.airAfterScriptSeconds = 7;
  return config;
}

// Builds the expected root with fs::path, so the separator matches the platform. The MAC is used
// exactly as the copy or entry spells it, so a lowercase MAC from a site file gives a lowercase
// directory.
std::string Sandbox(const std::string& mac) { return (fs::path(kRoot) / mac).string(); }

// Three copies of the template: only MAC, name, port and root vary by index, and every other
// field, fault settings included, must match the template.
TEST(SimSiteConfig, NumberedCopiesCountTheMacOnAcrossItsDigitsAndTheirPortsOnAndKeepTheRest) {
  std::vector<sim::ControllerConfig> site;
  std::string error;
  // NumberedSite returns 1 when it fills the site and 0 with a message in error; the message is
  // streamed so a failure shows why.
  ASSERT_EQ(sim::NumberedSite(Template(), 3, &site, &error), 1) << error;
  ASSERT_EQ(site.size(), 3u);
  // The MAC is counted as one 48-bit number: FE + 1 = FF, and FF + 1 carries into the next digits
  // to give 0100. Copies are printed in uppercase whatever case the template used.
  const std::string macs[] = {"0050C20000FE", "0050C20000FF", "0050C2000100"};
  for (size_t i = 0; i < site.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(site[i].mac, macs[i]);
    EXPECT_EQ(site[i].name, "LOBBY-" + std::to_string(i + 1));
    EXPECT_EQ(site[i].port, 7000 + i);
    EXPECT_EQ(site[i].root, Sandbox(macs[i]));
    EXPECT_EQ(site[i].type, 1);
    EXPECT_EQ(site[i].subtype, 4);
    EXPECT_EQ(site[i].secondText, "BSP 2.1");
    EXPECT_EQ(site[i].passPhrase, "gatekeeper");
    EXPECT_EQ(site[i].faults.refusedFiles, std::set<std::string>{"BSP/UPGRADE\\A"});
    EXPECT_TRUE(site[i].faults.silent);
    EXPECT_EQ(site[i].faults.answerDelayMs, 250u);
    EXPECT_EQ(site[i].faults.changedFiles, std::set<std::string>{"BSP/UPGRADE\\D"});
    EXPECT_EQ(site[i].faults.busyLogins, 1);
    EXPECT_EQ(site[i].faults.airAfterScriptSeconds, 7u);
  }
}

// A name holds at most 27 characters, so the template's name is cut to leave room for "-" and the
// copy number.
TEST(SimSiteConfig, NumberedNamesCutTheTemplatesNameShortSoThatTheNumberFits) {
  sim::ControllerConfig config = Template();
  // With 100 copies, the first name keeps 25 letters (25 + "-1" = 27), the tenth 24 (24 + "-10"),
  // and the hundredth 23 (23 + "-100"). Each copy is cut only as far as its own number needs.
  config.name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0";  // 27 characters, the most an answer holds
  std::vector<sim::ControllerConfig> site;
  std::string error;
  ASSERT_EQ(sim::NumberedSite(config, 100, &site, &error), 1) << error;
  EXPECT_EQ(site[0].name, "ABCDEFGHIJKLMNOPQRSTUVWXY-1");
  EXPECT_EQ(site[9].name, "ABCDEFGHIJKLMNOPQRSTUVWX-10");
  EXPECT_EQ(site[99].name, "ABCDEFGHIJKLMNOPQRSTUVW-100");
  // A name short enough for its suffix is kept whole.
  config.name = "HALL";
  // The same vector is passed again; the check reads only its first entry.
  ASSERT_EQ(sim::NumberedSite(config, 1, &site, &error), 1) << error;
  EXPECT_EQ(site[0].name, "HALL-1");
}

// Edge cases for the count (1 to 1000), the MAC range and the port range, each accepted exactly at
// its limit and refused one past it.
TEST(SimSiteConfig, NumberedSitesThatRunOutOfCountMacsOrPortsAreRefused) {
  struct Case {
    const char* mac;
    uint16_t port;
    int count;
    // The string is empty when the case is accepted, and the test reads its first character to
    // pick 0 or 1 as the expected result.
    const char* error;  // empty: accepted
  };
  // Worked limits: FFFFFFFFFFFD with 3 copies ends exactly at FFFFFFFFFFFF, while FFFFFFFFFFFE
  // would need one more. Port 65534 with 2 copies ends at 65535, while 3 copies would need 65536.
  // A non-hex MAC is refused before any counting.
  const Case cases[] = {
      {"0050C2000001", 7000, -1, "a site has 1 to 1000 controllers, not -1"},
      {"0050C2000001", 7000, 0, "a site has 1 to 1000 controllers, not 0"},
      {"0050C2000001", 7000, 1001, "a site has 1 to 1000 controllers, not 1001"},
      {"0050C2000001", 7000, 1000, ""},
      {"FFFFFFFFFFFD", 7000, 3, ""},
      {"FFFFFFFFFFFE", 7000, 3, "the MACs of 3 controllers from FFFFFFFFFFFE run past FFFFFFFFFFFF"},
      {"0050C2000001", 65534, 2, ""},
      {"0050C2000001", 65534, 3, "the ports of 3 controllers from 65534 run past 65535"},
      {"0050C20000GG", 7000, 1, "the MAC 0050C20000GG is no 12 hex digits"},
  };
  // Each case starts from a fresh template, so no earlier case's MAC or port carries over.
  for (const Case& c : cases) {
    sim::ControllerConfig config = Template();
    config.mac = c.mac;
    config.port = c.port;
    std::vector<sim::ControllerConfig> site;
    std::string error;
    const int made = sim::NumberedSite(config, c.count, &site, &error);
    EXPECT_EQ(made, *c.error ? 0 : 1) << c.mac << " " << c.port << " x" << c.count;
    EXPECT_EQ(error, c.error);
    // The size is checked only on success, since a refused case promises nothing about the vector
    // here.
    if (made) {
      EXPECT_EQ(site.size(), size_t(c.count));
    }
  }
}

// Three entries: one with only a MAC, one giving every field, and one giving empty lists and
// zeros, to tell "left out" from "given as empty".
TEST(SimSiteConfig, SiteFileFieldsReplaceTheTemplatesValuesAndTheRestKeepThem) {
  // Inside this raw string, "\\" is a JSON escape for one backslash, so "BSP/UPGRADE\\B" decodes
  // to the same text as the C++ literal checked below.
  const std::string text = R"([
    {"mac": "0050C2000010"},
    {"mac": "0050c2000011", "name": "HALL", "type": 9, "subtype": 16, "port": 7100, "secondText": "",
     "rebootSeconds": 30, "refuseFile": ["BSP/UPGRADE\\B", "BSP/UPGRADE\\C"], "neverReturn": true,
     "ignoreCode": [8120, 14030], "ignoreCommand": ["sync"], "answerDelayMs": 0,
     "dropAfterChunkBytes": 150000, "stallAfterBytes": 60, "stallMs": 2000, "noDiscovery": true,
     "answerByBroadcast": true, "silent": false, "acceptKinds": [3, 19], "passPhrase": "",
     "dryCommands": true, "brokenLengthOn": 8120, "brokenLengthValue": -7, "floodPerSecond": 50,
     "changeAfterReceive": ["BSP/UPGRADE\\upgrade.sh", "BSP/UPGRADE\\E"], "busyLogins": 2, "airAfterScript": 20},
    {"mac": "0050C2000012", "refuseFile": [], "changeAfterReceive": [], "busyLogins": 0, "airAfterScript": 0}
  ])";
  std::vector<sim::ControllerConfig> site;
  std::string error;
  ASSERT_EQ(sim::SiteFromJson(text, Template(), &site, &error), 1) << error;
  ASSERT_EQ(site.size(), 3u);

  // The first entry keeps every template value and takes the template's own port, as index 0.
  // Discovery stays on when "noDiscovery" is left out.
  const sim::ControllerConfig& plain = site[0];
  EXPECT_EQ(plain.mac, "0050C2000010");
  EXPECT_EQ(plain.name, "LOBBY");
  EXPECT_EQ(plain.port, 7000);
  EXPECT_EQ(plain.root, Sandbox("0050C2000010"));
  EXPECT_EQ(plain.type, 1);
  EXPECT_EQ(plain.passPhrase, "gatekeeper");
  EXPECT_EQ(plain.faults.refusedFiles, std::set<std::string>{"BSP/UPGRADE\\A"});
  EXPECT_TRUE(plain.faults.silent);
  EXPECT_TRUE(plain.discovery);
  EXPECT_EQ(plain.faults.changedFiles, std::set<std::string>{"BSP/UPGRADE\\D"});
  EXPECT_EQ(plain.faults.busyLogins, 1);
  EXPECT_EQ(plain.faults.airAfterScriptSeconds, 7u);

  // Several file keys differ from the field names they set. refuseFile fills refusedFiles,
  // ignoreCode fills ignoredCodes, and noDiscovery: true turns discovery off. brokenLengthValue
  // fills brokenLength, changeAfterReceive fills changedFiles, and airAfterScript fills
  // airAfterScriptSeconds.
  const sim::ControllerConfig& full = site[1];
  // The MAC is kept in the case the file gave, unlike numbered copies, and the root is built from
  // that spelling.
  EXPECT_EQ(full.mac, "0050c2000011");
  EXPECT_EQ(full.root, Sandbox("0050c2000011"));
  EXPECT_EQ(full.name, "HALL");
  EXPECT_EQ(full.type, 9);
  EXPECT_EQ(full.subtype, 16);
  EXPECT_EQ(full.port, 7100);
  // An empty secondText, like the empty passPhrase below, is accepted and replaces the template's
  // value.
  EXPECT_EQ(full.secondText, "");
  EXPECT_EQ(full.rebootSeconds, 30u);
  EXPECT_EQ(full.faults.refusedFiles, (std::set<std::string>{"BSP/UPGRADE\\B", "BSP/UPGRADE\\C"}));
  EXPECT_TRUE(full.faults.neverReturn);
  EXPECT_EQ(full.faults.ignoredCodes, (std::set<int>{8120, 14030}));
  EXPECT_EQ(full.faults.ignoredCommands, std::set<std::string>{"sync"});
  EXPECT_EQ(full.faults.answerDelayMs, 0u);
  EXPECT_EQ(full.faults.dropAfterChunkBytes, 150000);
  EXPECT_EQ(full.faults.stallAfterBytes, 60);
  EXPECT_EQ(full.faults.stallMs, 2000u);
  EXPECT_FALSE(full.discovery);
  EXPECT_TRUE(full.answerByBroadcast);
  EXPECT_FALSE(full.faults.silent);
  EXPECT_EQ(full.acceptedKinds, (std::vector<int>{3, 19}));
  EXPECT_EQ(full.passPhrase, "");
  EXPECT_TRUE(full.dryCommands);
  EXPECT_EQ(full.faults.brokenLengthOn, 8120);
  EXPECT_EQ(full.faults.brokenLength, -7);
  EXPECT_EQ(full.faults.floodPerSecond, 50u);
  EXPECT_EQ(full.faults.changedFiles, (std::set<std::string>{"BSP/UPGRADE\\upgrade.sh", "BSP/UPGRADE\\E"}));
  EXPECT_EQ(full.faults.busyLogins, 2);
  EXPECT_EQ(full.faults.airAfterScriptSeconds, 20u);

  // A port left out is counted from the template's by index, whatever the others gave.
  EXPECT_EQ(site[2].port, 7002);
  // Empty lists and zero counts replace the template's sets and numbers rather than counting as
  // left out.
  EXPECT_TRUE(site[2].faults.refusedFiles.empty());
  EXPECT_TRUE(site[2].faults.changedFiles.empty());
  EXPECT_EQ(site[2].faults.busyLogins, 0);
  EXPECT_EQ(site[2].faults.airAfterScriptSeconds, 0u);
}

// Every case must be refused with exactly this message. A message names the entry index, adds the
// MAC in parentheses once it has been read, and then names the field.
TEST(SimSiteConfig, BadSiteFilesAreRefusedNamingTheEntryAndTheField) {
  struct Case {
    std::string text;
    std::string error;
    // Only the last case changes this, so that the ports counted from the template run out.
    uint16_t templatePort = 7000;
  };
  // An unclosed object with a valid MAC; each case appends one field and closes it, so the named
  // field alone decides the outcome.
  const std::string one = R"([{"mac": "0050C2000001", )";
  // Duplicate MACs are compared without regard to case and reported in uppercase. In the
  // shared-port case, entry [1] gives no port and is counted to 7000 + 1 = 7001, which clashes
  // with entry [0]. In the last case, entry [1] would need 65536 even though a later entry gives
  // its own port.
  const std::vector<Case> cases = {
      {"{}", "no JSON array of controllers"},
      {"[]", "a site has 1 to 1000 controllers, not 0"},
      {"[1]", "entry [0] is no JSON object"},
      {R"([{"name": "HALL"}])", R"(entry [0] has no "mac", which every entry needs)"},
      {R"([{"mac": "0050C2"}])", R"(entry [0], field "mac": bad value "0050C2")"},
      {R"([{"mac": 5}])", R"(entry [0], field "mac": takes a string)"},
      {one + R"("colour": "red"}])", R"(entry [0] (0050C2000001), field "colour": no such field)"},
      {one + R"("address": "10.0.0.9"}])", R"(entry [0] (0050C2000001), field "address": no such field)"},
      {one + R"("root": "/elsewhere"}])", R"(entry [0] (0050C2000001), field "root": no such field)"},
      {one + R"("port": 70000}])", R"(entry [0] (0050C2000001), field "port": bad value 70000)"},
      {one + R"("port": "7000"}])", R"(entry [0] (0050C2000001), field "port": takes a whole number)"},
      {one + R"("answerDelayMs": 1.5}])", R"(entry [0] (0050C2000001), field "answerDelayMs": takes a whole number)"},
      {one + R"("stallMs": 0}])", R"(entry [0] (0050C2000001), field "stallMs": bad value 0)"},
      {one + R"("type": 256}])", R"(entry [0] (0050C2000001), field "type": bad value 256)"},
      {one + R"("name": ""}])", R"(entry [0] (0050C2000001), field "name": bad value "")"},
      {one + R"("name": "A NAME OF 28 CHARACTERS.....")" + "}]",
       R"(entry [0] (0050C2000001), field "name": bad value "A NAME OF 28 CHARACTERS.....")"},
      {one + R"("neverReturn": "yes"}])", R"(entry [0] (0050C2000001), field "neverReturn": takes true or false)"},
      {one + R"("refuseFile": "BSP\\X"}])", R"(entry [0] (0050C2000001), field "refuseFile": takes a list of strings)"},
      {one + R"("refuseFile": ["BSP\\X", ""]}])",
       R"(entry [0] (0050C2000001), field "refuseFile": bad value "" in the list)"},
      {one + R"("ignoreCode": [8120, 40000]}])",
       R"(entry [0] (0050C2000001), field "ignoreCode": bad value 40000 in the list)"},
      {one + R"("changeAfterReceive": "BSP\\X"}])",
       R"(entry [0] (0050C2000001), field "changeAfterReceive": takes a list of strings)"},
      {one + R"("changeAfterReceive": ["", "BSP\\X"]}])",
       R"(entry [0] (0050C2000001), field "changeAfterReceive": bad value "" in the list)"},
      {one + R"("busyLogins": -1}])", R"(entry [0] (0050C2000001), field "busyLogins": bad value -1)"},
      {one + R"("busyLogins": "2"}])", R"(entry [0] (0050C2000001), field "busyLogins": takes a whole number)"},
      {one + R"("busyLogins": [2]}])", R"(entry [0] (0050C2000001), field "busyLogins": takes a whole number)"},
      {one + R"("airAfterScript": 86401}])", R"(entry [0] (0050C2000001), field "airAfterScript": bad value 86401)"},
      {one + R"("airAfterScript": -1}])", R"(entry [0] (0050C2000001), field "airAfterScript": bad value -1)"},
      {one + R"("airAfterScript": 2.5}])",
       R"(entry [0] (0050C2000001), field "airAfterScript": takes a whole number)"},
      {one + R"("acceptKinds": "3,19"}])",
       R"(entry [0] (0050C2000001), field "acceptKinds": takes a list of whole numbers)"},
      {one + R"("acceptKinds": []}])", R"(entry [0] (0050C2000001), field "acceptKinds": bad value [])"},
      {one + R"("acceptKinds": [3, -1]}])", R"(entry [0] (0050C2000001), field "acceptKinds": bad value [3,-1])"},
      {R"([{"mac": "0050C2000001"}, {"mac": "0050C2000002", "silent": 1}])",
       R"(entry [1] (0050C2000002), field "silent": takes true or false)"},
      {R"([{"mac": "0050C2000001"}, {"mac": "0050c2000001"}])", "entries [0] and [1] share the MAC 0050C2000001"},
      {R"([{"mac": "0050C2000001", "port": 7001}, {"mac": "0050C2000002"}])",
       "entries [0] and [1] share the port 7001"},
      {R"([{"mac": "0050C2000001"}, {"mac": "0050C2000002"}, {"mac": "0050C2000003", "port": 7}])",
       R"(entry [1] (0050C2000002), field "port": none given, and 65535 + 1 runs past 65535)", 65535},
  };
  // The vector starts with one entry, so a refusal can be seen to leave it neither cleared nor
  // partly filled.
  for (const Case& c : cases) {
    sim::ControllerConfig templ = Template();
    templ.port = c.templatePort;
    std::vector<sim::ControllerConfig> site = {templ};
    std::string error;
    EXPECT_EQ(sim::SiteFromJson(c.text, templ, &site, &error), 0) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(site.size(), 1u) << "a refused file leaves the site as it was: " << c.text;
  }
}

// One entry past kMaxSiteControllers, each an empty object. The expected message shows the count
// is checked before any entry's missing "mac".
TEST(SimSiteConfig, SiteFilesThatAreNoJsonOrTooLongAreRefused) {
  std::string many = "[";
  // The comma goes before every object but the first, giving valid JSON.
  for (int i = 0; i <= sim::kMaxSiteControllers; ++i) many += std::string(i ? "," : "") + "{}";
  many += "]";
  std::vector<sim::ControllerConfig> site;
  std::string error;
  EXPECT_EQ(sim::SiteFromJson(many, Template(), &site, &error), 0);
  EXPECT_EQ(error, "a site has 1 to 1000 controllers, not 1001");
  // Empty text, an unclosed array and a bare word all fail in the parser. Only the message's
  // prefix is pinned (rfind at position 0 returning 0), since the parser's own wording follows it.
  for (const std::string text : {"", "[{\"mac\": \"0050C2000001\"}", "controllers"}) {
    EXPECT_EQ(sim::SiteFromJson(text, Template(), &site, &error), 0) << text;
    EXPECT_EQ(error.rfind("no JSON: parse error", 0), 0u) << error;
  }
}

}  // namespace
