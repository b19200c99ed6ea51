// clock_peek: prints the node's clock, in Unix seconds and as UTC time of day.
// Usage: clock_peek
#include <cstdio>

#include "base/bytes.hpp"
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

// "%H:%M:%S UTC" of an instant; every u32 is one.
std::string time_of_day(std::uint32_t seconds) {
  const std::uint32_t in_day = seconds % 86'400;
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u UTC", in_day / 3600, in_day / 60 % 60, in_day % 60);
  return text;
}

// Exactly 4 bytes: the node's time, u32 little-endian.
Answer node_time(base::ByteView payload) {
  if (payload.size() != 4) return node_text_reply(payload);
  const auto seconds = base::load_le<std::uint32_t>(payload.data());
  base::json::Object record;
  record.set("timestamp", seconds);
  record.set("time", time_of_day(seconds));
  return json_result(base::json::Value(std::move(record)));
}

}  // namespace

int main(int argc, char** argv) {
  return run_lookup(argc, argv,
                    {.usage = "Usage: ./clock_peek\n",
                     .command = 4,
                     .request_ids = RequestIds::FreshPerNode,
                     .reply = node_time});
}
