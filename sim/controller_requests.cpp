// The controller's request handlers: the login (challenge and proof), system information and shell
// lines, and how every answer leaves (faults, delays, refusals). Apart from controller.cpp, which
// holds the connections and the upgrade script, and controller_uploads.cpp, which holds the files.
#include "sim/controller.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "sim/login_proof.h"

namespace sim {
namespace {

// Length of each challenge string NewChallenge builds.
constexpr size_t kChallengeChars = 32;
// Fixed fields OnLogin requires: the leading int, the text after the client kind, the int after
// the proof, and the count of trailing empty strings.
constexpr int32_t kLoginMagic = 813;
constexpr int32_t kLoginTail = 2;
constexpr char kLoginStart[] = "VRSTART";
constexpr int kLoginEmptyStrings = 4;
// Default acceptance when acceptedKinds is empty: a controller of this type takes only the first
// kind, any other type only the second.
constexpr int kLinuxControllerType = 9;
constexpr int kLinuxClientKind = 19;
constexpr int kOtherClientKind = 3;
// File name in the sandbox root that RecordCommand appends to.
constexpr char kCommandsLog[] = "commands.log";

}  // namespace

// Before a login only the challenge and login requests pass; anything else gets kRefusedCode.
// Refusals go out as answers, so the connection stays open either way.
int Controller::Handle(Connection& c, const Frame& request) {
  if (!c.loggedIn && request.code != kChallengeRequest && request.code != kLoginRequest) {
    return Refuse(c, request, "before login");
  }
  switch (request.code) {
    case kChallengeRequest:
      return OnChallenge(c, request);
    case kLoginRequest:
      return OnLogin(c, request);
    case kSystemInformationRequest:
      return OnSystemInformation(c, request);
    case kShellRequest:
      return OnShell(c, request);
    case kCompareRequest:
      return OnCompare(c, request);
    case kAnnounceRequest:
      return OnAnnounce(c, request);
    case kChunkRequest:
      return OnChunk(c, request);
    default:
      return Refuse(c, request, "unknown request");
  }
}

// Withheld answers return 1 without sending or logging a code. A broken-length fault replaces the
// whole answer with a bare header. Delays add answerDelayMs to any per-code delay, e.g. 200 + 300
// gives 500 ms.
int Controller::Answer(Connection& c, const Frame& request, const WireWriter& answer, const std::string& what,
                       bool withhold) {
  std::string line = c.label + " request " + std::to_string(request.code) + (what.empty() ? "" : " " + what) + " -> ";
  const ControllerFaults& faults = config.faults;
  if (withhold || faults.ignoredCodes.count(request.code)) {
    Log(line + "no answer (fault)");
    return 1;
  }
  std::vector<uint8_t> bytes = answer.Bytes();
  if (faults.brokenLengthOn != 0 && faults.brokenLengthOn == request.code) {
    bytes = HeaderBytes(request.id, answer.Code(), faults.brokenLength);
    Log(line + std::to_string(answer.Code()) + " with length field " + std::to_string(faults.brokenLength) +
        " (fault)");
  } else {
    Log(line + std::to_string(answer.Code()));
  }
  uint32_t delayMs = faults.answerDelayMs;
  if (auto delayed = faults.delayedCodes.find(request.code); delayed != faults.delayedCodes.end()) {
    delayMs += delayed->second;
  }
  if (delayMs == 0) return SendAll(c, bytes);
  int number = c.number;
  // Only the number is captured, because c may be closed and freed before the timer fires; a
  // connection gone by then is simply skipped.
  Later(delayMs, [this, number, bytes = std::move(bytes)] {
    if (Connection* late = Find(number)) SendAll(*late, bytes);
  });
  // With a delay, the connection is still open now, so 1 is returned whatever the later send does.
  return 1;
}

int Controller::Refuse(Connection& c, const Frame& request, const std::string& why) {
  return Answer(c, request, WireWriter(request.id, kRefusedCode), "refused: " + why);
}

std::string Controller::NewChallenge() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string challenge;
  challenge.reserve(kChallengeChars);
  // sizeof includes the terminating NUL, hence the - 1: each character is drawn from the 62
  // letters and digits by taking the member mt19937_64 modulo 62.
  for (size_t i = 0; i < kChallengeChars; ++i) challenge += kAlphabet[random() % (sizeof kAlphabet - 1)];
  return challenge;
}

int Controller::OnChallenge(Connection& c, const Frame& request) {
  c.challenge = NewChallenge();
  WireWriter answer(request.id, int16_t(request.code + 1));
  answer.String(c.challenge);
  return Answer(c, request, answer, "challenge " + c.challenge);
}

// With an explicit list, only kinds in it pass; e.g. a list of 3 refuses kind 19 even on a type 9
// controller.
bool Controller::KindAccepted(int32_t kind) const {
  if (config.acceptedKinds.empty()) {
    return kind == (config.type == kLinuxControllerType ? kLinuxClientKind : kOtherClientKind);
  }
  return std::find(config.acceptedKinds.begin(), config.acceptedKinds.end(), kind) != config.acceptedKinds.end();
}

// Login payload: int 813, int client kind, string "VRSTART", int 16, the 16 proof bytes, int 2,
// four empty strings.
int Controller::OnLogin(Connection& c, const Frame& request) {
  // A busy controller turns the login away however good it is, answered as a wrong one would be:
  // the client then closes and may try again on a new connection, which counts anew.
  if (c.loginTurn == 0) c.loginTurn = ++loginConnections;
  // Checked before the payload is parsed, so even a malformed login uses up a turn. With
  // busyLogins 2, the connections taking turns 1 and 2 are refused on every try, and turn 3 goes
  // on to be checked.
  if (c.loginTurn <= config.faults.busyLogins) {
    return Refuse(c, request, "busy with another client, login connection " + std::to_string(c.loginTurn) + " of " +
                                  std::to_string(config.faults.busyLogins) + " turned away (fault)");
  }
  WireReader reader(request.payload);
  int32_t magic = 0, kind = 0, proofBytes = 0, tail = 0;
  std::string start;
  std::vector<uint8_t> proof;
  // Short-circuiting stops at the first failed read. The proof length must equal sizeof(Proof)
  // before Raw reads that many bytes.
  bool wellFormed = reader.Int(&magic) && reader.Int(&kind) && reader.String(&start) && reader.Int(&proofBytes) &&
                    proofBytes == int32_t(sizeof(Proof)) && reader.Raw(sizeof(Proof), &proof) && reader.Int(&tail);
  // Each of the trailing strings must be present and empty.
  for (int i = 0; i < kLoginEmptyStrings && wellFormed; ++i) {
    std::string empty;
    wellFormed = reader.String(&empty) && empty.empty();
  }
  // Left() == 0 refuses trailing bytes after the last empty string.
  wellFormed = wellFormed && reader.Left() == 0 && magic == kLoginMagic && start == kLoginStart && tail == kLoginTail;
  if (!wellFormed) return Refuse(c, request, "malformed login");
  std::string asKind = "kind " + std::to_string(kind);
  if (!KindAccepted(kind)) return Refuse(c, request, asKind + " not accepted");
  // A login needs a challenge on this same connection first, since the proof is derived from it.
  if (c.challenge.empty()) return Refuse(c, request, asKind + " without a challenge");
  Proof expected;
  if (!ExpectedProof(c.challenge, config.passPhrase, &expected)) return Refuse(c, request, "cipher unavailable");
  // Compares over expected's length, the length wellFormed already required of the proof field.
  if (!std::equal(expected.begin(), expected.end(), proof.begin())) return Refuse(c, request, asKind + " wrong proof");
  // Set before Answer, so a login whose answer is withheld or delayed still counts as logged in.
  c.loggedIn = true;
  return Answer(c, request, WireWriter(request.id, int16_t(request.code + 1)), "login " + asKind);
}

// Payload: name, type, four zero ints, then subtype.
int Controller::OnSystemInformation(Connection& c, const Frame& request) {
  WireWriter answer(request.id, int16_t(request.code + 1));
  answer.String(config.name);
  answer.Int(config.type);
  for (int i = 0; i < 4; ++i) answer.Int(0);
  answer.Int(config.subtype);
  return Answer(c, request, answer, "system information");
}

int Controller::OnShell(Connection& c, const Frame& request) {
  WireReader reader(request.payload);
  std::string line;
  if (!reader.String(&line)) return Refuse(c, request, "no command line");
  // Logged before the dry and withhold checks, so every well-formed line reaches commands.log,
  // including ones not run or not answered.
  RecordCommand(line);
  const bool withhold = config.faults.ignoredCommands.count(line) > 0;
  if (config.dryCommands) {
    return Answer(c, request, WireWriter(request.id, int16_t(request.code + 1)), "[" + line + "] not run (dry)",
                  withhold);
  }
  ShellResult result = sandbox.RunShellLine(line);
  int open =
      Answer(c, request, WireWriter(request.id, int16_t(request.code + 1)), "[" + line + "] " + result.text, withhold);
  // Runs after the answer is sent or queued, so the client gets it before the controller goes off
  // the air. It runs even when sending closed the connection.
  if (result.upgradeStarted) StartUpgrade();
  return open;
}

void Controller::RecordCommand(const std::string& line) {
  // Opened in append mode and closed per line, so each line is on disk before the next request.
  std::ofstream log(std::filesystem::path(sandbox.Root()) / kCommandsLog, std::ios::binary | std::ios::app);
  log << line << '\n';
  log.close();
  // A failed append is only logged; the shell request is still answered.
  if (!log) Log("cannot append to " + std::string(kCommandsLog));
}

}  // namespace sim
