#include "fleet/site_run.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/socket.h"

namespace fleet {
namespace {

// The run's secret, drawn once and handed to the members in their environment.
RelaySecret MakeSecret(bool* made) {
  RelaySecret secret{};
  *made = platform::RandomBytes(secret.data(), secret.size()) == 1 &&
          platform::SetEnvironmentValue(kRelaySecretVariable, SecretText(secret)) == 1;
  return secret;
}

}  // namespace

SiteRun::SiteRun(std::vector<ControllerRun> controllers, SiteOptions options, SiteObserver* observer)
    : options(std::move(options)),
      observer(observer),
      relay(std::make_unique<RelayServer>(MakeSecret(&secretMade))),
      queue(std::move(controllers), this->options.settings.parallel, this->options.member, relay->Port(), this,
            this->options.settings.rules) {}

SiteRun::~SiteRun() = default;

int SiteRun::Open() const { return secretMade && relay->Port() != 0; }

void SiteRun::Step(uint32_t maxWaitMs) {
  // The first interrupt the queue takes itself as it pumps, before anything more can start.
  if (platform::InterruptCount() >= 2) queue.Abort();
  queue.Pump();
  // Canaries past their soak are looked for with the run's own probes.
  for (const std::string& mac : queue.Watched()) relay->Watch(mac);
  relay->Pump();
  for (const std::string& mac : relay->TakeHeard()) queue.Heard(mac);
  // The last end is written by Finish, with the run's own end.
  if (recordDue && !queue.Done()) {
    std::string ignored;
    // A record that cannot be written now is tried again at the next end, and at the end of the
    // run, which says so.
    WriteReport(0, &ignored);
    recordDue = false;
  }
  if (queue.Done()) return;
  std::vector<platform::WaitEntry> entries;
  for (platform::Socket s : relay->Sockets()) entries.push_back(platform::WaitEntry{s, false});
  const uint32_t waitMs = std::min(maxWaitMs, relay->Discovery().MsUntilDue());
  if (entries.empty()) {
    platform::Sleep(waitMs);
  } else {
    platform::WaitAny(entries.data(), int(entries.size()), waitMs);
  }
}

int SiteRun::Finish(std::string* error) { return WriteReport(platform::SystemTimeMs(), error); }

int SiteRun::WriteReport(int64_t ended, std::string* error) {
  if (options.reportPath.empty()) return 1;
  RunRecord record{options.payload, options.settings, platform::HostName(), platform::UserName(),
                   RunTimes{queue.FirstStarted(), ended}, queue.Halted()};
  return WriteSiteReport(options.reportPath, SiteReport(record, Controllers()), error);
}

void SiteRun::OnStarted(const ControllerRun& run) {
  if (observer) observer->OnStarted(run);
}

void SiteRun::OnLogLine(const ControllerRun& run, const std::string& line) {
  if (observer) observer->OnLogLine(run, line);
}

void SiteRun::OnProgress(const ControllerRun& run) {
  // A try that ended for another later, or a canary that went soaking: the record says so now.
  if (run.state != ControllerRun::State::Running) recordDue = true;
  if (observer) observer->OnProgress(run);
}

void SiteRun::OnBox(const ControllerRun& run, const std::string& text) {
  if (observer) observer->OnBox(run, text);
}

void SiteRun::OnEnded(const ControllerRun& run) {
  recordDue = true;
  if (observer) observer->OnEnded(run);
}

void SiteRun::OnHalted(const Halt& halt) {
  recordDue = true;
  if (observer) observer->OnHalted(halt);
}

}  // namespace fleet
