// The controller's life and connections: start and stop, accepting, reading through the primer
// and the framing, the messages to all sinks, and the upgrade script that takes it off the air.
// The request handlers are in controller_requests.cpp, the file requests in controller_uploads.cpp,
// discovery in discovery_responder.cpp.
#include "sim/controller.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "platform/address_text.h"

namespace sim {
namespace {

// One Recv takes at most this much, and OnReadable allocates a buffer of this size on each
// wake-up.
constexpr int kReadBytes = 64 * 1024;
constexpr int kListenBacklog = 8;
// Period of the flood timer: 1000 / 100 gives the 10 ticks per second that ArmFloodTick divides
// its credit by.
constexpr uint32_t kFloodTickMs = 100;
// Appended to in the sandbox root on every upgrade script run, repeats included.
constexpr char kUpgradeLog[] = "upgrade.log";

}  // namespace

// Reads this->config, the moved-in member, because the parameter has already been moved from. This
// holds only while config is initialised ahead of sandbox and random.
Controller::Controller(ControllerConfig config, DiscoveryResponder* sharedDiscovery)
    : config(std::move(config)),
      sandbox(this->config.root),
      ownDiscovery([this](const std::string& line) { Log(line); }),
      discovery(sharedDiscovery ? sharedDiscovery : &ownDiscovery),
      random(this->config.seed) {}

// Stop returns at once when the controller never started or was already stopped, so destroying
// either kind is harmless.
Controller::~Controller() { Stop(); }

void Controller::Log(const std::string& line) const {
  if (config.log) config.log(line);
}

// Each timer is keyed by a growing counter so that Stop can cancel all of them. The callback
// erases its own entry before running fn, so fn may call Later or Stop without meeting a stale
// entry.
void Controller::Later(uint32_t ms, std::function<void()> fn) {
  uint64_t key = nextPending++;
  pending[key] = reactor->After(ms, [this, key, fn = std::move(fn)] {
    pending.erase(key);
    fn();
  });
}

// ---------------------------------------------------------------------------------------------
// start and stop

int Controller::Start(Reactor& r) {
  // Set before Enter because the body, and every callback it registers, reaches the reactor
  // through this pointer.
  reactor = &r;
  // Stays 0 unless the body runs to its end, so any early return inside reports failure.
  int result = 0;
  r.Enter([this, &result] {
    if (!sandbox.Prepare()) {
      Log("cannot prepare the sandbox in " + sandbox.Root());
      return;
    }
    listener = platform::OpenTcp();
    platform::Endpoint local{config.address, config.port};
    // LocalEndpoint overwrites local with the endpoint actually bound, so boundPort and the log
    // line show the real port.
    if (listener == platform::kInvalidSocket || platform::Bind(listener, local) != 0 ||
        platform::Listen(listener, kListenBacklog) != 0 || platform::LocalEndpoint(listener, &local) != 0) {
      Log("cannot listen on " + platform::EndpointText(local) + " (error " +
          std::to_string(platform::LastSocketError()) + ")");
      // The listener is reset on failure so that Stop neither unwatches nor closes it a second
      // time.
      if (listener != platform::kInvalidSocket) platform::Close(listener);
      listener = platform::kInvalidSocket;
      return;
    }
    boundPort = local.port;
    reactor->Watch(listener, [this] { OnAccept(); });
    if (config.discovery) {
      // The lambda reads onAir at each use, so discovery answers follow the reboots without being
      // removed and added again.
      discovery->Add(config, [this] { return onAir; });
      // A shared responder is only added to here, never started.
      if (discovery == &ownDiscovery) {
        const uint32_t probesTo = config.discoveryOnAnyAddress ? platform::kAnyAddress : config.address;
        ownDiscovery.Start(*reactor, platform::Endpoint{probesTo, kDiscoveryPort});
      }
    }
    Log("controller " + config.name + " (" + config.mac + ") listening on " + platform::EndpointText(local));
    result = 1;
  });
  return result;
}

void Controller::Stop() {
  if (!reactor) return;
  reactor->Enter([this] {
    CloseAll("controller stopped");
    // Per-connection timers are already cancelled by CloseAll; pending holds only the timers made
    // by Later.
    for (auto& [key, timer] : pending) reactor->Cancel(timer);
    pending.clear();
    if (listener != platform::kInvalidSocket) {
      reactor->Unwatch(listener);
      platform::Close(listener);
      listener = platform::kInvalidSocket;
    }
    discovery->Remove(config);
    ownDiscovery.Stop();
  });
  // Cleared after Enter, so a second Stop returns early.
  reactor = nullptr;
}

// ---------------------------------------------------------------------------------------------
// connections

Controller::Connection* Controller::Find(int number) {
  auto it = connections.find(number);
  return it == connections.end() ? nullptr : it->second.get();
}

int64_t Controller::BytesRead(int number) const {
  auto it = connections.find(number);
  // -1 marks an unknown or already closed connection number.
  return it == connections.end() ? -1 : it->second->bytesRead;
}

platform::Socket Controller::SocketOf(int number) const {
  auto it = connections.find(number);
  return it == connections.end() ? platform::kInvalidSocket : it->second->socket;
}

void Controller::OnAccept() {
  // The zero timeout polls, so one wake-up accepts every queued connection and never blocks.
  while (platform::WaitReadable(listener, 0) == 1) {
    platform::Endpoint from;
    platform::Socket s = platform::Accept(listener, &from);
    if (s == platform::kInvalidSocket) return;
    if (!onAir) {
      // Rebooting: the connection goes as soon as it came, as if nobody listened.
      platform::ShutdownBoth(s);
      platform::Close(s);
      Log("connection from " + platform::EndpointText(from) + " refused while rebooting");
      continue;
    }
    auto c = std::make_unique<Connection>();
    // Numbers only grow and are never reused. Callbacks capture the number and look it up again,
    // so a callback for a closed connection finds nothing.
    c->number = nextConnection++;
    c->socket = s;
    c->label = "#" + std::to_string(c->number);
    int number = c->number;
    connections[number] = std::move(c);
    Log("#" + std::to_string(number) + " connected from " + platform::EndpointText(from));
    reactor->Watch(s, [this, number] { OnReadable(number); });
    if (config.faults.silent) {
      Log("#" + std::to_string(number) + " silent: no messages to all sinks (fault)");
      continue;
    }
    ArmAllSinks(number);
    if (config.faults.floodPerSecond > 0) {
      Log("#" + std::to_string(number) + " flooding " + std::to_string(config.faults.floodPerSecond) +
          " messages to all sinks per second (fault)");
      ArmFloodTick(number);
    }
  }
}

void Controller::OnReadable(int number) {
  // Not zeroed: every wake-up would pay for 64 KB it mostly does not use.
  const std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(kReadBytes);
  for (;;) {
    Connection* c = Find(number);
    if (!c) return;
    int64_t want = kReadBytes;
    // Reads are clipped so that bytesRead stops exactly at the limit. For example, with a limit of
    // 100 and 60 bytes read, want is 40; on the next round want is 0 and reading stops.
    if (config.faults.stallAfterBytes >= 0 && !c->stallOver) {
      want = std::min(want, config.faults.stallAfterBytes - c->bytesRead);
      if (want <= 0) {
        reactor->Unwatch(c->socket);
        // A stall of 0 ms lasts for good, because nothing ever watches the socket again.
        if (config.faults.stallMs == 0) {
          Log(c->label + " stalled: no more reading after " + std::to_string(c->bytesRead) + " bytes (fault)");
          return;
        }
        Log(c->label + " stalled: no reading after " + std::to_string(c->bytesRead) + " bytes for " +
            std::to_string(config.faults.stallMs) + " ms (fault)");
        Later(config.faults.stallMs, [this, number] {
          Connection* stalled = Find(number);
          if (!stalled) return;
          // stallOver turns the clip off for the rest of the connection. The direct call then
          // takes the bytes that arrived during the stall.
          stalled->stallOver = true;
          Log(stalled->label + " reading again");
          reactor->Watch(stalled->socket, [this, number] { OnReadable(number); });
          OnReadable(number);
        });
        return;
      }
    }
    // Only read what is there (or the close that is there): a read must never wait.
    uint32_t ready = 0;
    // When no byte count is known, WaitReadable tells a pending close apart from an empty socket.
    // A close then reaches Recv and comes back as 0.
    if (platform::PendingBytes(c->socket, &ready) != 0 || ready == 0) {
      if (platform::WaitReadable(c->socket, 0) != 1) return;
    } else {
      want = std::min<int64_t>(want, ready);
    }
    int got = platform::Recv(c->socket, buffer.get(), int(want));
    if (got <= 0) {
      Close(number, got == 0 ? "closed by the client" : "receive failed");
      return;
    }
    const int64_t closeAfter = config.faults.closeAfterBytes;
    // Example: with a limit of 100, 90 bytes read and 30 received, got becomes 10, bytesRead
    // becomes 100, those 10 bytes are consumed, and the connection closes.
    if (closeAfter >= 0 && c->bytesRead + got >= closeAfter) {
      // What lies beyond the limit is never taken in: the connection ends at that byte.
      got = int(std::max<int64_t>(closeAfter - c->bytesRead, 0));
      c->bytesRead += got;
      // A 0 from Consume means the connection was already closed and c freed, so c must not be
      // touched again.
      if (got > 0 && !Consume(*c, buffer.get(), size_t(got))) return;
      Close(number, "closed after " + std::to_string(c->bytesRead) + " bytes read (fault)");
      return;
    }
    c->bytesRead += got;
    if (!Consume(*c, buffer.get(), size_t(got))) return;
  }
}

int Controller::Consume(Connection& c, const uint8_t* data, size_t size) {
  size_t used = 0;
  // primerSeen persists on the connection, so a primer split across two reads is still matched
  // byte by byte.
  while (c.primerSeen < kPrimerBytes && used < size) {
    if (data[used] != uint8_t(kPrimer[c.primerSeen])) {
      Close(c.number, "no primer");
      return 0;
    }
    ++c.primerSeen;
    ++used;
  }
  c.stream.insert(c.stream.end(), data + used, data + size);
  // Takes frames until one is incomplete; the rest waits in stream for the next read.
  for (;;) {
    Frame request;
    FrameResult result = TakeFrame(&c.stream, &request);
    if (result == FrameResult::NeedMore) return 1;
    if (result == FrameResult::Broken) {
      Close(c.number, "broken length field");
      return 0;
    }
    // Handle returning 0 means the connection is gone, so the loop must stop.
    if (!Handle(c, request)) return 0;
  }
}

int Controller::SendAll(Connection& c, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    int sent = platform::Send(c.socket, bytes.data() + done, int(bytes.size() - done));
    // A failed send closes the connection; when 0 is returned, callers must not use c again.
    if (sent <= 0) {
      Close(c.number, "send failed");
      return 0;
    }
    done += size_t(sent);
  }
  return 1;
}

void Controller::Close(int number, const std::string& why) {
  auto it = connections.find(number);
  if (it == connections.end()) return;
  Connection& c = *it->second;
  // Unwatching and cancelling happen before the socket closes, so no callback runs for it
  // afterwards. The map entry is erased last because the log lines still read c.
  reactor->Unwatch(c.socket);
  reactor->Cancel(c.allSinksTimer);
  reactor->Cancel(c.floodTimer);
  platform::ShutdownBoth(c.socket);
  platform::Close(c.socket);
  if (c.upload) {
    Log(c.label + " upload of " + c.upload->remote + " cut short at " + std::to_string(c.upload->received) + " of " +
        std::to_string(c.upload->size) + " bytes");
  }
  Log(c.label + " closed: " + why);
  connections.erase(it);
}

void Controller::CloseAll(const std::string& why) {
  while (!connections.empty()) Close(connections.begin()->first, why);
}

void Controller::ArmAllSinks(int number) {
  Connection* c = Find(number);
  // The timer re-arms only after a successful send. Messages are numbered from 1 through
  // allSinksSent, which the flood shares.
  c->allSinksTimer = reactor->After(kAllSinksPeriodMs, [this, number] {
    Connection* c = Find(number);
    if (!c) return;
    WireWriter message(kAllSinksId, kAllSinksCode);
    message.Int(++c->allSinksSent);
    if (SendAll(*c, message.Bytes())) ArmAllSinks(number);
  });
}

void Controller::ArmFloodTick(int number) {
  Connection* c = Find(number);
  c->floodTimer = reactor->After(kFloodTickMs, [this, number] {
    Connection* c = Find(number);
    if (!c) return;
    // Credit carries the remainder between ticks. Example: at 25 per second, tick 1 gives 25 / 10
    // = 2 messages with 5 left over, tick 2 gives 30 / 10 = 3 with 0 left over, for 25 over ten
    // ticks.
    constexpr uint32_t kTicksPerSecond = 1000 / kFloodTickMs;
    c->floodCredit += config.faults.floodPerSecond;
    uint32_t count = c->floodCredit / kTicksPerSecond;
    c->floodCredit %= kTicksPerSecond;
    // A flood never waits for the client: what does not fit now is left out.
    for (uint32_t i = 0; i < count && platform::WaitWritable(c->socket, 0) == 1; ++i) {
      WireWriter message(kAllSinksId, kAllSinksCode);
      message.Int(++c->allSinksSent);
      // The connection was closed by SendAll, so the flood is not re-armed.
      if (!SendAll(*c, message.Bytes())) return;
    }
    ArmFloodTick(number);
  });
}

// ---------------------------------------------------------------------------------------------
// the upgrade script

void Controller::StartUpgrade() {
  ++upgradeRuns;
  std::ofstream marker(std::filesystem::path(sandbox.Root()) / kUpgradeLog, std::ios::app);
  marker << "upgrade script ran, run " << upgradeRuns << "\n";
  // One reboot at a time: a script run again while the controller lingers on the air changes
  // nothing about when it goes.
  if (rebootPending) {
    Log("upgrade script ran again, the reboot already on its way");
    return;
  }
  rebootPending = true;
  // The answer to the shell line leaves first, even a late one.
  uint32_t answerDelayMs = config.faults.answerDelayMs;
  if (auto delayed = config.faults.delayedCodes.find(kShellRequest); delayed != config.faults.delayedCodes.end()) {
    answerDelayMs += delayed->second;
  }
  const uint32_t lingerSeconds = config.faults.airAfterScriptSeconds;
  if (lingerSeconds > 0) {
    Log("on the air for " + std::to_string(lingerSeconds) + " s more before the reboot (fault)");
  }
  Later(answerDelayMs + lingerSeconds * 1000, [this] { GoOffAir(); });
}

void Controller::GoOffAir() {
  // Cleared here so that a script run after this reboot schedules a new one.
  rebootPending = false;
  // From here OnAccept refuses every connection and discovery stops answering.
  onAir = false;
  CloseAll("upgrade script running, rebooting");
  if (config.faults.neverReturn) {
    Log("off the air for good (fault)");
    return;
  }
  Log("off the air for " + std::to_string(config.rebootSeconds) + " s");
  // Scheduled through Later, so Stop cancels a return that is still pending.
  Later(config.rebootSeconds * 1000, [this] {
    onAir = true;
    Log("back on the air");
  });
}

}  // namespace sim
