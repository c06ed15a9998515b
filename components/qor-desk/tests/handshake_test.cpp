/*
 * The tests play both ends of the joining handshake on frame texts, with no connection involved. A
 * hello carries a nonce and a proof computed from the link secret and that nonce; accept_hello
 * checks it against the fixture's secret, and check_welcome checks the reply against the same
 * secret and nonce. The order of calls matters within a test, because a nonce accepted once stays
 * used in the shared SeenNonces.
 */
#include "qor/desk/handshake.h"

#include <gtest/gtest.h>

#include "qor/desk/frames.h"
#include "qor/desk/texts.h"

namespace qor::desk {
namespace {

// Pid and opening time are fixed, so two calls with the same id give equal records; the accepted
// info is compared that way.
WindowInfo window(const std::string& id) {
  WindowInfo info;
  info.id = id;
  info.pid = 7;
  info.opened_at = 1000;
  return info;
}

class Handshake : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so secrets and used nonces never carry over
  // from one test to the next.
  std::string secret = make_link_secret();
  SeenNonces seen;
};

TEST_F(Handshake, AGoodHelloIsAcceptedOnceAndItsNonceNeverAgain) {
  std::string nonce = make_hello_nonce();
  std::string hello = hello_frame_text(secret, nonce, window("w1"));
  EXPECT_EQ(hello.find(secret), std::string::npos) << "the secret itself never travels";
  auto accepted = accept_hello(hello, secret, seen);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->info, window("w1"));
  EXPECT_FALSE(accept_hello(hello, secret, seen)) << "a replayed hello";
}

TEST_F(Handshake, BadHellosAreRefused) {
  std::string nonce = make_hello_nonce();
  std::string proof = hello_proof(secret, nonce);
  nlohmann::json info = window_info_json(window("w1"));
  std::string wrong_last = proof;
  // Swaps the last character for one that is certain to differ ('0' becomes '1', anything else
  // becomes '0'), so the proof keeps its length and is wrong in one place.
  wrong_last.back() = wrong_last.back() == '0' ? '1' : '0';
  nlohmann::json no_pid = info;
  no_pid.erase("pid");
  // The "ABC" row carries a proof that matches its nonce, so only the nonce's form can cause the
  // refusal. The welcome_proof row shows that a proof made for the reply does not pass as one for
  // the hello.
  const nlohmann::json cases[] = {
      {{"t", "hello"}, {"secret", secret}, {"info", info}},  // the raw secret of older windows
      {{"t", "hello"}, {"nonce", nonce}, {"proof", wrong_last}, {"info", info}},
      {{"t", "Hello"}, {"nonce", nonce}, {"proof", proof}, {"info", info}},
      {{"t", "hello"},
       {"nonce", nonce},
       {"proof", hello_proof(make_link_secret(), nonce)},
       {"info", info}},  // a stale secret
      {{"t", "hello"}, {"nonce", "ABC"}, {"proof", hello_proof(secret, "ABC")}, {"info", info}},
      {{"t", "hello"}, {"nonce", nonce}, {"proof", welcome_proof(secret, nonce)}, {"info", info}},
      {{"t", "hello"}, {"nonce", nonce}, {"proof", proof}, {"info", no_pid}},
      {{"t", "hello"}, {"nonce", nonce}, {"proof", proof}},
  };
  for (const auto& hello : cases) EXPECT_FALSE(accept_hello(hello.dump(), secret, seen)) << hello;
  EXPECT_FALSE(accept_hello("not json", secret, seen));
  // None of the refusals used the nonce up.
  EXPECT_TRUE(accept_hello(hello_frame_text(secret, nonce, window("w1")), secret, seen));
}

TEST_F(Handshake, TheJoinerChecksTheWelcomeProof) {
  std::string nonce = make_hello_nonce();
  // Nothing returned means the welcome is accepted; otherwise the result is the refusal text.
  EXPECT_EQ(check_welcome(welcome_frame_text("wh", secret, nonce), secret, nonce), std::nullopt);
  EXPECT_EQ(check_welcome(R"({"host":"wh","t":"welcome"})", secret, nonce),
            std::string(text::kRefused));
  // The right secret over another nonce is refused, so a welcome recorded from an earlier
  // handshake cannot answer this one.
  EXPECT_EQ(check_welcome(welcome_frame_text("wh", secret, make_hello_nonce()), secret, nonce),
            std::string(text::kRefused));
  EXPECT_EQ(check_welcome(welcome_frame_text("wh", make_link_secret(), nonce), secret, nonce),
            std::string(text::kRefused));
  EXPECT_EQ(check_welcome(R"({"t":"call"})", secret, nonce), std::string(text::kRefused));
  // For text that is not JSON the test only asks for some error and leaves the wording open.
  EXPECT_NE(check_welcome("{oops", secret, nonce), std::nullopt);
}

}  // namespace
}  // namespace qor::desk
