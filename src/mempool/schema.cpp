// Start-up preparation of the mempool database: the sixteen tables, the
// column upgrades, the duplicate purge, the indexes and the triggers that
// fill in signature digests.
#include "mempool/schema.hpp"

#include "mempool/dropped.hpp"
#include "mempool/tables.hpp"

namespace tarnwickfell::mempool {
namespace {

struct ColumnChange {
  std::string_view table, column, type;
};

// Columns that older databases lack, added with their defaults.
constexpr ColumnChange kAddedColumns[] = {
    {"loan_payment", "txid", "VARCHAR(64)"},
    {"transfer", "nft_series", "INTEGER NOT NULL DEFAULT 0"},
    {"nft", "count", "BIGINT NOT NULL DEFAULT 1"},
    {"token", "hard_limit", "SMALLINT NOT NULL DEFAULT 1"},
    {"swap", "nft_series1", "INTEGER NOT NULL DEFAULT 0"},
    {"swap", "nft_series2", "INTEGER NOT NULL DEFAULT 0"},
};

// Columns that older databases held in narrower types.
constexpr ColumnChange kRetypedColumns[] = {
    {"transfer", "sender", "TEXT"}, {"transfer", "receiver", "TEXT"}, {"transfer", "signature", "TEXT"},
    {"token", "creator", "TEXT"}, {"token", "signature", "TEXT"},
    {"issue_token", "creator", "TEXT"}, {"issue_token", "signature", "TEXT"},
    {"burn", "address", "TEXT"}, {"burn", "signature", "TEXT"},
    {"nft", "creator", "TEXT"}, {"nft", "signature", "TEXT"},
    {"marketing", "advertiser", "TEXT"}, {"marketing", "signature", "TEXT"},
    {"vanity_address", "address", "TEXT"}, {"vanity_address", "vanity_address", "TEXT"},
    {"vanity_address", "signature", "TEXT"},
    {"swap", "sender1", "TEXT"}, {"swap", "sender2", "TEXT"}, {"swap", "signature1", "TEXT"},
    {"swap", "signature2", "TEXT"},
    {"loan_contract", "lender", "TEXT"}, {"loan_contract", "borrower", "TEXT"},
    {"loan_contract", "collateral", "VARCHAR(21)"}, {"loan_contract", "signature1", "TEXT"},
    {"loan_contract", "signature2", "TEXT"},
    {"loan_payment", "address", "TEXT"}, {"loan_payment", "signature", "TEXT"},
    {"collateral_claim", "address", "TEXT"}, {"collateral_claim", "signature", "TEXT"},
    {"storage_key", "address", "TEXT"}, {"storage_key", "signature", "TEXT"},
    {"proposal_key", "address", "TEXT"}, {"proposal_key", "signature", "TEXT"},
    {"proposal_vote", "address", "TEXT"}, {"proposal_vote", "signature", "TEXT"},
    {"activation_vote", "address", "TEXT"}, {"activation_vote", "signature", "TEXT"},
    {"storage_value", "address", "TEXT"}, {"storage_value", "signature", "TEXT"},
};

std::string index(std::string_view name, std::string_view table, std::string_view columns, bool unique = false,
                  std::string_view where = {}) {
  std::string s = unique ? "CREATE UNIQUE INDEX IF NOT EXISTS " : "CREATE INDEX IF NOT EXISTS ";
  s.append(name).append(" ON ").append(table).append(" (").append(columns).append(")");
  if (!where.empty()) s.append(" WHERE ").append(where);
  return s + ";\n";
}

std::string drop_index(std::string_view name) { return "DROP INDEX IF EXISTS " + std::string(name) + ";\n"; }

std::string named(std::string_view table, std::string_view suffix) { return std::string(table) + std::string(suffix); }

// The unique index of a signature column, keyed by the column that keeps the
// digest of its text (signature_digest_column). Earlier versions keyed an
// index of the same name by the text itself, or by the digest computed from
// it at every insert; such an index is dropped first and made again over the
// kept rows (their digests filled in and their duplicates purged before).
// The name stays: the text of an insert that the index refuses names it.
std::string signature_index(std::string_view name, std::string_view table, std::string_view column) {
  const std::string n(name);
  const std::string key = signature_digest_column(column);
  return "DO $$ BEGIN IF pg_get_indexdef(to_regclass('" + n + "')) NOT LIKE '%(" + key + ")' THEN DROP INDEX " + n +
         "; END IF; END $$;\n" + index(name, table, key, true);
}

// A row inserted without the digest of a signature (a text that is not
// ASCII, whose bytes only the server knows, or a row written by hand) gets it
// from a trigger; an insert that sends the digests only pays the test of the
// trigger's condition. Signatures are never updated, so inserts alone need it.
std::string digest_trigger(const TableDef& t) {
  const std::string function = named(t.name, "_signature_digests");
  std::string body, missing;
  for (std::string_view column : t.signature_columns) {
    const std::string digest = signature_digest_column(column);
    body += "NEW." + digest + " := " + signature_digest_sql("NEW." + std::string(column)) + "; ";
    missing += (missing.empty() ? "NEW." : " OR NEW.") + digest + " IS NULL";
  }
  return "CREATE OR REPLACE FUNCTION " + function + "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " + body +
         "RETURN NEW; END $$;\n" + "CREATE OR REPLACE TRIGGER " + named(t.name, "_signature_digests") +
         " BEFORE INSERT ON " + std::string(t.name) + " FOR EACH ROW WHEN (" + missing + ") EXECUTE FUNCTION " +
         function + "();\n";
}

// The index of pending hashes is a hash index: the lookup by hash and the
// marking by a block's hashes only ask equality, and a hash index keeps a
// 4-byte code of each 64-digit key where a B-tree kept the whole text (at a
// hundred thousand rows 1,500 pages, one of them reached at a random place
// by every insert). Earlier versions made a B-tree of the same name; it is
// dropped first and made again over the kept rows.
std::string pending_hash_index(std::string_view name, std::string_view table, std::string_view where) {
  const std::string n(name);
  return "DO $$ BEGIN IF pg_get_indexdef(to_regclass('" + n + "')) NOT LIKE '% USING hash %' THEN DROP INDEX " + n +
         "; END IF; END $$;\n" + "CREATE INDEX IF NOT EXISTS " + n + " ON " + std::string(table) +
         " USING hash (hash) WHERE " + std::string(where) + ";\n";
}

}  // namespace

std::string schema_batch() {
  std::string s;
  for (const TableDef& t : table_defs()) {
    s.append("CREATE TABLE IF NOT EXISTS ").append(t.name).append(" (\n");
    for (const ColumnDef& c : t.columns) s.append("  ").append(c.name).append(" ").append(c.definition).append(",\n");
    for (std::string_view c : t.signature_columns) s.append("  ").append(signature_digest_column(c)).append(" UUID,\n");
    s.resize(s.size() - 2);
    s.append("\n);\n");
  }
  return s;
}

std::string upgrade_batch() {
  std::string s;
  for (const ColumnChange& c : kAddedColumns)
    s.append("ALTER TABLE ").append(c.table).append(" ADD COLUMN IF NOT EXISTS ").append(c.column).append(" ")
        .append(c.type).append(";\n");
  for (const SignatureColumn& c : signature_columns())
    s.append("ALTER TABLE ").append(table_name(c.table)).append(" ADD COLUMN IF NOT EXISTS ")
        .append(signature_digest_column(c.column)).append(" UUID;\n");
  for (const ColumnChange& c : kRetypedColumns)
    s.append("ALTER TABLE ").append(c.table).append(" ALTER COLUMN ").append(c.column).append(" TYPE ")
        .append(c.type).append(";\n");
  // Rows kept from a version without the digest columns get their digests
  // here: the trigger fills them only at insert, and the unique indexes key them.
  for (const SignatureColumn& c : signature_columns()) {
    const std::string digest = signature_digest_column(c.column);
    s.append("UPDATE ").append(table_name(c.table)).append(" SET ").append(digest).append(" = ")
        .append(signature_digest_sql(c.column)).append(" WHERE ").append(digest).append(" IS NULL;\n");
  }
  return s;
}

std::string purge_batch() {
  std::string s;
  for (const SignatureColumn& sc : signature_columns()) {
    std::string_view t = table_name(sc.table);
    s.append("DELETE FROM ").append(t).append(" a USING ").append(t).append(" b WHERE a.id > b.id AND a.")
        .append(sc.column).append(" = b.").append(sc.column).append(";\n");
  }
  // The oldest vote of a node stays, as the vote indexes allow one.
  s.append("DELETE FROM proposal_vote a USING proposal_vote b WHERE a.id > b.id"
           " AND a.proposal_key = b.proposal_key AND a.address = b.address;\n");
  s.append("DELETE FROM activation_vote a USING activation_vote b WHERE a.id > b.id"
           " AND a.proposal_key = b.proposal_key AND a.development_hash = b.development_hash"
           " AND a.address = b.address;\n");
  return s;
}

std::string emptying_batch() {
  std::string s = "TRUNCATE TABLE ";
  for (const TableDef& t : table_defs()) s.append(t.name).append(t.table == Table::storage_value ? "" : ", ");
  return s + " RESTART IDENTITY;\n";
}

// Besides the signature and vote indexes, each table gets partial
// indexes that keep the per-submission and per-block queries independent of
// the number of rows: the payer columns of pending rows (pending-spend sums,
// removal after a balance failure), the hash of pending rows (lookup by
// hash, marking by a block's hashes: a hash index), the contract links of
// pending loan rows (payback sums and the payment/contract join), and the
// processed rows in clean-up order.
std::string index_batch() {
  constexpr std::string_view kPending = "processed = false";
  std::string s;
  for (const TableDef& t : table_defs()) {
    // No statement reads a table in the order of the pick index (processed,
    // priority fee descending, time, id): the block selection sorts the
    // pending rows of all sixteen tables together, by an order that also
    // takes the table's name, so every insert kept an index that no query
    // used. Databases of earlier versions lose it on start-up.
    s += drop_index(named(t.name, "_pick_idx"));
    // The unique index of a signature column answers every lookup by
    // signature; a plain index beside it (made by earlier versions) only
    // doubled the cost of each insert, the largest keys of the row included.
    if (t.signature_columns.size() == 1) {
      s += drop_index(named(t.name, "_sig_idx"));
      s += signature_index(named(t.name, "_sig_unique_idx"), t.name, "signature");
    } else {
      s += drop_index(named(t.name, "_sig1_idx"));
      s += drop_index(named(t.name, "_sig2_idx"));
      s += signature_index(named(t.name, "_sig1_unique_idx"), t.name, "signature1");
      s += signature_index(named(t.name, "_sig2_unique_idx"), t.name, "signature2");
    }
    s += digest_trigger(t);
    if (t.table == Table::proposal_vote)
      s += index("proposal_vote_node_unique_idx", t.name, "proposal_key, address", true);
    if (t.table == Table::activation_vote)
      s += index("activation_vote_node_unique_idx", t.name, "proposal_key, development_hash, address", true);
  }
  for (const TableDef& t : table_defs()) {
    for (std::string_view payer : t.payer_columns)
      s += index(named(t.name, "_pending_") + std::string(payer) + "_idx", t.name, payer, false, kPending);
    s += pending_hash_index(named(t.name, "_pending_hash_idx"), t.name, kPending);
    s += index(named(t.name, "_done_idx"), t.name, "processed_block_number, id", false, "processed = true");
  }
  s += index("loan_payment_pending_contract_idx", "loan_payment", "contract_hash", false, kPending);
  s += index("loan_contract_pending_txid_idx", "loan_contract", "txid", false, kPending);
  return s;
}

Result<void> prepare_mempool(MempoolClientSlot& slot) {
  const ConnectionSettings& s = slot.settings();
  slot.log(LogLevel::info, "Initializing PostgreSQL mempool connection for host=" + s.host +
                               " port=" + std::to_string(s.port) + " dbname=" + s.dbname);
  if (auto client = slot.get_mempool_client(); !client) {
    if (auto c = slot.connect_mempool(); !c) return c;
  } else if (!(*client)->query("SELECT 1")) {
    if (auto c = slot.connect_mempool(); !c) return c;
  }
  slot.log(LogLevel::info, "Creating or validating PostgreSQL mempool tables.");
  auto client = slot.get_mempool_client();
  if (!client) return std::unexpected(std::move(client.error()));
  // The rows of the last run stay: the node judges them again against its
  // chain before it serves anything (a payment it accepted is not lost).
  for (const std::string& batch : {schema_batch(), dropped_batch(), upgrade_batch(), purge_batch(), index_batch()})
    if (auto r = (*client)->batch(batch); !r) return r;
  slot.log(LogLevel::info, "PostgreSQL mempool tables are ready.");
  return {};
}

}  // namespace tarnwickfell::mempool
