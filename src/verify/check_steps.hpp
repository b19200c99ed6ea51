// The steps that every per-kind check repeats: the signer's registered key,
// the signature over the transaction hash, the fee floor text, the 1 %
// minimum rounded up, and the closing duplicate test on `txid`.
//
// Each step gives success or the one text that ends the check; the texts
// that name a kind are passed in by the check.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/hex.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

using Step = std::expected<void, std::string>;

inline std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

// The public key bytes of the wallet the address resolves to; none when the
// lookup fails or no wallet is registered (the callers say "not registered").
std::optional<base::Bytes> registered_public_key(const VerifyContext& ctx, std::string_view address);

// The signer rule: registry record (else `not_registered`), then the
// signature over `hash` with that key (else `bad_signature`).
Step signer_check(const VerifyContext& ctx, std::string_view address, std::string_view hash,
                  std::string_view signature, std::string_view not_registered, std::string_view bad_signature);

// `prefix` followed by the floor in decimal and "." when `fee` is below it.
Step fee_floor(std::uint64_t fee, std::uint64_t floor, std::string_view prefix);

// value / 100 rounded up (never wraps).
std::uint64_t one_percent_rounded_up(std::uint64_t value);

// "This transaction already exists." when the hash is a key of `txid`; the
// lookup's failure text when the store cannot answer.
Step duplicate_check(const VerifyContext& ctx, std::string_view hash);

// The closing rules of the kinds whose payer pays only a base-coin fee: the
// fee floor (`fee_prefix`, the floor, "."), the fee funds (`funds_text`) and
// the duplicate test.
Step fee_funds_and_duplicate(const VerifyContext& ctx, std::string_view payer, std::uint64_t fee,
                             std::uint64_t floor, std::string_view fee_prefix, std::string_view funds_text,
                             std::string_view hash);

// `text` when the address fails `address_is_valid`.
Step valid_address(std::string_view address, std::string_view text);

// require_registered_address with the field label; its text on failure.
Step registered_address(const VerifyContext& ctx, std::string_view address, std::string_view label);

}  // namespace tarnwickfell::verify
