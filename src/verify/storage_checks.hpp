// The checks of the twelve storage-value kinds (101-112) and of the delete
// key (113).
// Contract and inputs as in kind_checks.hpp.
#pragma once
#include <cstdint>

#include "chain/delete_key.hpp"
#include "chain/storage_kinds.hpp"
#include "verify/check_result.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

// Gives callers one function for each storage value type plus one for deletion, all taking the
// typed transaction and a read-only context and answering with a CheckResult. The value functions
// share one rule set, so they differ in the kind name and code they insist on.
CheckResult verify_storage_bool(const chain::StorageBoolTransaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_u8(const chain::StorageU8Transaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_u16(const chain::StorageU16Transaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_u32(const chain::StorageU32Transaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_u64(const chain::StorageU64Transaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_u128(const chain::StorageU128Transaction& tx, const VerifyContext& ctx);
// Also checks chunk size and the link to the previous chunk, before the shared rules.
CheckResult verify_storage_string(const chain::StorageStringTransaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_i8(const chain::StorageI8Transaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_i16(const chain::StorageI16Transaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_i32(const chain::StorageI32Transaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_i64(const chain::StorageI64Transaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_i128(const chain::StorageI128Transaction& tx, const VerifyContext& ctx);
// Besides key, address, signature and fee, needs at least one matching record in the key's storage
// tree.
CheckResult verify_delete_key(const chain::DeleteKeyTransaction& tx, const VerifyContext& ctx);

}  // namespace tarnwickfell::verify
