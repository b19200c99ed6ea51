// The unlock socket's request and response codecs over the shared JSON
// module, with the tagged-variant rules of a general JSON reader.
#include "client/unlock_messages.hpp"

#include <array>
#include <span>

#include "base/json.hpp"

namespace tarnwickfell::client {

namespace json = base::json;

namespace {

// Translates unlock requests and responses to and from JSON text. Decoding runs in stages: the
// text is parsed, the root is split into a variant name and its data, the name is looked up in a
// table, and the data is checked against the form that variant needs. The first stage that fails
// ends the decoding with an error text. Table positions carry meaning, both as case labels in the
// decoders and as state values, so reordering a table changes what is decoded.
constexpr std::array<std::string_view, 3> kStateNames = {"WaitingForUnlock", "Unlocked", "Stopping"};
// The request decoder switches on these positions: 0 and 1 are the variants without data, 2 is the
// one with a key.
constexpr std::array<std::string_view, 3> kRequestNames = {"Ping", "Status", "SubmitKey"};
constexpr std::array<std::string_view, 4> kResponseNames = {"Pong", "Status", "KeyAccepted", "Error"};

// A fault found after the text parsed, placed where the root value ended.
std::string fault(std::string_view text, const std::string& message) {
  // The position depends on the text alone, so all faults found after parsing one message point to
  // the same place, not to the offending member.
  const json::Position at = json::end_position(text);
  return message + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

// With several names the result reads "unknown variant `Foo`, expected one of `Ping`, `Status`,
// `SubmitKey`"; with a single one, "one of" is dropped.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string text = "unknown variant `" + std::string(name) + "`, expected ";
  if (expected.size() == 1) return text + "`" + std::string(expected[0]) + "`";
  text += "one of ";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i > 0) text += ", ";
    text += "`" + std::string(expected[i]) + "`";
  }
  return text;
}

// The match is exact, so "ping" does not find "Ping". The -1 for no match lands in the default
// branch of the decoders' switches.
int index_of(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// Overwrites every string inside `v`, so a parsed key leaves no copy behind.
void wipe_strings(json::Value& v) {
  if (const std::string* s = v.as_string()) {
    auto& text = const_cast<std::string&>(*s);
    // The capacity is used rather than the size, so bytes beyond the current end of the string are
    // covered too.
    base::secure_zero(text.data(), text.capacity());
  } else if (json::Array* a = v.as_array()) {
    for (auto& e : *a) wipe_strings(e);
  } else if (json::Object* o = v.as_object()) {
    for (auto& m : o->members()) wipe_strings(const_cast<json::Value&>(m.second));
  }
}

// The tagged form: a bare string names a variant without data; an object of
// one member names the variant and holds its data.
struct Tagged {
  std::string name;
  const json::Value* data = nullptr;  // nullptr for the bare string form
};

// The name is copied, but the data pointer leads into the parsed document, which must outlive the
// result. For {"Ping":null} the pointer is set and leads to a null value; for "Ping" it is
// nullptr.
std::expected<Tagged, std::string> tagged(std::string_view text, const json::Value& v, std::string_view what) {
  if (const std::string* s = v.as_string()) return Tagged{*s, nullptr};
  const json::Object* o = v.as_object();
  if (o == nullptr || o->size() != 1) {
    return std::unexpected(fault(text, "invalid type: expected " + std::string(what) +
                                           " as a string or an object with one member"));
  }
  const auto& member = o->members().front();
  return Tagged{member.first, &member.second};
}

// A variant without data: the bare string, or its object form with null.
std::expected<void, std::string> expect_unit(std::string_view text, const Tagged& t) {
  // The pointer test has to come first, because the bare form has no value to ask.
  if (t.data == nullptr || t.data->is_null()) return {};
  return std::unexpected(fault(text, "invalid type: expected unit variant `" + t.name + "` without data"));
}

// The one string field of a data variant, from {"field":...} (other members
// skipped) or from a one-element array.
std::expected<const std::string*, std::string> string_field(std::string_view text, const Tagged& t,
                                                            std::string_view field) {
  if (t.data == nullptr) {
    return std::unexpected(fault(text, "invalid type: unit variant, expected struct variant `" + t.name + "`"));
  }
  const json::Value* value = nullptr;
  if (const json::Object* o = t.data->as_object()) {
    value = o->find(field);
    if (value == nullptr) return std::unexpected(fault(text, "missing field `" + std::string(field) + "`"));
  } else if (const json::Array* a = t.data->as_array()) {
    // An exact length of one is required before the front element is taken, so an empty array is
    // refused rather than read.
    if (a->size() != 1) {
      return std::unexpected(fault(text, "invalid length " + std::to_string(a->size()) + ", expected struct variant `" +
                                             t.name + "` with 1 element"));
    }
    // Position replaces the field name here: {"SubmitKey":["k"]} gives the same key as
    // {"SubmitKey":{"wallet_key":"k"}}.
    value = &a->front();
  } else {
    return std::unexpected(fault(text, "invalid type: expected struct variant `" + t.name + "`"));
  }
  const std::string* s = value->as_string();
  if (s == nullptr) {
    return std::unexpected(fault(text, "invalid type: expected a string for `" + std::string(field) + "`"));
  }
  // The string still belongs to the document, so callers copy it before the document is wiped or
  // destroyed.
  return s;
}

std::expected<json::Value, std::string> parse_document(std::string_view text) {
  json::ParseOptions options;
  options.reject_duplicate_members = true;
  auto parsed = json::parse(text, options);
  if (!parsed) {
    json::ParseError e = parsed.error();
    // Only the wording changes; the rest of the parse error is kept for to_string.
    if (e.duplicate_key) e.message = "duplicate field `" + *e.duplicate_key + "`";
    return std::unexpected(e.to_string());
  }
  return std::move(*parsed);
}

}  // namespace

std::string_view unlock_state_name(UnlockServiceState state) {
  // A state outside the table, such as 3, gives "Unknown" instead of reading past the end.
  const auto i = static_cast<std::size_t>(state);
  return i < kStateNames.size() ? kStateNames[i] : "Unknown";
}

std::optional<UnlockServiceState> unlock_state_from_name(std::string_view name) {
  const int i = index_of(name, kStateNames);
  if (i < 0) return std::nullopt;
  // The position becomes the state value, so "Stopping" at position 2 gives the enumerator 2. The
  // names must stay in the enum's order.
  return static_cast<UnlockServiceState>(i);
}

base::SecretString encode_unlock_request(const UnlockRequest& request) {
  switch (request.kind) {
    case UnlockRequest::Kind::Ping: return "\"Ping\"";
    case UnlockRequest::Kind::Status: return "\"Status\"";
    case UnlockRequest::Kind::SubmitKey: break;
  }
  // Escaped into a buffer that is wiped, then copied into the secret result.
  std::string escaped;
  // Room for the longest result: six characters for each byte written as an escape, plus two
  // quotes, so a 10-byte key reserves 62. The buffer then need not grow, which would free an old
  // block with key text in it before the wipe.
  escaped.reserve(request.wallet_key.size() * 6 + 2);
  json::write_string(escaped, std::string_view(request.wallet_key.data(), request.wallet_key.size()));
  base::SecretString out;
  // The fixed text around the key takes 29 characters, 27 before and 2 after, so 32 extra is
  // enough to avoid growth.
  out.reserve(escaped.size() + 32);
  out += "{\"SubmitKey\":{\"wallet_key\":";
  out.append(escaped.data(), escaped.size());
  out += "}}";
  // Done only after the copy above, since it destroys the text being copied.
  base::secure_zero(escaped.data(), escaped.capacity());
  return out;
}

std::expected<UnlockRequest, std::string> decode_unlock_request(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(doc.error());
  // The inner function gives all its returns, good or bad, one common exit, so the wipe that
  // follows runs whichever branch was taken.
  std::expected<UnlockRequest, std::string> result = [&]() -> std::expected<UnlockRequest, std::string> {
    auto t = tagged(text, *doc, "a request");
    if (!t) return std::unexpected(t.error());
    switch (index_of(t->name, kRequestNames)) {
      case 0:
      case 1: {
        if (auto unit = expect_unit(text, *t); !unit) return std::unexpected(unit.error());
        UnlockRequest r;
        r.kind = t->name == "Ping" ? UnlockRequest::Kind::Ping : UnlockRequest::Kind::Status;
        return r;
      }
      case 2: {
        auto key = string_field(text, *t, "wallet_key");
        if (!key) return std::unexpected(key.error());
        UnlockRequest r;
        r.kind = UnlockRequest::Kind::SubmitKey;
        r.wallet_key.reserve((*key)->size() + 16);
        r.wallet_key.assign((*key)->data(), (*key)->size());
        return r;
      }
      default: return std::unexpected(fault(text, unknown_variant(t->name, kRequestNames)));
    }
  }();
  // The result no longer needs the document: the key was copied into the request and error texts
  // are strings of their own.
  wipe_strings(*doc);
  return result;
}

std::string encode_unlock_response(const UnlockResponse& response) {
  switch (response.kind) {
    case UnlockResponse::Kind::Pong: return "\"Pong\"";
    case UnlockResponse::Kind::KeyAccepted: return "\"KeyAccepted\"";
    case UnlockResponse::Kind::Status: {
      std::string out = "{\"Status\":{\"state\":";
      // A state without a name is written as "Unknown", which the response decoder refuses as an
      // unknown variant.
      json::write_string(out, unlock_state_name(response.state));
      return out + "}}";
    }
    case UnlockResponse::Kind::Error: {
      std::string out = "{\"Error\":{\"message\":";
      json::write_string(out, response.message);
      return out + "}}";
    }
  }
  // Reached only when the kind holds a value outside its enumerators; the result is then an empty
  // text, which is no JSON value.
  return {};
}

std::expected<UnlockResponse, std::string> decode_unlock_response(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(doc.error());
  auto t = tagged(text, *doc, "a response");
  if (!t) return std::unexpected(t.error());
  switch (index_of(t->name, kResponseNames)) {
    case 0:
    // Positions 0 and 2, Pong and KeyAccepted, both carry no data, so they share the check and
    // differ only in the result built.
    case 2: {
      if (auto unit = expect_unit(text, *t); !unit) return std::unexpected(unit.error());
      return t->name == "Pong" ? UnlockResponse::pong() : UnlockResponse::key_accepted();
    }
    case 1: {
      auto state = string_field(text, *t, "state");
      if (!state) return std::unexpected(state.error());
      auto parsed = unlock_state_from_name(**state);
      // An unknown state name is reported in the same wording as an unknown response, but lists
      // the state names.
      if (!parsed) return std::unexpected(fault(text, unknown_variant(**state, kStateNames)));
      return UnlockResponse::status(*parsed);
    }
    case 3: {
      auto message = string_field(text, *t, "message");
      if (!message) return std::unexpected(message.error());
      // Dereferenced twice, through the expected and the pointer, to copy the text out before the
      // document goes away.
      return UnlockResponse::error(**message);
    }
    default: return std::unexpected(fault(text, unknown_variant(t->name, kResponseNames)));
  }
}

}  // namespace tarnwickfell::client
