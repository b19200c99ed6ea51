// The per-kind checks not built yet: each refuses with "not built".
// Built checks live in their own modules beside this one.
#include "verify/kind_checks.hpp"

namespace tarnwickfell::verify {

// Every function here answers at once with the error side of its result, carrying a fixed text,
// and reads neither the transaction nor the context. They share no state and may be called in any
// order; the parameters stay unnamed because nothing uses them. As the error side is set, a caller
// that tests the result refuses the transaction whatever it contains.
CheckResult verify_lender(const chain::LoanContractTransaction&, const VerifyContext&, std::uint32_t) { return std::unexpected(std::string("not built")); }
// The flag has no effect in this body: the refusal is the same for true and false, and the mempool
// is not consulted.
CheckResult verify_borrower(const chain::ContractPaymentTransaction&, const VerifyContext&, bool) { return std::unexpected(std::string("not built")); }
CheckResult verify_collateral(const chain::CollateralClaimTransaction&, const VerifyContext&, std::uint32_t, bool) { return std::unexpected(std::string("not built")); }
CheckResult verify_vanity(const chain::VanityAddressTransaction&, const VerifyContext&) { return std::unexpected(std::string("not built")); }
// The explicit std::string makes the returned value a std::unexpected<std::string>; a bare literal
// would deduce a character pointer as the error type instead.
CheckResult verify_storage_key(const chain::StorageKeyTransaction&, const VerifyContext&) { return std::unexpected(std::string("not built")); }
CheckResult verify_storage_bool(const chain::StorageBoolTransaction&, const VerifyContext&) { return std::unexpected(std::string("not built")); }
CheckResult verify_storage_u8(const chain::StorageU8Transaction&, const VerifyContext&) { return std::unexpected(std::string("not built")); }
CheckResult verify_storage_u16(const chain::StorageU16Transaction&, const VerifyContext&) { return std::unexpected(std::string("not built")); }
CheckResult verify_storage_u32(const chain::StorageU32Transaction&, const VerifyContext&) { return std::unexpected(std::string("not built")); }
CheckResult verify_storage_u64(const chain::StorageU64Transaction&, const VerifyContext&) { return std::unexpected(std::string("not built")); }
CheckResult verify_storage_u128(const chain::StorageU128Transaction&, const VerifyContext&) { return std::unexpected(std::string("not built")); }
CheckResult verify_storage_string(const chain::StorageStringTransaction&, const VerifyContext&) { return std::unexpected(std::string("not built")); }
CheckResult verify_storage_i8(const chain::StorageI8Transaction&, const VerifyContext&) { return std::unexpected(std::string("not built")); }
CheckResult verify_storage_i16(const chain::StorageI16Transaction&, const VerifyContext&) { return std::unexpected(std::string("not built")); }
CheckResult verify_storage_i32(const chain::StorageI32Transaction&, const VerifyContext&) { return std::unexpected(std::string("not built")); }
CheckResult verify_storage_i64(const chain::StorageI64Transaction&, const VerifyContext&) { return std::unexpected(std::string("not built")); }
CheckResult verify_storage_i128(const chain::StorageI128Transaction&, const VerifyContext&) { return std::unexpected(std::string("not built")); }
CheckResult verify_delete_key(const chain::DeleteKeyTransaction&, const VerifyContext&) { return std::unexpected(std::string("not built")); }
CheckResult verify_proposal_key(const chain::ProposalKeyTransaction&, const VerifyContext&) { return std::unexpected(std::string("not built")); }
// The two numbers are, in the order of the header, the block timestamp and the next height. Both
// have the same type, so the compiler would not notice them being swapped at a call or in a new
// body.
CheckResult verify_proposal_vote(const chain::ProposalVoteTransaction&, const VerifyContext&, std::uint32_t, std::uint32_t) { return std::unexpected(std::string("not built")); }
CheckResult verify_activation_vote(const chain::ActivationVoteTransaction&, const VerifyContext&, std::uint32_t, std::uint32_t) { return std::unexpected(std::string("not built")); }

}  // namespace tarnwickfell::verify
