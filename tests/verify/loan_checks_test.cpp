// Loan contract, payment and collateral-claim checks: accept/refuse tables
// with their texts, contracts stored in real block files.
#include <functional>

#include "fixture.hpp"
#include "mempool/inserts.hpp"
#include "mempool/save_mempool.hpp"
#include "store/chain_trees.hpp"
#include "store/dead_rows.hpp"
#include "verify/asset_rules.hpp"
#include "verify/mempool_rejudge.hpp"
#include "verify/selected_check.hpp"

namespace tarnwickfell::verify::testing {
namespace {

using chain::CollateralClaimTransaction;
using chain::ContractPaymentTransaction;
using chain::LoanContractTransaction;

// Minimum fee for loan contracts and for collateral claims alike. Each wallet starts with ten
// times this amount, 3,000,000,000 units.
constexpr std::uint64_t kContractFee = 300'000'000;
constexpr std::uint64_t kPaymentFee = 1'000'000;
// Noon leaves exactly 43,200 seconds of the start date, which the broadcast cases use to reach
// 23:59:59 and the following midnight.
constexpr std::uint32_t kStart = 1'706'702'400;  // 2024-01-31 12:00:00 UTC
constexpr std::uint32_t kDay = 86'400;
// The collateral field is 21 bytes wide, while the token itself is registered and credited under a
// 15-byte name. The check has to bring the two widths together, so a change to either padding here
// makes the token unknown.
const std::string kCollateralToken = padded("tok", 21);

// Provides a lender, a borrower and an uninvolved third wallet, all registered and funded, with
// one token and one indivisible item to pledge. The helpers build a contract, sign it, store it as
// if already in the chain and set how much of it has been paid.
class LoanTest : public VerifyTest {
 protected:
  void SetUp() override {
    VerifyTest::SetUp();
    if (!env) return;
    lender = env->wallet(0);
    borrower = env->wallet(1);
    third = env->wallet(2);
    env->put("tokens", padded("tok"), "1");
    // One byte of value zero. Written as a plain string literal it would arrive as an empty value,
    // since the conversion to string_view stops at the first zero byte.
    env->put("nfts", "art_1", std::string(1, '\0'));
    env->credit_base(lender.address, 10 * kContractFee);
    env->credit_base(borrower.address, 10 * kContractFee);
    env->credit_base(third.address, 10 * kContractFee);
    // Exactly the collateral of the standard contract, so pledging 51 is already too much.
    env->credit(borrower.address, padded("tok"), 50);
  }
  // Monthly from 2024-01-31 12:00: 10 payments of 100 for a loan of 1,000.
  LoanContractTransaction contract() const {
    // The result has no txid and no signatures yet, so a test can change fields first and call
    // sign afterwards. Several values sit on their limits: 10 payments of 100 just cover the loan
    // of 1,000, and 9 payments would give 900 and be refused.
    LoanContractTransaction tx;
    tx.timestamp = kStart;
    tx.loan_coin = base_coin_ticker();
    tx.loan_amount = 1'000;
    tx.lender = lender.address;
    tx.collateral = kCollateralToken;
    tx.collateral_amount = 50;
    tx.borrower = borrower.address;
    tx.payment_period = "m";
    tx.payment_number = 10;
    tx.payment_amount = 100;
    // Counted in payments, not days: the lender must wait until more than 2 payments are overdue.
    // The late value of 250 is an amount, and the unpaid overdue sum has to exceed it.
    tx.grace_period = 2;
    tx.max_late_value = 250;
    tx.txfee = kContractFee;
    return tx;
  }
  static void sign(LoanContractTransaction& tx, const Wallet& one, const Wallet& two) {
    // The txid comes first because both signatures are made over it. Any later change to a field
    // needs a new call, or hash and signatures no longer fit the contract.
    tx.txid = chain::loan_contract_tx_hash(tx);
    tx.signature1 = one.sign(tx.txid);
    tx.signature2 = two.sign(tx.txid);
  }
  // Stores a contract as block `height`, pledged ("true" in `loan`).
  std::string store_contract(LoanContractTransaction tx, std::uint64_t height = 1) {
    // Works on its own copy and returns the txid, which payments and claims then carry as their
    // contract hash. No check runs and no balance moves: the block file and its index let the
    // contract be found, and the "true" entry marks the collateral as still pledged. Two contracts
    // need differing fields, or they share one txid.
    sign(tx, lender, borrower);
    env->save_block(height, {{tx.txid, *chain::loan_contract_to_bytes(tx)}});
    env->put("loan", *base::hex_decode(tx.txid), base::as_bytes("true"));
    return tx.txid;
  }
  void record_payments(const std::string& contract_hash, std::uint64_t paid) {
    // Sets the total paid so far, as 8 little-endian bytes, and replaces the earlier figure
    // instead of adding to it. After a call with 800, a loan of 1,000 has 200 left to pay.
    base::Bytes value(8);
    base::store_le<std::uint64_t>(value.data(), paid);
    env->put("contract_payments", *base::hex_decode(contract_hash), value);
  }
  Wallet lender, borrower, third;
};

TEST_F(LoanTest, ContractRulesInOrder) {
  // Enough of the token for a loan of UINT64_MAX, so that the overflow case gets past the lender's
  // funds and reaches the schedule rule.
  env->credit(lender.address, padded("tok"), UINT64_MAX);
  env->credit(borrower.address, "art_1", kWholeUnit);
  struct Case {
    std::string name;
    std::function<void(LoanContractTransaction&, std::uint32_t&)> arrange;
    std::string expected;
  };
  // Limits are tested from both sides. For time, kStart + 43,199 is 23:59:59 on the start date and
  // accepted, and one second more is the next UTC day. For the lender, a loan of 3,000,000,000
  // takes the whole balance and is refused. A single payment of the whole loan also lowers the
  // grace period to 1, because the usual 2 would exceed the number of payments.
  const std::vector<Case> cases = {
      {"base-coin loan against a token", [](auto&, auto&) {}, ""},
      {"broadcast at 23:59:59 of the start date", [](auto&, auto& ref) { ref = kStart + 12 * 3600 - 1; }, ""},
      {"broadcast on the next UTC day", [](auto&, auto& ref) { ref = kStart + 12 * 3600; },
       "Loan contracts must be broadcast no later than their UTC start date."},
      {"malformed borrower", [](auto& tx, auto&) { tx.borrower = "x"; },
       "Lender or Borrower Wallet Address is Invalid."},
      {"unregistered lender", [](auto& tx, auto&) { tx.lender = "0000000000000000000000000000000000000001.vekt"; },
       "Lender Wallet Address is not registered."},
      {"collateral with no canonical form", [](auto& tx, auto&) { tx.collateral = padded("x", 21); },
       "Collateral must be the base coin, a token, or an NFT ending in _xxxxx."},
      {"fee one unit short", [](auto& tx, auto&) { tx.txfee = kContractFee - 1; },
       "Loan contract transaction fee is below the minimum required fee of 300000000."},
      {"collateral of 20 bytes", [](auto& tx, auto&) { tx.collateral = padded("tok", 20); },
       "Loan assets must use a 15-byte loan coin and a 21-byte collateral field."},
      {"base coin as collateral in the ticker's case", [](auto& tx, auto&) { tx.collateral = padded("VEKT", 21); }, ""},
      {"base coin as collateral in lower case", [](auto& tx, auto&) { tx.collateral = padded("vekt", 21); },
       "Loan assets must use the base coin or canonical alphanumeric asset ids."},
      {"upper-case token collateral", [](auto& tx, auto&) { tx.collateral = padded("TOK", 21); },
       "Loan assets must use the base coin or canonical alphanumeric asset ids."},
      {"unknown loan token", [](auto& tx, auto&) { tx.loan_coin = padded("nothere"); }, "Coin/Token does not exist."},
      {"unknown collateral", [](auto& tx, auto&) { tx.collateral = padded("nothere", 21); },
       "Coin/Token/NFT does not exist."},
      {"indivisible item in part", [](auto& tx, auto&) { tx.collateral = padded("art_1", 21); tx.collateral_amount = 5; },
       "Indivisible NFT/RWA collateral amount must be exactly 100000000 units."},
      {"indivisible item whole",
       [](auto& tx, auto&) { tx.collateral = padded("art_1", 21); tx.collateral_amount = kWholeUnit; }, ""},
      {"lender short of the loan", [](auto& tx, auto&) { tx.loan_amount = 10 * kContractFee; tx.payment_amount = tx.loan_amount; tx.payment_number = 1; },
       "Insuficient funds for this Lender Transaction!"},
      {"borrower short of the collateral", [](auto& tx, auto&) { tx.collateral_amount = 51; },
       "Insuficient funds for this Transfer Transaction!"},
      {"period y", [](auto& tx, auto&) { tx.payment_period = "y"; },
       "The payment period must be either 'd' for days, 'w' for weeks, or 'm' for months."},
      {"payment above the loan", [](auto& tx, auto&) { tx.payment_amount = 1'001; },
       "The payment amount must be less than the loan amount."},
      {"one payment of the whole loan", [](auto& tx, auto&) { tx.payment_amount = 1'000; tx.payment_number = 1; tx.grace_period = 1; }, ""},
      {"schedule past 64 bits",
       [](auto& tx, auto&) {
         // In the base coin this loan would be refused for lack of funds before the schedule is
         // added up.
         tx.loan_coin = padded("tok");
         tx.loan_amount = UINT64_MAX;
         tx.max_late_value = 0;
         // This is 2^63, so two payments come to 2^64, one more than 64 bits can hold. Unchecked,
         // the product would wrap to 0. A single payment still stays below the loan, which keeps
         // the payment-size rule out of the way.
         tx.payment_amount = UINT64_MAX / 2 + 1;
         tx.payment_number = 2;
       },
       "Loan repayment schedule overflowed."},
      {"schedule below the loan", [](auto& tx, auto&) { tx.payment_number = 9; },
       "The total of all scheduled payments must be at least the loan amount."},
      {"max late value above the loan", [](auto& tx, auto&) { tx.max_late_value = 1'001; },
       "The max late value cannot exceed the loan amount."},
      {"grace equal to the payments", [](auto& tx, auto&) { tx.grace_period = 10; }, ""},
      {"grace above the payments", [](auto& tx, auto&) { tx.grace_period = 11; },
       "The grace period cannot exceed the number of payments."},
  };
  // Each case gets a fresh contract and none of them writes to the chain, so their order in the
  // table does not affect the results.
  for (const auto& c : cases) {
    LoanContractTransaction tx = contract();
    std::uint32_t reference = kStart;
    c.arrange(tx, reference);
    // Signed after arrange, so that txid and signatures match the changed fields and the refusal
    // comes from the rule under test.
    sign(tx, lender, borrower);
    EXPECT_EQ(outcome(verify_lender(tx, env->ctx, reference)), c.expected) << c.name;
  }
}

TEST_F(LoanTest, ContractHashAndSignatures) {
  LoanContractTransaction tx = contract();
  sign(tx, lender, borrower);
  LoanContractTransaction other = tx;
  // Both signatures still fit the real hash, so what is refused is the stated txid differing from
  // the one computed from the fields.
  other.txid = std::string(64, 'a');
  EXPECT_EQ(outcome(verify_lender(other, env->ctx, kStart)), "Invalid hash calculation for this TransferTransaction.");
  other = tx;
  // A genuine signature over the right txid, but made with a key that is not the lender's. It
  // shows that a signature is tied to the address in its role; the next step does the same for the
  // borrower, using the lender's own signature.
  other.signature1 = third.sign(tx.txid);
  EXPECT_EQ(outcome(verify_lender(other, env->ctx, kStart)), "Invalid signature1 the RewardsTransaction.");
  other = tx;
  other.signature2 = lender.sign(tx.txid);
  EXPECT_EQ(outcome(verify_lender(other, env->ctx, kStart)), "Invalid signature2 the RewardsTransaction.");
  // Comes last, because once the hash is recorded this contract is refused whatever else is right
  // about it.
  env->record_txid(tx.txid);
  EXPECT_EQ(outcome(verify_lender(tx, env->ctx, kStart)), "This transaction already exists.");
}

TEST_F(LoanTest, PaymentRulesInOrder) {
  const std::string hash = store_contract(contract());
  // An ordinary transfer in a block of its own. Its hash is found in the index, but the record
  // there is no contract, and the check must answer as it does for a hash that was never stored.
  chain::TransferTransaction transfer;
  transfer.coin = base_coin_ticker();
  transfer.sender = lender.address;
  transfer.receiver = borrower.address;
  transfer.signature = lender.sign(chain::transfer_tx_hash(transfer));
  const std::string transfer_hash = chain::transfer_tx_hash(transfer);
  env->save_block(2, {{transfer_hash, *chain::transfer_to_bytes(transfer)}});
  LoanContractTransaction unpledged = contract();
  // One second's difference gives the second contract its own txid. With equal fields, the "false"
  // below would mark the first contract as claimed too.
  unpledged.timestamp += 1;
  const std::string unpledged_hash = store_contract(unpledged, 3);
  // Replaces the "true" written by store_contract. "false" stands for collateral that has already
  // been claimed.
  env->put("loan", *base::hex_decode(unpledged_hash), base::as_bytes("false"));

  struct Case {
    std::string name;
    std::function<void(Environment&, ContractPaymentTransaction&)> arrange;
    std::string expected;
  };
  // The tip must be at least one percent, rounded up: for 250 that is 2.5, so 3 passes and 2
  // fails, while 200 needs exactly 2. With 800 of 1,000 paid, 200 is accepted and 201 refused. A
  // tip of UINT64_MAX plus 250 would wrap to 249 if the sum were not checked. The last case
  // records the hash of the standard payment, so cases using that payment must stay above it.
  const std::vector<Case> cases = {
      {"payment by the borrower", [](auto&, auto&) {}, ""},
      {"payment by anyone", [&](auto&, auto& tx) { tx.address = third.address; }, ""},
      {"unregistered payer", [](auto&, auto& tx) { tx.address = "0000000000000000000000000000000000000001.vekt"; },
       "Lender Wallet Address is not registered."},
      {"contract hash not hex", [](auto&, auto& tx) { tx.contract_hash = "zz"; },
       "Invalid contract hash: Invalid character 'z' at position 0"},
      {"contract never stored", [](auto&, auto& tx) { tx.contract_hash = std::string(64, 'c'); },
       "Invalid loan contract: referenced transaction is not a loan contract"},
      {"hash of a transfer", [&](auto&, auto& tx) { tx.contract_hash = transfer_hash; },
       "Invalid loan contract: referenced transaction is not a loan contract"},
      {"collateral already claimed", [&](auto&, auto& tx) { tx.contract_hash = unpledged_hash; },
       "The collateral has already been claimed on this contract"},
      {"everything paid", [&](auto& e, auto&) { (void)e; record_payments(hash, 1'000); }, "All payments have been made"},
      {"more than remains", [&](auto&, auto& tx) { record_payments(hash, 800); tx.payback_amount = 201; tx.tip = 3; },
       "Payment exceeds the remaining contract balance"},
      {"exactly what remains", [&](auto&, auto& tx) { record_payments(hash, 800); tx.payback_amount = 200; tx.tip = 2; }, ""},
      {"fee one unit short", [](auto&, auto& tx) { tx.txfee = kPaymentFee - 1; },
       "Loan payment transaction fee is below the minimum required fee of 1000000."},
      {"tip of 2 on 250", [](auto&, auto& tx) { tx.tip = 2; },
       "Loan payment tip must be at least 1% of the payment amount"},
      {"payer short of funds", [](auto&, auto& tx) { tx.tip = 10 * kContractFee; },
       "Insuficient funds for this Transfer Transaction!"},
      {"payback and tip past 64 bits", [](auto&, auto& tx) { tx.tip = UINT64_MAX; },
       "Loan payment total overflowed."},
      {"already in the chain", [](auto& e, auto& tx) { e.record_txid(chain::contract_payment_tx_hash(tx)); },
       "This transaction already exists."},
  };
  for (const auto& c : cases) {
    // Totals set by a case stay in the tree. Without this reset, the case after "everything paid"
    // would be refused for that reason and not its own.
    record_payments(hash, 0);
    ContractPaymentTransaction tx;
    tx.timestamp = kStart + kDay;
    tx.payback_amount = 250;
    tx.contract_hash = hash;
    tx.address = borrower.address;
    tx.tip = 3;
    tx.txfee = kPaymentFee;
    c.arrange(*env, tx);
    // The signature must come from the wallet named as payer, and a payer may be someone outside
    // the contract. Cases with an unregistered address keep the borrower's signature, since they
    // are refused over the address.
    const Wallet& signer = tx.address == third.address ? third : borrower;
    tx.signature = signer.sign(chain::contract_payment_tx_hash(tx));
    EXPECT_EQ(outcome(verify_borrower(tx, env->ctx, true)), c.expected) << c.name;
  }
  // Filled in only as far as the check needs to reach the signature, which is made by a wallet
  // other than the named payer.
  ContractPaymentTransaction unsigned_tx;
  unsigned_tx.contract_hash = hash;
  unsigned_tx.address = borrower.address;
  unsigned_tx.signature = third.sign(chain::contract_payment_tx_hash(unsigned_tx));
  EXPECT_EQ(outcome(verify_borrower(unsigned_tx, env->ctx, true)), "Invalid signature the ContractPaymentTransaction.");
}

TEST_F(LoanTest, PendingPaymentsCountOnlyForSubmissions) {
  // No payment total is recorded for this contract, so the acceptances below also show that a
  // missing entry counts as nothing paid.
  const std::string hash = store_contract(contract());
  ContractPaymentTransaction pending;
  pending.timestamp = kStart + kDay;
  pending.payback_amount = 800;
  pending.contract_hash = hash;
  pending.address = borrower.address;
  pending.tip = 8;
  pending.txfee = kPaymentFee;
  pending.txid = chain::contract_payment_tx_hash(pending);
  pending.signature = borrower.sign(pending.txid);
  ASSERT_TRUE(mempool::insert_loan_payment_mempool(env->slot, pending));

  // With 800 pending, 200 of the 1,000 remain for a new submission, so 250 is refused although the
  // chain itself shows no payment yet.
  ContractPaymentTransaction tx = pending;
  tx.timestamp += 1;
  tx.payback_amount = 250;
  tx.tip = 3;
  tx.txid = chain::contract_payment_tx_hash(tx);
  tx.signature = borrower.sign(tx.txid);
  EXPECT_EQ(outcome(verify_borrower(tx, env->ctx, true)),
            "Payment exceeds the remaining contract balance after pending payments.");
  // With the flag off, pending rows are left out: 250 is measured against the full 1,000 and
  // passes.
  EXPECT_EQ(outcome(verify_borrower(tx, env->ctx, false)), "");
  // 800 pending plus 200 makes exactly 1,000, which is allowed. The new amount changes the hash,
  // so txid and signature have to be made again.
  tx.payback_amount = 200;
  tx.tip = 2;
  tx.txid = chain::contract_payment_tx_hash(tx);
  tx.signature = borrower.sign(tx.txid);
  EXPECT_EQ(outcome(verify_borrower(tx, env->ctx, true)), "");
}

// Reference moments for the lender's claims on the monthly contract.
constexpr std::uint32_t kApril1 = 1'711'929'600;    // 2024-04-01: payments 1 and 2 overdue
// A month without a 31st has its payment on its last day, so payment 3 falls on April 30 and is
// overdue at this midnight.
constexpr std::uint32_t kMay1 = 1'714'521'600;      // 2024-05-01: payments 1 to 3 overdue
// Ten payments plus the grace of 2 make twelve months from 2024-01-31, which is 2025-01-31; the
// following midnight is this moment. From here on any unpaid rest lets the lender claim.
constexpr std::uint32_t kFeb1Next = 1'738'368'000;  // 2025-02-01: the final grace moment (payment 12 + 1 day)

TEST_F(LoanTest, ClaimRulesInOrder) {
  struct Case {
    std::string name;
    std::function<void(CollateralClaimTransaction&, std::string& hash, std::uint32_t& ref, bool& pending)> arrange;
    std::string expected;
  };
  const std::string hash = store_contract(contract());
  // On May 1 three payments, 300 in all, are overdue. With nothing paid the shortfall of 300
  // exceeds 250 and the lender may claim; with 100 paid it is 200 and the claim is refused. On
  // April 1 two are overdue, which does not exceed the grace of 2. At the final moment the 50
  // still unpaid is enough, though it is far below 250, and one second earlier it is not.
  const std::vector<Case> cases = {
      {"borrower before the last payment", [](auto&, auto&, auto&, auto&) {},
       "The loan must be paid in full before reclaiming your collateral."},
      {"borrower after the last payment", [&](auto&, auto& h, auto&, auto&) { record_payments(h, 1'000); }, ""},
      {"contract never stored", [](auto& tx, auto&, auto&, auto&) { tx.contract_hash = std::string(64, 'c'); },
       "Invalid loan contract: referenced transaction is not a loan contract"},
      {"claim dated after the block", [](auto& tx, auto&, auto& ref, auto&) { tx.time = ref + 1; },
       "Collateral claim timestamp cannot be later than its containing block."},
      {"malformed claimant", [](auto& tx, auto&, auto&, auto&) { tx.address = "x"; },
       "Collateral claimant wallet address is invalid."},
      {"third address", [&](auto& tx, auto&, auto&, auto&) { tx.address = third.address; },
       "Only the lender or the borrower can claim collateral"},
      {"fee one unit short", [](auto& tx, auto&, auto&, auto&) { tx.txfee = kContractFee - 1; },
       "Collateral claim transaction fee is below the minimum required fee of 300000000."},
      {"lender with 2 overdue and a grace of 2", [&](auto& tx, auto&, auto& ref, auto&) { tx.address = lender.address; ref = kApril1; },
       "To grace period has not yet passed."},
      {"lender with 3 overdue, nothing paid", [&](auto& tx, auto&, auto& ref, auto&) { tx.address = lender.address; ref = kMay1; }, ""},
      {"lender with 3 overdue, shortfall within the limit",
       [&](auto& tx, auto& h, auto& ref, auto&) { tx.address = lender.address; ref = kMay1; record_payments(h, 100); },
       "Borrow is within the max late fee constrants of the loan"},
      {"lender one second before the final grace moment",
       [&](auto& tx, auto& h, auto& ref, auto&) { tx.address = lender.address; ref = kFeb1Next - 1; record_payments(h, 950); },
       "Borrow is within the max late fee constrants of the loan"},
      {"lender at the final grace moment with 50 unpaid",
       [&](auto& tx, auto& h, auto& ref, auto&) { tx.address = lender.address; ref = kFeb1Next; record_payments(h, 950); }, ""},
      {"claim already pending skips the fee funds",
       [&](auto& tx, auto& h, auto&, auto& pending) { tx.txfee = 100 * kContractFee; pending = true; record_payments(h, 1'000); }, ""},
      {"fee beyond the claimant's funds",
       [&](auto& tx, auto& h, auto&, auto&) { tx.txfee = 100 * kContractFee; record_payments(h, 1'000); },
       "Insuficient funds for this Transfer Transaction!"},
      {"already in the chain", [](auto& tx, auto&, auto&, auto&) { tx.txfee = kContractFee + 7; },
       "This transaction already exists."},
  };
  for (const auto& c : cases) {
    // Clears the total left by the previous case, so that a case which sets none is judged as
    // wholly unpaid.
    record_payments(hash, 0);
    CollateralClaimTransaction tx;
    tx.time = kStart + kDay;
    tx.contract_hash = hash;
    tx.address = borrower.address;
    tx.txfee = kContractFee;
    std::string h = hash;
    // One day after the claim's own time, so the date rule passes unless a case moves one of the
    // two. Lender cases move the reference to choose how many payments are overdue.
    std::uint32_t reference = kStart + 2 * kDay;
    bool pending = false;
    c.arrange(tx, h, reference, pending);
    const Wallet& signer = tx.address == lender.address ? lender : tx.address == third.address ? third : borrower;
    tx.signature = signer.sign(chain::collateral_claim_tx_hash(tx));
    // The fee raised by 7 is the mark of the "already in the chain" case, whose hash is recorded
    // here once the claim is complete. That fee also gives the claim its own hash, so no other
    // case is affected. The loan is unpaid at this point, yet the duplicate is what gets reported,
    // so that rule is judged before repayment.
    if (tx.txfee == kContractFee + 7) env->record_txid(chain::collateral_claim_tx_hash(tx));
    EXPECT_EQ(outcome(verify_collateral(tx, env->ctx, reference, pending)), c.expected) << c.name;
  }
}

TEST_F(LoanTest, ClaimOnAClaimedContractAndSelfLoan) {
  LoanContractTransaction self = contract();
  self.borrower = lender.address;
  LoanContractTransaction signed_self = self;
  // Signed and stored by hand, because store_contract would sign the second part with the
  // borrower's key, and here the lender is also the borrower.
  sign(signed_self, lender, lender);
  env->save_block(1, {{signed_self.txid, *chain::loan_contract_to_bytes(signed_self)}});
  env->put("loan", *base::hex_decode(signed_self.txid), base::as_bytes("true"));

  CollateralClaimTransaction tx;
  // On this date, with nothing paid, a plain lender's claim would succeed. The refusal below
  // therefore shows that the borrower's rule is applied. Claim time and reference are equal, which
  // the date rule allows.
  tx.time = kMay1;
  tx.contract_hash = signed_self.txid;
  tx.address = lender.address;
  tx.txfee = kContractFee;
  tx.signature = lender.sign(chain::collateral_claim_tx_hash(tx));
  // Lender and borrower in one: judged as the borrower, so only full payment frees the collateral.
  EXPECT_EQ(outcome(verify_collateral(tx, env->ctx, kMay1, false)),
            "The loan must be paid in full before reclaiming your collateral.");
  // The same claim is judged again with only the pledge entry changed. The loan is still unpaid,
  // but the claimed collateral is now the reason given, so that rule is judged first.
  env->put("loan", *base::hex_decode(signed_self.txid), base::as_bytes("false"));
  EXPECT_EQ(outcome(verify_collateral(tx, env->ctx, kMay1, false)),
            "The collateral has already been claimed on this contract");
}

// A pending claim after a block from a peer, and one kept from the last run
// at start-up, is judged as the next block will judge it: a claim signed
// after the tip's time stays, since the next block is at least two seconds
// younger than the tip and no older than the clock; one dated past both
// goes, with the check's reason.
TEST_F(LoanTest, PendingClaimIsJudgedForTheNextBlock) {
  const std::string hash = store_contract(contract());
  // With the loan paid in full, the borrower's claim passes the repayment rule, and its date alone
  // decides whether it is kept.
  record_payments(hash, 1'000);
  store::StoreChainTrees trees(env->chain.db);
  mempool::SaveMempoolAdapter adapter(env->slot, trees);
  ChainSelectedTransactionCheck selected(env->ctx);
  struct Case {
    std::string name;
    std::uint32_t tip_before_claim, clock_after_claim;  // seconds; a clock 0 after stands at the tip's time
    bool kept;
  };
  // The next block's earliest time is the later of tip + 2 and the clock. With the tip 20 seconds
  // before the claim and the clock 5 after it, that is claim + 5, so the claim stays. With the tip
  // 1 before and the clock at the tip, it is claim + 1 and the claim stays. With the tip 3 before,
  // it is claim - 1, so the claim is dated too late and dropped.
  const std::vector<Case> cases = {
      {"signed after the tip, before the clock", 20, 5, true},
      {"signed a second after the tip, the clock behind the tip", 1, 0, true},
      {"dated past the next block's earliest time", 3, 0, false},
  };
  std::uint32_t time = kStart + kDay;
  for (const Case& c : cases) {
    CollateralClaimTransaction tx;
    // Moves on by a second per case, so each case has a claim with its own hash.
    tx.time = ++time;
    tx.contract_hash = hash;
    tx.address = borrower.address;
    tx.txfee = kContractFee;
    tx.signature = borrower.sign(chain::collateral_claim_tx_hash(tx));
    chain::VrfBlock tip;
    tip.unmined_block.timestamp = tx.time - c.tip_before_claim;
    tip.unmined_block.miner = lender.address;
    // A value of 0 does not mean "at the claim's time": it puts the clock at the tip, which leaves
    // tip + 2 to decide the next block's earliest time.
    const std::uint32_t now = c.clock_after_claim == 0 ? tip.unmined_block.timestamp : tx.time + c.clock_after_claim;
    const std::vector<std::pair<std::string, std::function<store::Result<store::DeadRowSweep>(const store::SweepLog&)>>>
        judges = {
            {"after a block", [&](const store::SweepLog& log) {
               // Both judges are wrapped to take just a log, so one loop can hold them to the same
               // outcome. They refer to this case's tip and clock, and must run before the case
               // ends.
               return store::sweep_after_block(adapter, selected, tip, 1, now, nullptr, log);
             }},
            {"at start-up", [&](const store::SweepLog& log) {
               return rejudge_pending_rows(env->ctx, adapter, &tip, 2, now, log);
             }},
        };
    for (const auto& [when, judge] : judges) {
      const std::string name = c.name + ", " + when;
      // Inserted anew for each judge, since the row is gone after every round, whether dropped by
      // the sweep or deleted at the end of the loop.
      ASSERT_TRUE(mempool::insert_collateral_claim_mempool(env->slot, tx)) << name;
      std::vector<std::string> lines;
      auto swept = judge([&](std::string_view line) { lines.emplace_back(line); });
      ASSERT_TRUE(swept) << name << ": " << swept.error();
      EXPECT_EQ(swept->dropped, c.kept ? 0u : 1u) << name;
      if (!c.kept) {
        // A dropped row must leave exactly one log line. The size is asserted before the text is
        // read, because lines[0] does not exist when nothing was logged.
        ASSERT_EQ(lines.size(), 1u) << name;
        EXPECT_NE(lines[0].find("Collateral claim timestamp cannot be later than its containing block."),
                  std::string::npos)
            << lines[0];
      }
      // Removes a claim that was kept, so that the next judge or case starts with an empty table
      // and its dropped count covers its own claim alone.
      env->sql("DELETE FROM collateral_claim");
    }
  }
}

}  // namespace
}  // namespace tarnwickfell::verify::testing
