/*
 * Fakes member processes for a site run. StartChild resets the ScriptedMember stored under the MAC
 * taken from the third argument and wraps it in a ScriptedChild, whose reads, stop requests, kills
 * and exit checks all act on that shared record. Each child marks its member alive while it exists
 * and raises mostAlive when the live count grows past it. The constructor installs this object as
 * the process service, and the destructor puts back the previous process service while keeping
 * whatever other services are installed by then.
 */
#include "tests/support/scripted_members.h"

namespace testing_support {
namespace {

class ScriptedChild : public platform::ChildProcess {
 public:
  ScriptedChild(ScriptedMember& member, uint32_t id, std::map<std::string, ScriptedMember>& all, size_t* mostAlive)
      : member(member), id(id) {
    member.alive = true;
    size_t alive = 0;
    // Counts every member alive right now, this one included, so mostAlive is a high-water mark.
    for (const auto& entry : all) alive += entry.second.alive ? 1 : 0;
    if (alive > *mostAlive) *mostAlive = alive;
  }
  ~ScriptedChild() override {
    // A child dropped before its member ended records that member as ending with 137.
    if (!member.closed) member.End(137);
    member.alive = false;
  }

  uint32_t Id() const override { return id; }
  int ReadOutput(std::string* out) override {
    if (!member.closed && member.onRead) member.onRead(member);
    if (!member.chunks.empty()) {
      *out += member.chunks.front();
      member.chunks.pop_front();
    }
    // Returns 0 only when the member has ended and its last chunk was handed out; each call hands
    // out at most one chunk.
    return member.closed && member.chunks.empty() ? 0 : 1;
  }
  int ReadErrors(std::string* out) override {
    *out += member.errors;
    member.errors.clear();
    return member.closed ? 0 : 1;
  }
  void AskToStop() override {
    if (!member.closed) ++member.stops;
  }
  int Exited(int* code) override {
    if (!member.closed) return 0;
    *code = member.exitCode;
    return 1;
  }
  void Kill() override {
    if (member.closed) return;
    ++member.kills;
    member.End(137);
  }

 private:
  ScriptedMember& member;
  uint32_t id;
};

}  // namespace

ScriptedMembers::ScriptedMembers() {
  previous = platform::Installed();
  platform::Services mine = previous;
  mine.processes = this;
  platform::Install(mine);
}

ScriptedMembers::~ScriptedMembers() {
  platform::Services now = platform::Installed();
  now.processes = previous.processes;
  platform::Install(now);
}

std::unique_ptr<platform::ChildProcess> ScriptedMembers::StartChild(const std::string& program,
                                                                    const std::vector<std::string>& args,
                                                                    std::string* error) {
  const std::string mac = args.size() > 2 ? args[2] : "";
  launched.push_back(mac);
  // The MAC is recorded in launched even when its start is refused.
  if (failToStart.count(mac)) {
    *error = "cannot start " + program + ": Resource temporarily unavailable";
    return nullptr;
  }
  ScriptedMember& member = members[mac];
  // Starting the same MAC again replaces its earlier record, stop and kill counts included.
  member = ScriptedMember{};
  member.program = program;
  member.args = args;
  if (onStart) onStart(mac, member);
  // The id is the 1-based position in launched, so refused starts also use up an id.
  return std::make_unique<ScriptedChild>(member, uint32_t(launched.size()), members, &mostAlive);
}

}  // namespace testing_support
