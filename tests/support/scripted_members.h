#pragma once
// The members of a site run played by a test: installed as the process's ProcessService while it
// lives, it hands the site run child processes whose output, errors and end the test writes (in
// pieces, cut anywhere), and records what the run asked of each (its arguments, stop requests,
// kills). A member may also act by itself each time the run reads it (onRead), as a real one
// runs beside its parent.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/services.h"

namespace testing_support {

// What the test knows of one member and decides for it; it outlives the process object, which
// the run owns and drops when the member ends.
struct ScriptedMember {
  std::string program;
  std::vector<std::string> args;
  std::deque<std::string> chunks;  // handed out one per read
  std::string errors;              // handed out whole at the next read of standard error
  bool closed = false;             // the member closed its output (it ended)
  int exitCode = 0;
  int stops = 0;  // stop requests on its lifeline
  int kills = 0;
  bool alive = false;  // the process object exists
  // Runs at every read of its output while it runs: what the member does meanwhile.
  std::function<void(ScriptedMember&)> onRead;

  void Write(const std::string& text) { chunks.push_back(text); }
  void WriteError(const std::string& text) { errors += text; }
  void End(int code) {
    closed = true;
    exitCode = code;
  }
};

class ScriptedMembers : public platform::ProcessService {
 public:
  ScriptedMembers();
  ~ScriptedMembers() override;
  ScriptedMembers(const ScriptedMembers&) = delete;
  ScriptedMembers& operator=(const ScriptedMembers&) = delete;

  std::unique_ptr<platform::ChildProcess> StartChild(const std::string& program, const std::vector<std::string>& args,
                                                     std::string* error) override;
  std::string OwnExecutablePath() override { return "/usr/bin/bsplift"; }

  // By the MAC each was started for (its third argument: `bsplift upgrade MAC ...`).
  ScriptedMember& operator[](const std::string& mac) { return members[mac]; }
  // The MACs in the order their members were started.
  std::vector<std::string> launched;
  // Members for these MACs cannot be started.
  std::set<std::string> failToStart;
  // Called as each member starts, to give it its script.
  std::function<void(const std::string& mac, ScriptedMember&)> onStart;
  // How many members live at once at most, over the whole run.
  size_t mostAlive = 0;

 private:
  std::map<std::string, ScriptedMember> members;
  platform::Services previous;
};

}  // namespace testing_support
