/*
 * Plays a controller's service on one host of a virtual world. The constructor listens there.
 * OnAccept takes each new connection, closing any earlier one and resetting the read state.
 * OnReadable drains the socket, judges the primer once, and then frames requests into `requests`
 * and onRequest until more bytes are needed or the framing breaks. Outgoing bytes wait in `out`;
 * Flush sends as much as the world reports room for and, while bytes remain, schedules itself
 * again.
 */
#include "tests/support/scripted_peer.h"

#include <algorithm>
#include <cstring>

#include "sim/login_proof.h"

namespace testing_support {
namespace {

constexpr char kPrimer[] = "CONNECTSERVERHOST\r\n\r\n";
// Length of kPrimer without its terminating NUL: 17 letters plus two CR LF pairs.
constexpr size_t kPrimerBytes = 21;

}  // namespace

ScriptedPeer::ScriptedPeer(platform::virtual_lan::World& world, platform::virtual_lan::HostId host, platform::Endpoint listen)
    : world(world), host(host) {
  world.RunAs(host, [&] {
    listener = platform::OpenTcp();
    platform::Bind(listener, listen);
    platform::Listen(listener, 4);
    // Each time the listener becomes ready, OnAccept takes the waiting connection.
    world.Watch(listener, [this] { OnAccept(); });
  });
}

ScriptedPeer::~ScriptedPeer() {
  world.RunAs(host, [&] {
    if (connection != platform::kInvalidSocket) platform::Close(connection);
    platform::Close(listener);
  });
}

void ScriptedPeer::OnAccept() {
  platform::Socket s = platform::Accept(listener, nullptr);
  if (s == platform::kInvalidSocket) return;
  // A new connection replaces the old one, and the unread bytes, primer result and framing state
  // of the old one are dropped with it.
  if (connection != platform::kInvalidSocket) platform::Close(connection);
  connection = s;
  in.clear();
  primerSeen = primerOk = framingBroken = false;
  world.Watch(connection, [this] { OnReadable(); });
}

void ScriptedPeer::OnReadable() {
  uint8_t buffer[65536];
  // With a zero wait, only bytes already there are read, so the loop never blocks.
  while (connection != platform::kInvalidSocket && platform::WaitReadable(connection, 0) == 1) {
    int n = platform::Recv(connection, buffer, sizeof buffer);
    // On close or error, any bytes gathered during this call stay unframed.
    if (n <= 0) {
      platform::Close(connection);
      connection = platform::kInvalidSocket;
      return;
    }
    in.insert(in.end(), buffer, buffer + n);
  }
  if (!primerSeen) {
    // The primer is judged once, on the first 21 bytes, and removed whether or not it matched, so
    // framing starts right after it.
    if (in.size() < kPrimerBytes) return;
    primerSeen = true;
    primerOk = std::memcmp(in.data(), kPrimer, kPrimerBytes) == 0;
    in.erase(in.begin(), in.begin() + kPrimerBytes);
  }
  while (!framingBroken) {
    sim::Frame frame;
    sim::FrameResult result = sim::TakeFrame(&in, &frame);
    // A partial frame stays in `in` until the next read completes it.
    if (result == sim::FrameResult::NeedMore) return;
    if (result == sim::FrameResult::Broken) {
      framingBroken = true;
      break;
    }
    requests.push_back(frame);
    if (onRequest) onRequest(frame);
  }
  // Past a broken length nothing can be framed again: what follows is dropped.
  in.clear();
}

void ScriptedPeer::AnswerLogin(std::vector<int32_t> acceptedKinds, std::string challenge) {
  onRequest = [this, acceptedKinds, challenge](const sim::Frame& request) {
    // Code 14 is answered with the challenge under code 15, and 27 with 28 or 29; other codes get
    // no answer.
    if (request.code == 14) {
      Answer(request, challenge);
    } else if (request.code == 27) {
      sim::WireReader reader(request.payload);
      int32_t magic = 0, kind = 0, proofLength = 0;
      std::string tag;
      std::vector<uint8_t> proof;
      bool read = reader.Int(&magic) && reader.Int(&kind) && reader.String(&tag) && reader.Int(&proofLength) &&
                  reader.Raw(16, &proof);
      sim::Proof expected{};
      bool proofOk = read && sim::ExpectedProof(challenge, "", &expected) &&
                     std::equal(proof.begin(), proof.end(), expected.begin(), expected.end());
      bool kindOk = std::find(acceptedKinds.begin(), acceptedKinds.end(), kind) != acceptedKinds.end();
      // Every check must hold (magic 813, tag VRSTART, a declared length of 16, the expected
      // proof, and a kind listed in acceptedKinds); any miss answers 29.
      bool ok = proofOk && magic == 813 && tag == "VRSTART" && proofLength == 16 && kindOk;
      Send(Message(request.id, ok ? 28 : 29));
    }
  };
}

void ScriptedPeer::SendRaw(std::vector<uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
  Flush();
}

void ScriptedPeer::CloseConnection() {
  world.RunAs(host, [&] {
    if (connection != platform::kInvalidSocket) platform::Close(connection);
    connection = platform::kInvalidSocket;
  });
}

void ScriptedPeer::ResetConnection() {
  // With no connection open, there is nothing to reset.
  if (connection == platform::kInvalidSocket) return;
  world.ResetConnection(connection);
  CloseConnection();
}

void ScriptedPeer::Flush() {
  world.RunAs(host, [&] {
    // Each pass sends at most the room reported; for example, with 100000 bytes queued and 65536
    // of room, 65536 go now and the rest wait for the retry.
    while (!out.empty() && connection != platform::kInvalidSocket && world.WritableBytes(connection) > 0) {
      size_t take = std::min<size_t>(out.size(), world.WritableBytes(connection));
      std::vector<uint8_t> piece(out.begin(), out.begin() + long(take));
      // A short send leaves the lambda, so its bytes stay queued and no retry is scheduled.
      if (platform::Send(connection, piece.data(), int(take)) != int(take)) return;
      out.erase(out.begin(), out.begin() + long(take));
    }
    // Room comes back as the client reads; look again shortly.
    if (!out.empty() && !flushScheduled && connection != platform::kInvalidSocket) {
      // Keeps at most one retry pending, however often Flush runs meanwhile.
      flushScheduled = true;
      world.Schedule(1, [this] {
        flushScheduled = false;
        // The retry runs Flush again, which wraps its socket calls in RunAs(host) once more.
        Flush();
      });
    }
  });
}

std::vector<sim::Frame> ScriptedPeer::RequestsWith(int16_t code) const {
  std::vector<sim::Frame> out;
  for (const sim::Frame& f : requests) {
    if (f.code == code) out.push_back(f);
  }
  return out;
}

}  // namespace testing_support
