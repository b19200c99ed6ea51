// The unlock socket's messages: the exact compact forms, the reader's
// accepted variations, and its refusals.
#include "client/unlock_messages.hpp"

#include <gtest/gtest.h>

namespace tarnwickfell::client {
namespace {

std::string text(const base::SecretString& s) { return std::string(s.data(), s.size()); }

TEST(UnlockMessages, RequestsAreWrittenCompactly) {
  EXPECT_EQ(text(encode_unlock_request({UnlockRequest::Kind::Ping, {}})), "\"Ping\"");
  EXPECT_EQ(text(encode_unlock_request({UnlockRequest::Kind::Status, {}})), "\"Status\"");
  EXPECT_EQ(text(encode_unlock_request({UnlockRequest::Kind::SubmitKey, "a \"q\" \\ key"})),
            "{\"SubmitKey\":{\"wallet_key\":\"a \\\"q\\\" \\\\ key\"}}");
}

TEST(UnlockMessages, ResponsesAreWrittenCompactly) {
  EXPECT_EQ(encode_unlock_response(UnlockResponse::pong()), "\"Pong\"");
  EXPECT_EQ(encode_unlock_response(UnlockResponse::key_accepted()), "\"KeyAccepted\"");
  const std::string status = encode_unlock_response(UnlockResponse::status(UnlockServiceState::WaitingForUnlock));
  EXPECT_EQ(status, "{\"Status\":{\"state\":\"WaitingForUnlock\"}}");
  EXPECT_EQ(status.size(), 39u);
  EXPECT_EQ(encode_unlock_response(UnlockResponse::error("Bad \"x\"")), "{\"Error\":{\"message\":\"Bad \\\"x\\\"\"}}");
}

TEST(UnlockMessages, RequestReaderAcceptsTheTaggedForms) {
  struct Case {
    std::string json;
    UnlockRequest::Kind kind;
    std::string key;
  };
  const Case cases[] = {
      {"\"Ping\"", UnlockRequest::Kind::Ping, ""},
      {" {\"Status\" : null} \n", UnlockRequest::Kind::Status, ""},
      {"{\"SubmitKey\":{\"wallet_key\":\"k \"}}", UnlockRequest::Kind::SubmitKey, "k "},
      {"{\"SubmitKey\":{\"other\":1,\"wallet_key\":\"\"}}", UnlockRequest::Kind::SubmitKey, ""},
      {"{\"SubmitKey\":[\"x\\\\y\"]}", UnlockRequest::Kind::SubmitKey, "x\\y"},
  };
  for (const auto& c : cases) {
    auto r = decode_unlock_request(c.json);
    ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error();
    EXPECT_EQ(r->kind, c.kind) << c.json;
    EXPECT_EQ(text(r->wallet_key), c.key) << c.json;
  }
}

TEST(UnlockMessages, RequestReaderRefusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"SubmitKey\"", "invalid type: unit variant, expected struct variant `SubmitKey` at line 1 column 11"},
      {"\"ping\"", "unknown variant `ping`, expected one of `Ping`, `Status`, `SubmitKey` at line 1 column 6"},
      {"{\"SubmitKey\":{}}", "missing field `wallet_key` at line 1 column 16"},
      {"{\"SubmitKey\":{\"wallet_key\":\"a\",\"wallet_key\":\"b\"}}", "duplicate field `wallet_key`"},
      {"{\"Ping\":1}", "invalid type: expected unit variant `Ping` without data"},
      {"\"Ping\" x", ""},
      {"", ""},
      {"42", "invalid type"},
  };
  for (const auto& [json, start] : cases) {
    auto r = decode_unlock_request(json);
    ASSERT_FALSE(r.has_value()) << json;
    EXPECT_TRUE(r.error().starts_with(start)) << json << " gave " << r.error();
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
}

TEST(UnlockMessages, ResponseReaderIsLenientWhereAGeneralReaderIs) {
  auto status = decode_unlock_response(" { \"Status\" : { \"extra\" : [1], \"state\" : \"Unlocked\" } } ");
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->kind, UnlockResponse::Kind::Status);
  EXPECT_EQ(status->state, UnlockServiceState::Unlocked);
  auto from_array = decode_unlock_response("{\"Error\":[\"no\"]}");
  ASSERT_TRUE(from_array.has_value());
  EXPECT_EQ(from_array->message, "no");
  auto pong = decode_unlock_response("{\"Pong\":null}");
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->kind, UnlockResponse::Kind::Pong);
  auto accepted = decode_unlock_response("\"KeyAccepted\"");
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->kind, UnlockResponse::Kind::KeyAccepted);
}

TEST(UnlockMessages, ResponseReaderRefusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"Status\"", "invalid type: unit variant, expected struct variant `Status`"},
      {"{\"Status\":{\"state\":\"Asleep\"}}",
       "unknown variant `Asleep`, expected one of `WaitingForUnlock`, `Unlocked`, `Stopping`"},
      {"{\"Status\":{}}", "missing field `state`"},
      {"{\"Error\":{\"message\":\"a\",\"message\":\"b\"}}", "duplicate field `message`"},
      {"\"Hello\"", "unknown variant `Hello`, expected one of `Pong`, `Status`, `KeyAccepted`, `Error`"},
      {std::string(129, '[') + std::string(129, ']'), ""},
      {"", ""},
  };
  for (const auto& [json, start] : cases) {
    auto r = decode_unlock_response(json);
    ASSERT_FALSE(r.has_value()) << json;
    EXPECT_TRUE(r.error().starts_with(start)) << json << " gave " << r.error();
  }
}

TEST(UnlockMessages, StateNamesRoundTrip) {
  for (auto s : {UnlockServiceState::WaitingForUnlock, UnlockServiceState::Unlocked, UnlockServiceState::Stopping}) {
    EXPECT_EQ(unlock_state_from_name(unlock_state_name(s)), s);
  }
  EXPECT_FALSE(unlock_state_from_name("unlocked").has_value());
}

}  // namespace
}  // namespace tarnwickfell::client
