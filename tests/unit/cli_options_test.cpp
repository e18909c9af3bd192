// The command line as a script writes it: options before or after the MACs, both spellings of a
// value, and a one-line reason for every mistake.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/usage.h"
#include "discovery/mac_text.h"
#include "fleet/member_command.h"

namespace {

using Args = std::vector<std::string>;

TEST(CommandLineOptions, UpgradeTakesOptionsBeforeAndAfterTheMacs) {
  CommandLine command;
  std::string error;
  // ParseCommandLine returns 1 when it accepts the line and 0 when it refuses; error is streamed
  // here only to explain a failed assertion.
  ASSERT_EQ(ParseCommandLine({"upgrade", "--wait", "30", "00:50:c2:00:00:01", "-C", "/srv/bsp", "0050C2-000002",
                              "--yes"},
                             &command, &error),
            1)
      << error;
  EXPECT_EQ(command.kind, CommandKind::Upgrade);
  // The MACs keep their order and their spelling as typed, separators and case included; --wait's
  // value comes as its own word here and after '=' below.
  EXPECT_EQ(command.upgrade.macs, (Args{"00:50:c2:00:00:01", "0050C2-000002"}));
  EXPECT_EQ(command.upgrade.waitSeconds, 30u);
  EXPECT_EQ(command.upgrade.directory, "/srv/bsp");
  EXPECT_TRUE(command.upgrade.yes);

  // The same CommandLine is parsed again: yes goes back to false and directory back to empty, so
  // options of an earlier parse never carry over into a later one.
  ASSERT_EQ(ParseCommandLine({"upgrade", "0050C2000001", "--wait=0"}, &command, &error), 1) << error;
  EXPECT_EQ(command.upgrade.waitSeconds, 0u);
  EXPECT_FALSE(command.upgrade.yes);
  EXPECT_EQ(command.upgrade.directory, "");
}

TEST(CommandLineOptions, CheckTakesTheUpgradesMacsWaitAndFolderWithJsonButNoYes) {
  CommandLine command;
  std::string error;
  ASSERT_EQ(ParseCommandLine({"check", "--json", "00:50:c2:00:00:01", "--wait=4", "0050C2000002", "-C", "/srv/bsp"},
                             &command, &error),
            1)
      << error;
  EXPECT_EQ(command.kind, CommandKind::Check);
  EXPECT_EQ(command.check.macs, (Args{"00:50:c2:00:00:01", "0050C2000002"}));
  EXPECT_EQ(command.check.waitSeconds, 4u);
  EXPECT_EQ(command.check.directory, "/srv/bsp");
  EXPECT_TRUE(command.check.json);

  // A check without --wait waits 10 seconds, and json is off unless --json is given.
  ASSERT_EQ(ParseCommandLine({"check", "0050C2000001"}, &command, &error), 1) << error;
  EXPECT_EQ(command.check.waitSeconds, 10u);
  EXPECT_FALSE(command.check.json);
}

TEST(CommandLineOptions, ListTakesItsOptionsAndNamesAFilterEntryAsTheDialogSpellsIt) {
  CommandLine command;
  std::string error;
  ASSERT_EQ(ParseCommandLine({"list", "--filter", "sonmark zrt", "--seconds=7", "--json", "--diagnostic"}, &command,
                             &error),
            1)
      << error;
  EXPECT_EQ(command.kind, CommandKind::List);
  // The filter entry is matched without case and stored in the dialog's spelling, so "sonmark zrt"
  // becomes "SONMARK ZRT".
  EXPECT_EQ(command.list.filter, "SONMARK ZRT");
  EXPECT_EQ(command.list.seconds, 7u);
  EXPECT_TRUE(command.list.json);
  EXPECT_TRUE(command.list.diagnostic);

  // list needs no arguments at all; by default it runs 3 seconds with no filter.
  ASSERT_EQ(ParseCommandLine({"list"}, &command, &error), 1);
  EXPECT_EQ(command.list.seconds, 3u);
  EXPECT_EQ(command.list.filter, "");
}

TEST(CommandLineOptions, NoCommandMeansTheWindowsAndHelpWinsAnywhere) {
  CommandLine command;
  std::string error;
  // An empty argument list is not an error: it means the windowed program.
  ASSERT_EQ(ParseCommandLine({}, &command, &error), 1);
  EXPECT_EQ(command.kind, CommandKind::Gui);
  // --help and --version take effect wherever they stand, even beside "nonsense", which as a MAC
  // would otherwise be refused.
  ASSERT_EQ(ParseCommandLine({"upgrade", "nonsense", "--help"}, &command, &error), 1);
  EXPECT_EQ(command.kind, CommandKind::Help);
  ASSERT_EQ(ParseCommandLine({"check", "--version", "nonsense"}, &command, &error), 1);
  EXPECT_EQ(command.kind, CommandKind::Version);
  ASSERT_EQ(ParseCommandLine({"--version"}, &command, &error), 1);
  EXPECT_EQ(command.kind, CommandKind::Version);
}

// The help (and so the man page) documents no option a command does not take: each is parsed, with
// a value of the kind its term names, and never called unknown.
TEST(CommandLineOptions, EveryOptionTheHelpDocumentsIsOneItsCommandTakes) {
  // Sample values keyed by the placeholder after an option's name: "--wait SECONDS" is given "5",
  // "--report REPORT" is given "r.json".
  const struct {
    const char* placeholder;
    const char* value;
  } values[] = {{"N", "2"}, {"SECONDS", "5"}, {"DIR", "/srv/bsp"}, {"FILE", "site.json"}, {"ENTRY", "PD10"},
                {"S", "5"}, {"K", "2"}, {"REPORT", "r.json"}};
  int documented = 0;
  // The page is built with the same argument as the first two UsageText calls of the usage-page
  // test; sections whose command flag is false are skipped.
  for (const base::UsageSection& section : BspliftUsagePage(true).sections) {
    if (!section.command) continue;
    for (const base::UsageEntry& entry : section.entries) {
      const std::string term = entry.term;
      // The term splits at its first space into the option and its placeholder; a term with no
      // space is a flag and gets no value.
      const size_t space = term.find(' ');
      Args args = {section.title, term.substr(0, space)};
      if (space != std::string::npos) {
        const std::string placeholder = term.substr(space + 1);
        const auto* known = std::find_if(std::begin(values), std::end(values),
                                         [&](const auto& v) { return placeholder == v.placeholder; });
        // A placeholder the table lacks stops the test here, so a newly documented kind of value
        // cannot slip through unparsed.
        ASSERT_NE(known, std::end(values)) << "no sample value for " << term;
        args.push_back(known->value);
      }
      // list refuses a MAC as an unknown option (see the mistakes test), so only the other
      // commands are given one.
      if (section.title != "list") args.push_back("0050C2000001");
      CommandLine command;
      std::string error;
      // The result is deliberately not asserted: a refusal such as "--filter goes with --all" is
      // fine here, only a message containing "unknown option" fails the case.
      ParseCommandLine(args, &command, &error);
      EXPECT_EQ(error.find("unknown option"), std::string::npos) << section.title << ' ' << term << ": " << error;
      ++documented;
    }
  }
  // The floor of 15 keeps the loop from passing with nothing checked if the page lost its command
  // sections.
  EXPECT_GE(documented, 15);
}

TEST(CommandLineOptions, EachMistakeIsRefusedWithItsOwnOneLineReason) {
  const struct {
    Args args;
    // The reason is the whole expected message and is compared exactly, not as a substring.
    const char* reason;
  } cases[] = {
      {{"lsit"}, "unknown command \"lsit\" (commands: list, upgrade, check; see bsplift --help)"},
      {{"list", "--filter", "PD3"},
       "list: unknown filter entry \"PD3\" (entries: ALL, R5, VARDO ZRT, PD10, PD2, SONMARK ZRT)"},
      {{"list", "--seconds"}, "--seconds needs a value"},
      {{"list", "--seconds", "-1"}, "--seconds wants a number of seconds from 0 to 86400, not \"-1\""},
      {{"list", "--seconds", "3s"}, "--seconds wants a number of seconds from 0 to 86400, not \"3s\""},
      {{"list", "--seconds", "86401"}, "--seconds wants a number of seconds from 0 to 86400, not \"86401\""},
      {{"list", "--json=yes"}, "list: unknown option \"--json=yes\""},
      {{"list", "0050C2000001"}, "list: unknown option \"0050C2000001\""},
      {{"upgrade"}, "upgrade: name the MAC address of the controller to upgrade"},
      {{"upgrade", "--yes"}, "upgrade: name the MAC address of the controller to upgrade"},
      {{"upgrade", "0050C200000"}, "upgrade: \"0050C200000\" is not a MAC address (12 hex digits, ':' or '-' between them allowed)"},
      {{"upgrade", "0050C200000G"}, "upgrade: \"0050C200000G\" is not a MAC address (12 hex digits, ':' or '-' between them allowed)"},
      {{"upgrade", "0050C2000001", "--force"}, "upgrade: unknown option \"--force\""},
      {{"upgrade", "0050C2000001", "-C"}, "-C needs a value"},
      {{"upgrade", "0050C2000001", "--directory="}, "--directory needs a folder"},
      // Each command takes only its own flags: a check never answers the warning, an upgrade has no JSON.
      {{"upgrade", "0050C2000001", "--json"}, "upgrade: unknown option \"--json\""},
      {{"check", "0050C2000001", "--yes"}, "check: unknown option \"--yes\""},
      {{"check"}, "check: name the MAC address of the controller to check"},
      {{"check", "0050C2000001", "--wait", "x"}, "--wait wants a number of seconds from 0 to 86400, not \"x\""},
  };
  for (const auto& c : cases) {
    // The trace names the command and its first argument, enough to tell which row of the table
    // failed.
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    CommandLine command;
    std::string error;
    // Each mistake is refused with 0, and the reason is a single line: it holds no newline.
    EXPECT_EQ(ParseCommandLine(c.args, &command, &error), 0);
    EXPECT_EQ(error, c.reason);
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(CommandLineOptions, UpgradeTakesASiteTheEventStreamAndTheirOptions) {
  const struct {
    const char* name;
    Args args;
    bool all;
    std::string filter;
    // parallel is 1 whenever --parallel is not given, as most rows show.
    uint32_t parallel;
    std::string report;
    bool events;
    // relayPort stays 0 unless --relay is given.
    uint16_t relay;
    bool asSite;  // runs as a site: member processes, one a controller
    // verify defaults to false, so only the read-back rows spell it out.
    bool verify = false;
  } cases[] = {
      {"a site", {"upgrade", "--all", "--parallel", "8", "--filter", "pd10", "--report", "site.json", "--yes"}, true,
       "PD10", 8, "site.json", false, 0, true},
      {"the most at once", {"upgrade", "--parallel=256", "0050C2000001", "0050C2000002"}, false, "", 256, "", false, 0,
       true},
      {"one at a time with a record", {"upgrade", "0050C2000001", "--report=r.json"}, false, "", 1, "r.json", false, 0,
       true},
      {"a member of a site run", {"upgrade", "0050C2000001", "--events", "--relay=40000", "--yes"}, false, "", 1, "", true,
       40000, false},
      {"an event stream alone", {"upgrade", "--events", "0050C2000001"}, false, "", 1, "", true, 0, false},
      // Several MACs, even one at a time, go through the one path for several: members, one warning.
      {"several in turn", {"upgrade", "0050C2000001", "0050C2000002"}, false, "", 1, "", false, 0, true},
      {"one alone", {"upgrade", "0050C2000001"}, false, "", 1, "", false, 0, false},
      // A read-back is told file by file in the members' event streams: even one controller is a site.
      {"one read back", {"upgrade", "--verify", "0050C2000001"}, false, "", 1, "", false, 0, true, true},
      {"a site read back", {"upgrade", "--all", "--verify", "--parallel=4"}, true, "", 4, "", false, 0, true, true},
      {"a member that reads back", {"upgrade", "0050C2000001", "--events", "--verify", "--relay", "40000"}, false, "", 1,
       "", true, 40000, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLine command;
    std::string error;
    // Each row is a valid line: a refusal here fails the row before any field is compared.
    ASSERT_EQ(ParseCommandLine(c.args, &command, &error), 1) << error;
    const UpgradeOptions& upgrade = command.upgrade;
    EXPECT_EQ(upgrade.all, c.all);
    EXPECT_EQ(upgrade.filter, c.filter);
    EXPECT_EQ(upgrade.parallel, c.parallel);
    EXPECT_EQ(upgrade.reportPath, c.report);
    EXPECT_EQ(upgrade.events, c.events);
    EXPECT_EQ(upgrade.relayPort, c.relay);
    // AsSite is not an option of its own but follows from the others: here it is true for --all,
    // for two MACs, for --report alone and for --verify, and false for one plain MAC and for every
    // row with --events, even with --verify.
    EXPECT_EQ(upgrade.AsSite(), c.asSite);
    EXPECT_EQ(upgrade.verify, c.verify);
  }
}

// A rollout's options, and any one of them takes even a single controller through the site path.
TEST(CommandLineOptions, UpgradeTakesTheRolloutsOptionsAndAnyOfThemMakesASiteRun) {
  CommandLine command;
  std::string error;
  ASSERT_EQ(ParseCommandLine({"upgrade", "--all", "--canary", "2", "--canary-soak=5", "--max-failed", "3", "--attempts",
                              "4", "--retry-after", "0", "--expect", "12"},
                             &command, &error),
            1)
      << error;
  // Every rollout option reads back its number; --retry-after 0 is accepted alongside --attempts
  // 4.
  const UpgradeOptions& all = command.upgrade;
  EXPECT_EQ(all.canary, 2u);
  EXPECT_EQ(all.canarySoakSeconds, 5u);
  EXPECT_EQ(all.maxFailed, 3u);
  EXPECT_EQ(all.attempts, 4u);
  EXPECT_EQ(all.retryAfterSeconds, 0u);
  EXPECT_EQ(all.expect, 12u);

  // --retry names a report and needs no MACs, yet still runs as a site; writing the new report to
  // the same file is accepted.
  ASSERT_EQ(ParseCommandLine({"upgrade", "--retry", "r1.json", "--report", "r1.json"}, &command, &error), 1) << error;
  EXPECT_EQ(command.upgrade.retryPath, "r1.json");
  EXPECT_TRUE(command.upgrade.macs.empty());
  EXPECT_TRUE(command.upgrade.AsSite());

  // Any one rollout option, even with a single MAC, turns the run into a site run.
  for (const Args& args : {Args{"upgrade", "0050C2000001", "--canary", "1"}, Args{"upgrade", "0050C2000001", "--max-failed=1"},
                           Args{"upgrade", "0050C2000001", "--attempts", "2"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ASSERT_EQ(ParseCommandLine(args, &command, &error), 1) << error;
    EXPECT_TRUE(command.upgrade.AsSite());
  }
  // --attempts counts tries, so 1 is the boundary: 2 above makes a site, 1 does not.
  ASSERT_EQ(ParseCommandLine({"upgrade", "0050C2000001", "--attempts", "1"}, &command, &error), 1) << error;
  EXPECT_FALSE(command.upgrade.AsSite()) << "one try is no rule: the plain run";
}

// The member's command line is made in one place (fleet/member_command.h) and read back here: the
// two cannot drift apart.
TEST(CommandLineOptions, TheMembersCommandLineReadsBackAsTheMemberItDescribes) {
  // The fields in order: the program to start, the name the members' arguments begin with, a wait
  // of 7 seconds and a folder; the folder holds a space, so it must come back as one word.
  const fleet::MemberCommand member{"/proc/self/exe", "bsplift", 7, "/srv/site payload"};
  const std::vector<std::string> args = fleet::MemberArguments(member, "00:50:C2:00:00:01", 40123);
  ASSERT_EQ(args.front(), "bsplift");
  CommandLine command;
  std::string error;
  // The first argument is the program's name, dropped before parsing as a process drops its own
  // argv[0].
  ASSERT_EQ(ParseCommandLine(std::vector<std::string>(args.begin() + 1, args.end()), &command, &error), 1) << error;
  EXPECT_EQ(command.kind, CommandKind::Upgrade);
  EXPECT_EQ(command.upgrade.macs, std::vector<std::string>{"00:50:C2:00:00:01"});
  EXPECT_TRUE(command.upgrade.events);
  // A member is started with --yes, so it never stops to ask the warning's question.
  EXPECT_TRUE(command.upgrade.yes);
  EXPECT_EQ(command.upgrade.waitSeconds, 7u);
  EXPECT_EQ(command.upgrade.directory, "/srv/site payload");
  EXPECT_EQ(command.upgrade.relayPort, 40123);
  // With events and a relay port the member runs the plain path, not the site path; verify stays
  // off until the site asks for it.
  EXPECT_FALSE(command.upgrade.AsSite());
  EXPECT_FALSE(command.upgrade.verify);

  // A site run with --verify: each member reads its files back, and is still a member.
  fleet::MemberCommand verifying = member;
  // A copy of the member with only verify turned on, so any change in the arguments comes from
  // that one field.
  verifying.verify = true;
  const std::vector<std::string> verifyingArgs = fleet::MemberArguments(verifying, "00:50:C2:00:00:01", 40123);
  ASSERT_EQ(ParseCommandLine(std::vector<std::string>(verifyingArgs.begin() + 1, verifyingArgs.end()), &command,
                             &error),
            1)
      << error;
  EXPECT_TRUE(command.upgrade.verify);
  EXPECT_TRUE(command.upgrade.events);
  EXPECT_EQ(command.upgrade.relayPort, 40123);
  // --verify would make a plain upgrade a site run, but with --events it leaves the member a
  // member.
  EXPECT_FALSE(command.upgrade.AsSite());
}

TEST(CommandLineOptions, SiteAndEventOptionsThatMakeNoSenseTogetherAreRefusedBeforeAnythingRuns) {
  // One message serves every way --events meets a site or rollout option, so it is held once and
  // shared by several rows.
  const std::string eventsAlone =
      "upgrade: --events takes one MAC address, without --all, --parallel, --report or a rollout's options";
  // Only the prefix is shared; each row appends the rejected value in quotes.
  const std::string parallel = "--parallel wants a number of controllers from 1 to 256, not ";
  const struct {
    Args args;
    std::string reason;
  } cases[] = {
      {{"upgrade", "--all", "0050C2000001"},
       "upgrade: --all takes no MAC addresses (it upgrades every full controller listed)"},
      {{"upgrade", "0050C2000001", "--filter", "PD10"}, "upgrade: --filter goes with --all"},
      {{"upgrade", "--all", "--filter", "PD3"},
       "upgrade: unknown filter entry \"PD3\" (entries: ALL, R5, VARDO ZRT, PD10, PD2, SONMARK ZRT)"},
      {{"upgrade", "--all=yes"}, "upgrade: --all takes no value"},
      {{"upgrade", "0050C2000001", "--events=1"}, "upgrade: --events takes no value"},
      {{"upgrade", "0050C2000001", "--verify=yes"}, "upgrade: --verify takes no value"},
      {{"upgrade", "0050C2000001", "0050C2000002", "--events"}, eventsAlone},
      {{"upgrade", "--all", "--events"}, eventsAlone},
      {{"upgrade", "0050C2000001", "--events", "--parallel", "2"}, eventsAlone},
      {{"upgrade", "0050C2000001", "--events", "--report", "r.json"}, eventsAlone},
      {{"upgrade", "0050C2000001", "--relay", "40000"}, "upgrade: --relay goes with --events"},
      {{"upgrade", "0050C2000001", "00:50:c2:00:00:01", "--parallel", "2"},
       "upgrade: 00:50:c2:00:00:01 is named twice; with --parallel each controller once"},
      {{"upgrade", "0050C2000001", "--events", "--relay", "0"}, "--relay wants a port number, not \"0\""},
      {{"upgrade", "0050C2000001", "--events", "--relay", "65536"}, "--relay wants a port number, not \"65536\""},
      {{"upgrade", "0050C2000001", "--parallel", "0"}, parallel + "\"0\""},
      {{"upgrade", "0050C2000001", "--parallel", "257"}, parallel + "\"257\""},
      {{"upgrade", "0050C2000001", "--parallel", "two"}, parallel + "\"two\""},
      {{"upgrade", "0050C2000001", "--parallel"}, "--parallel needs a value"},
      {{"upgrade", "0050C2000001", "--report="}, "--report needs a file"},
      // The rollout's options.
      {{"upgrade", "0050C2000001", "--events", "--canary", "1"}, eventsAlone},
      {{"upgrade", "0050C2000001", "--events", "--attempts", "2"}, eventsAlone},
      {{"upgrade", "--all", "--canary", "0"}, "--canary wants a number of controllers from 1 to 100000, not \"0\""},
      {{"upgrade", "--all", "--max-failed", "0"},
       "--max-failed wants a number of controllers from 1 to 100000, not \"0\""},
      {{"upgrade", "--all", "--attempts", "11"}, "--attempts wants a number of tries from 1 to 10, not \"11\""},
      {{"upgrade", "--all", "--canary-soak", "5"}, "upgrade: --canary-soak goes with --canary"},
      {{"upgrade", "--all", "--retry-after", "5"}, "upgrade: --retry-after goes with --attempts of 2 or more"},
      {{"upgrade", "0050C2000001", "--expect", "3"}, "upgrade: --expect goes with --all"},
      {{"upgrade", "--retry", "r.json", "0050C2000001"},
       "upgrade: --retry takes no MAC addresses and no --all (it retries the controllers of its report)"},
      {{"upgrade", "--retry", "r.json", "--all"},
       "upgrade: --retry takes no MAC addresses and no --all (it retries the controllers of its report)"},
      {{"upgrade", "--retry="}, "--retry needs a report file"},
      // The site's options are the upgrade's own.
      {{"check", "0050C2000001", "--parallel", "2"}, "check: unknown option \"--parallel\""},
      {{"check", "--all"}, "check: unknown option \"--all\""},
      {{"list", "--events"}, "list: unknown option \"--events\""},
      // A check reads every file back already; it takes no --verify.
      {{"check", "0050C2000001", "--verify"}, "check: unknown option \"--verify\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLine command;
    std::string error;
    // These lines are well formed option by option; they are refused only for the combination,
    // still with 0.
    EXPECT_EQ(ParseCommandLine(c.args, &command, &error), 0);
    EXPECT_EQ(error, c.reason);
  }
}

TEST(CommandLineOptions, MacsCompareWithoutSeparatorsOrCase) {
  // ':' and '-' are dropped in any mix and the hex letters upper-cased, which is why
  // "0050C2000001" and "00:50:c2:00:00:01" above count as one controller named twice.
  EXPECT_EQ(NormalizeMac("00:50:c2-ab:cd:ef"), "0050C2ABCDEF");
  EXPECT_EQ(NormalizeMac("0050C2ABCDEF"), "0050C2ABCDEF");
}

}  // namespace
