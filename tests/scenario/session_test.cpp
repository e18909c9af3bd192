// The server session, its queries and its login against a scripted controller in a simulated LAN.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/command_codes.h"
#include "net/query.h"
#include "net/server.h"
#include "sim/wire.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/sim_messages.h"
#include "tests/support/test_world.h"

namespace {

using namespace testing_support;
using platform::Endpoint;
using platform::MakeAddress;

const uint32_t kPc = MakeAddress(192, 168, 1, 10);
const uint32_t kCtl = MakeAddress(192, 168, 1, 20);
const Endpoint kService{kCtl, 5000};

// A sink with an id of the test's choosing that writes down what reaches it.
class RecordingSink : public CSocketSink {
 public:
  RecordingSink(int16_t id, std::vector<std::string>* log, std::string name)
      : CSocketSink(id), log(log), name(std::move(name)) {}
  void OnMessage(CVRMSG* message) override {
    message->Rewind();  // one message object visits every sink in turn
    log->push_back(name + ":" + std::to_string(message->GetCode()) + ":" + message->ReadString());
  }
  void OnConnectionState(int up) override { states.push_back(up); }

  std::vector<int> states;

 private:
  std::vector<std::string>* log;
  std::string name;
};

class Session : public ::testing::Test {
 protected:
  // The scripted peer runs on the controller host and serves at kService; the test's session
  // always connects to that endpoint.
  Session() : world(0, 1234) {
    world.AddHost("pc", kPc);
    controller = world.AddHost("controller", kCtl);
    peer = std::make_unique<ScriptedPeer>(world, controller, kService);
  }

  // Closes the session held by the global GetServer slot, so the next test starts without one.
  ~Session() override { CloseServer(); }

  // Runs after each test: every frame the client sent must have had a length field the peer could
  // parse.
  void TearDown() override {
    EXPECT_FALSE(peer->FramingBroken()) << "the client sent a length field that no frame can have";
  }

  // Replaces whatever session the global slot held. The returned reference is only good until the
  // next NewServer or CloseServer.
  CVRServer& NewServer(int32_t type = 9) {
    SetServer(std::make_unique<CVRServer>());
    GetServer()->SetTarget(type, "");
    return *GetServer();
  }

  // A session logged in under type 9.
  CVRServer& LoggedIn() {
    // The answer must be scripted before Connect, because Connect runs the whole login before it
    // returns.
    peer->AnswerLogin({19});
    CVRServer& server = NewServer(9);
    EXPECT_EQ(server.Connect(kService), 1);
    return server;
  }

  // A sink with id 9, registered with the session, writing into `log`.
  RecordingSink& Listen(CVRServer& server) {
    // Replaces the fixture's one recording sink. Its id 9 is the id the tests' Message(9, ...)
    // frames are addressed to.
    sink = std::make_unique<RecordingSink>(9, &log, "s");
    server.AddSink(sink.get());
    return *sink;
  }

  TestWorld world;
  platform::virtual_lan::HostId controller;
  std::unique_ptr<ScriptedPeer> peer;
  std::vector<std::string> log;
  std::unique_ptr<RecordingSink> sink;
};

TEST_F(Session, LoginUnderTypeOneIsRefusedThenTypeNineIsAccepted) {
  peer->AnswerLogin({19});
  // Under type 1 the connect fails, yet the primer and exactly one login request (code 27, first
  // item 813) still went out.
  EXPECT_EQ(NewServer(1).Connect(kService), 0);
  EXPECT_EQ(GetServer()->IsConnected(), 0);
  EXPECT_TRUE(peer->PrimerOk());
  ASSERT_EQ(peer->RequestsWith(27).size(), 1u);
  EXPECT_EQ(IntAt(peer->RequestsWith(27)[0].payload, 0), 813);

  EXPECT_EQ(NewServer(9).Connect(kService), 1);
  EXPECT_EQ(GetServer()->IsConnected(), 1);
  // The peer keeps every request, so the type-9 login is the second code-27 entry.
  std::vector<sim::Frame> logins = peer->RequestsWith(27);
  ASSERT_EQ(logins.size(), 2u);
  sim::WireReader r(logins[1].payload);
  int32_t magic = 0, kind = 0;
  ASSERT_EQ(r.Int(&magic) && r.Int(&kind), 1);
  EXPECT_EQ(magic, 813);
  EXPECT_EQ(kind, 19);
}

TEST_F(Session, LoginRequestCarriesItsItemsInOrder) {
  std::string challenge = "0123456789abcdefXYZ";
  LoggedIn();
  std::vector<sim::Frame> logins = peer->RequestsWith(27);
  ASSERT_EQ(logins.size(), 1u);
  // Spelled out byte by byte: magic 813, kind 19, "VRSTART" padded to 8, proof length 16, the proof,
  // 2, and four empty strings.
  std::vector<uint8_t> expected = {0x2D, 0x03, 0, 0, 19, 0, 0, 0, 7, 0, 0, 0, 'V', 'R', 'S', 'T', 'A', 'R', 'T', 0,
                                   16, 0, 0, 0};
  // The 24 bytes above come before the proof, and 20 bytes follow it, so 24 + 16 + 20 gives the 60
  // checked below.
  std::vector<uint8_t> proof = ProofFor(challenge);
  expected.insert(expected.end(), proof.begin(), proof.end());
  expected.insert(expected.end(), {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(logins[0].payload, expected);
  EXPECT_EQ(logins[0].payload.size(), 60u);
}

TEST_F(Session, ProofUsesTheFirstSixteenBytesOfWhateverChallengeCame) {
  // Covers an empty challenge, a shorter one, exactly sixteen bytes, and a longer one.
  const std::string challenges[] = {"", "short", "0123456789abcdef", "0123456789abcdefANYTHING-MORE"};
  for (const std::string& challenge : challenges) {
    peer->AnswerLogin({19}, challenge);
    EXPECT_EQ(NewServer(9).Connect(kService), 1) << '"' << challenge << '"';
  }
}

TEST_F(Session, AChallengeAnswerWithoutAStringStillLeadsToALoginWithAPadOnlyBlock) {
  // Code 14 gets an empty answer. On code 27 the peer replies 28 only when the proof equals the
  // one made for an empty challenge, and 29 otherwise.
  peer->onRequest = [this](const sim::Frame& request) {
    if (request.code == 14) peer->Answer(request);  // empty payload: no string to read
    if (request.code == 27) {
      sim::WireReader r(request.payload);
      int32_t item = 0;
      std::string tag;
      std::vector<uint8_t> proof;
      // Skips magic, kind, tag and proof length to reach the sixteen proof bytes.
      r.Int(&item), r.Int(&item), r.String(&tag), r.Int(&item), r.Raw(16, &proof);
      peer->Send(Message(request.id, proof == ProofFor("") ? 28 : 29));
    }
  };
  EXPECT_EQ(NewServer(9).Connect(kService), 1);
}

TEST_F(Session, SinkIdsCountOnFromTheSessionAndAreNotReused) {
  CVRServer& server = LoggedIn();
  // The session holds id 0, the challenge request took 1 and the login took 2, so new queries go
  // on from 3.
  EXPECT_EQ(server.sinkId, 0);
  EXPECT_EQ(peer->RequestsWith(14).at(0).id, 1);
  EXPECT_EQ(peer->RequestsWith(27).at(0).id, 2);
  CVRQuery next;
  EXPECT_EQ(next.sinkId, 3);
  CVRQuery after;
  EXPECT_EQ(after.sinkId, 4);
}

TEST_F(Session, NoMoreThanThirtyTwoSinksAreRegistered) {
  CVRServer& server = NewServer();
  std::vector<std::unique_ptr<RecordingSink>> sinks;
  for (int i = 1; i <= 32; ++i) {
    sinks.push_back(std::make_unique<RecordingSink>(int16_t(i), &log, "s"));
    // Ids 1 to 31 fit, and the 32nd is refused because the session's own sink fills the last of 32
    // places.
    EXPECT_EQ(server.AddSink(sinks.back().get()), i < 32 ? 1 : 0) << i;  // the session holds one place
  }
  // Adding a sink that is already registered is also refused, and the count stays 32.
  EXPECT_EQ(server.AddSink(sinks.front().get()), 0);
  EXPECT_EQ(server.GetSinkCount(), 32);
  // After the 31 test sinks are destroyed, only the session's own place remains.
  sinks.clear();  // their destructors leave the session
  EXPECT_EQ(server.GetSinkCount(), 1);
}

TEST_F(Session, AMessageToAllSinksReachesEverySinkInRegistrationOrderButNoQuery) {
  CVRServer& server = LoggedIn();
  // Ids 40 and 41 are not the query's id, so they can only hear the frame sent to kAllSinks.
  RecordingSink first(40, &log, "first"), second(41, &log, "second");
  server.AddSink(&first);
  server.AddSink(&second);
  peer->onRequest = [this](const sim::Frame& request) {
    // Sent before the answer, so it arrives while the query is still waiting.
    peer->Send(Message(kAllSinks, 300, "everyone"));
    peer->Answer(request, "mine");
  };
  CVRQuery query;
  CVRMSG request(0, kCodeSystemInfo, 0);
  CVRMSG* answer = nullptr;
  ASSERT_EQ(query.Ask(&answer, &request), 1);
  // An answer's code is the request's code plus one.
  EXPECT_EQ(answer->GetCode(), kCodeSystemInfo + 1);
  EXPECT_EQ(answer->ReadString(), "mine");
  EXPECT_TRUE(log.empty());  // deferred while the query waited
  server.Service(50);
  EXPECT_EQ(log, (std::vector<std::string>{"first:300:everyone", "second:300:everyone"}));
}

TEST_F(Session, TwoMessagesInOneReadAreDeliveredByOneService) {
  // With cutting off, each raw send arrives as a single read.
  world.SetReadCutting(false);
  CVRServer& server = LoggedIn();
  Listen(server);
  std::vector<uint8_t> both = Message(9, 500, "a").Bytes();
  std::vector<uint8_t> second = Message(9, 501, "b").Bytes();
  both.insert(both.end(), second.begin(), second.end());
  peer->SendRaw(both);
  EXPECT_EQ(server.Service(50), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"s:500:a", "s:501:b"}));
}

TEST_F(Session, AMessageSplitAcrossReadsIsDeliveredAfterTheSecondPart) {
  world.SetReadCutting(false);
  CVRServer& server = LoggedIn();
  Listen(server);
  std::vector<uint8_t> frame = Message(9, 500, "split").Bytes();
  // Only the first 5 bytes arrive, so Service must keep them and return 0 without delivering.
  peer->SendRaw(std::vector<uint8_t>(frame.begin(), frame.begin() + 5));
  EXPECT_EQ(server.Service(50), 0);
  EXPECT_TRUE(log.empty());
  peer->SendRaw(std::vector<uint8_t>(frame.begin() + 5, frame.end()));
  EXPECT_EQ(server.Service(50), 1);
  EXPECT_EQ(log, std::vector<std::string>{"s:500:split"});
}

TEST_F(Session, FramingSurvivesReadsCutAnywhere) {
  CVRServer& server = LoggedIn();  // the world's default: reads cut at seeded points
  Listen(server);
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    // Lengths follow i * 7 % 23, ranging 0 to 22. For example i = 4 gives five 'e' characters.
    std::string text(size_t(i * 7 % 23), char('a' + i % 26));
    peer->Send(Message(9, int16_t(600 + i), text));
    expected.push_back("s:" + std::to_string(600 + i) + ":" + text);
  }
  // A cut read may hold part of a frame, so one message can take several services; 200 is only a
  // bound.
  for (int i = 0; i < 200 && log.size() < expected.size(); ++i) server.Service(50);
  EXPECT_EQ(log, expected) << "seed " << world.Seed();
}

TEST_F(Session, TheLargestFrameIsAcceptedAndOneByteMoreClosesTheConnection) {
  CVRServer& server = LoggedIn();
  RecordingSink& sink = Listen(server);
  // The last byte is marked so the check can tell the frame's end arrived intact.
  std::vector<uint8_t> payload(999992, 0x11);
  payload.back() = 0x7E;
  peer->Send(Message(9, 700, payload));
  // Keeps only the length and the last byte, instead of logging a string of almost a million
  // bytes.
  struct Keeper : CSocketSink {
    Keeper() : CSocketSink(9) {}
    void OnMessage(CVRMSG* m) override { length = m->GetLength(), last = m->GetPayload()[m->GetLength() - 1]; }
    uint32_t length = 0;
    uint8_t last = 0;
  } keeper;
  // Keeper has the same id 9, so the recording sink is removed to make Keeper the one that takes
  // the frame.
  server.RemoveSink(&sink);
  server.AddSink(&keeper);
  // A result of 2 here would mean the largest legal frame closed the connection.
  for (int i = 0; i < 400 && keeper.length == 0; ++i) ASSERT_NE(server.Service(50), 2);
  EXPECT_EQ(keeper.length, 999992u);
  EXPECT_EQ(keeper.last, 0x7E);
  EXPECT_EQ(server.IsConnected(), 1);

  // Only a header is sent, with a length field one byte over the largest accepted length.
  peer->SendRaw(sim::HeaderBytes(9, 701, 999993));
  int result = 0;
  for (int i = 0; i < 10 && result != 2; ++i) result = server.Service(50);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(server.IsConnected(), 0);
}

TEST_F(Session, ANegativeLengthFieldClosesTheConnection) {
  CVRServer& server = LoggedIn();
  // A length field of -1 must be refused just as an oversized one is.
  peer->SendRaw(sim::HeaderBytes(9, 701, -1));
  int result = 0;
  for (int i = 0; i < 10 && result != 2; ++i) result = server.Service(50);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(server.IsConnected(), 0);
}

TEST_F(Session, MessagesDeferredWhileAQueryWaitedComeBeforeNewOnes) {
  CVRServer& server = LoggedIn();
  Listen(server);
  peer->onRequest = [this](const sim::Frame& request) {
    peer->Send(Message(9, 500, "old"));
    peer->Answer(request);
  };
  CVRQuery query;
  CVRMSG request(0, kCodeSystemInfo, 0);
  // A null answer pointer is passed because only the deferral matters here; "old" arrives before
  // the answer and is held.
  ASSERT_EQ(query.Ask(nullptr, &request), 1);
  EXPECT_EQ(server.GetDeferredCount(), 1);
  peer->Send(Message(9, 501, "new"));
  world.RunFor(5);
  // Reads are cut at seeded points, so "new" may take more than one service to come in whole.
  for (int i = 0; i < 10 && log.size() < 2; ++i) server.Service(50);
  EXPECT_EQ(log, (std::vector<std::string>{"s:500:old", "s:501:new"}));
}

TEST_F(Session, NoMoreThanSixtyFourMessagesAreDeferred) {
  CVRServer& server = LoggedIn();
  Listen(server);
  peer->onRequest = [this](const sim::Frame& request) {
    // Seventy messages arrive while the query waits. The count check below shows only 64 of them
    // are held.
    for (int i = 0; i < 70; ++i) peer->Send(Message(9, 500));
    peer->Answer(request);
  };
  CVRQuery query;
  CVRMSG request(0, kCodeSystemInfo, 0);
  ASSERT_EQ(query.Ask(nullptr, &request), 1);
  EXPECT_EQ(server.GetDeferredCount(), 64);
  server.Service(0);
  EXPECT_EQ(log.size(), 64u);
}

TEST_F(Session, QueriesTimeOutAtTheirExactVirtualTimes) {
  LoggedIn();
  peer->onRequest = nullptr;  // never answers
  for (uint32_t timeoutMs : {0u, 30000u, 60000u}) {
    CVRQuery query;
    // Leaving the timeout unset in the 0 case tests the default timeout.
    if (timeoutMs) query.SetTimeout(timeoutMs);
    uint64_t start = world.NowMs();
    CVRMSG request(0, kCodeShellCommand, 0);
    EXPECT_EQ(query.Ask(nullptr, &request), 0);
    // Under the virtual clock the elapsed time is exact, not just a bound.
    EXPECT_EQ(world.NowMs() - start, timeoutMs ? timeoutMs : kDefaultQueryTimeoutMs);
  }
}

TEST_F(Session, ALoginThatIsNeverAnsweredGivesUpAfterTenSeconds) {
  peer->onRequest = [this](const sim::Frame& request) {
    // Only the challenge is answered; the login request goes unanswered.
    if (request.code == 14) peer->Answer(request, "challenge");
  };
  CVRServer& server = NewServer();
  uint64_t start = world.NowMs();
  EXPECT_EQ(server.Connect(kService), 0);
  EXPECT_EQ(world.NowMs() - start, kLoginTimeoutMs);
  EXPECT_EQ(server.IsConnected(), 0);
}

TEST_F(Session, AnAnswerWithTheWrongCodeFailsAtOnce) {
  LoggedIn();
  // Replies with the request's own code instead of code plus one, so the answer is wrong as soon
  // as it arrives.
  peer->onRequest = [this](const sim::Frame& request) { peer->Send(Message(request.id, request.code)); };
  CVRQuery query;
  CVRMSG request(0, kCodeGetChallenge, 0);
  uint64_t start = world.NowMs();
  CVRMSG* answer = nullptr;
  EXPECT_EQ(query.Ask(&answer, &request), 0);
  EXPECT_LT(world.NowMs() - start, 100u);
}

TEST_F(Session, TwoAsksOnOneQueryEachReturnTheirOwnAnswer) {
  LoggedIn();
  int n = 0;
  // Counts the answers, so each Ask can be told apart by the number in its reply.
  peer->onRequest = [&](const sim::Frame& request) { peer->Answer(request, "answer " + std::to_string(++n)); };
  CVRQuery query;
  CVRMSG first(0, kCodeSystemInfo, 0), second(0, kCodeSystemInfo, 0);
  CVRMSG* answer = nullptr;
  ASSERT_EQ(query.Ask(&answer, &first), 1);
  EXPECT_EQ(answer->ReadString(), "answer 1");
  ASSERT_EQ(query.Ask(&answer, &second), 1);
  EXPECT_EQ(answer->ReadString(), "answer 2");
}

TEST_F(Session, AnIdleConnectionIsClosedAfterTenSecondsAndSinksHearItGoDown) {
  CVRServer& server = LoggedIn();
  peer->onRequest = nullptr;
  RecordingSink& sink = Listen(server);
  // Idleness is measured from the login's answer, the last message the session received.
  uint64_t lastMessage = world.NowMs();  // the login's answer
  int result = 0;
  while ((result = server.Service(50)) == 0) {
  }
  EXPECT_EQ(result, 2);
  uint64_t idle = world.NowMs() - lastMessage;
  // Closed strictly after the limit and within one 50 ms service of it.
  EXPECT_GT(idle, kIdleLimitMs);
  EXPECT_LE(idle, kIdleLimitMs + 50);
  EXPECT_EQ(server.IsConnected(), 0);
  // Once closed, Service keeps returning 2.
  EXPECT_EQ(server.Service(50), 2);
  // The sink heard the connection come up and then go down, in that order.
  EXPECT_EQ(sink.states, (std::vector<int>{1, 0}));
}

TEST_F(Session, ThePeerClosingOrResettingWhileAQueryWaitsEndsTheWaitAtOnce) {
  // A reset must not look like a live connection: every wait would then return at once and every
  // receive fail again, and under the virtual clock the wait would never end.
  const struct {
    const char* name;
    // Picks which peer method drops the connection in each case.
    void (ScriptedPeer::*drop)();
  } cases[] = {{"close", &ScriptedPeer::CloseConnection}, {"reset", &ScriptedPeer::ResetConnection}};
  for (const auto& c : cases) {
    // Each case starts a fresh logged-in session, because the previous case left the old one
    // disconnected.
    LoggedIn();
    peer->onRequest = [this, &c](const sim::Frame&) { (peer.get()->*c.drop)(); };
    CVRQuery query;
    CVRMSG request(0, kCodeShellCommand, 0);
    uint64_t start = world.NowMs();
    EXPECT_EQ(query.Ask(nullptr, &request), 0) << c.name;
    EXPECT_LT(world.NowMs() - start, 100u) << c.name;
    EXPECT_EQ(GetServer()->IsConnected(), 0) << c.name;
    // Asking again on the closed session fails, and nothing is sent.
    EXPECT_EQ(query.Ask(nullptr, &request), 0) << c.name;  // no connection: nothing is sent
  }
}

}  // namespace
