// The journal of a block save in progress: what start-up needs to finish or
// take back a save that a crash interrupted.
//
// Abstraction. A save writes the key-value part of the block (effects, header
// index, height, reward finalization, the save sequence) in one atomic unit
// of the chain database. What lies outside it is journaled here before it is
// changed: the save's intent (height, block file, torrent folder, the save
// sequence the unit will store), the prior content of every balance file the
// save writes, and the mempool rows it marks, every path in absolute form.
// The save commits the unit, flushes the database, then deletes the journal;
// when the flush fails the journal stays. A journal is begun only where none
// is: one left by an interrupted save must be recovered first (save_block
// does so before it begins).
//
// The undo of a block (rollback) uses the same journal with an undo intent:
// its unit takes the block's key-value part back, the journal holds the
// balance files it rewrites, and the block and torrent files are removed only
// after the unit committed. Recovery of an undo: committed, the files of the
// height go; not committed, the balance files are put back and the files stay.
//
// Recovery (recover_interrupted_save, at start-up before anything writes, and
// by every save before it begins): no journal means no interrupted save.
// With one, the stored save sequence tells whether the unit committed: if it
// did, the save is complete and, once the database is flushed, the journal
// goes; if not, the chain database never saw the block, and recovery
// puts every journaled balance file back byte for byte (missing files removed,
// with the folders that become empty), removes the block file and its
// temporary, removes the height's torrent files and returns the mempool marks
// to pending, then deletes the journal. Every step is idempotent, so a crash
// during recovery is mended by the next start.
//
// File layout ("save.journal" in the chain database folder), records back to
// back: u32 LE payload length, u8 type, payload, u32 LE FNV-1a of type and
// payload. A torn last record (crash while appending) is ignored: nothing it
// described had been changed yet. Each append is flushed before it returns.
//   1 intent     u32 height, u64 sequence, str block file, str torrent folder
//   5 undo intent  as 1, for the undo of the block at that height
//   2 balance    str file path, u8 present, str prior content
//   3 row marks  u32 count, (str table, i64 id) * count
//   4 sig marks  u32 count, str * count
// (str: u32 LE length and bytes.)
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/file_io.hpp"
#include "store/kv.hpp"

namespace tarnwickfell::store {

inline constexpr std::string_view kSaveJournalName = "save.journal";
inline constexpr std::string_view kJournalPresent =
    "The journal of an interrupted block save is present: it must be recovered before another save begins";
// Default-tree key of the save sequence: u64 LE, raised by every committed save.
inline constexpr std::string_view kSaveSequenceKey = "save_sequence";

std::filesystem::path save_journal_path(const Store& db);

Result<std::uint64_t> read_save_sequence(const Store& db);
Result<void> write_save_sequence(const Store& db, std::uint64_t sequence);

struct SaveIntent {
  std::uint32_t height = 0;
  std::uint64_t sequence = 0;  // the value the save's unit stores
  std::filesystem::path block_file;
  std::filesystem::path torrent_folder;
  bool undo = false;  // the undo of the block at `height`, not its save
};

struct RowMark {
  std::string table;
  std::int64_t id = 0;
  bool operator==(const RowMark&) const = default;
};

class SaveJournal {
 public:
  // Creates the journal with its intent record; refuses (kJournalPresent)
  // while a journal is there. The paths are stored in absolute form.
  static Result<SaveJournal> begin(std::filesystem::path file, const SaveIntent& intent);
  SaveJournal(SaveJournal&&) = default;

  // Journals the current content of a balance file, once per path (in
  // absolute form).
  Result<void> record_balance_file(const std::filesystem::path& file);
  // The same for many files, flushed once.
  Result<void> record_balance_files(const std::vector<std::filesystem::path>& files);
  Result<void> record_row_marks(const std::vector<RowMark>& marks);
  Result<void> record_signature_marks(const std::vector<std::string>& signatures);

  // Puts every journaled balance file back (the save is being taken back).
  Result<void> restore_balance_files(const std::filesystem::path& balance_root) const;
  // The save is durably complete or fully taken back: the journal goes.
  Result<void> finish();

 private:
  SaveJournal(std::filesystem::path file, FileDescriptor fd) : file_(std::move(file)) { fd_.emplace(std::move(fd)); }
  Result<void> append(std::uint8_t type, const Bytes& payload, bool sync = true);
  Result<void> add_balance_image(const std::filesystem::path& file, bool sync);
  std::filesystem::path file_;
  std::optional<FileDescriptor> fd_;  // open until finish
  std::set<std::filesystem::path> recorded_;
  std::vector<std::pair<std::filesystem::path, std::optional<Bytes>>> images_;
};

// The parsed journal of an interrupted save.
struct JournalContents {
  std::optional<SaveIntent> intent;
  std::vector<std::pair<std::filesystem::path, std::optional<Bytes>>> balance_images;
  std::vector<RowMark> row_marks;
  std::vector<std::string> signature_marks;
};
Result<std::optional<JournalContents>> read_save_journal(const std::filesystem::path& file);

// Puts a balance file back: the prior bytes, or no file (and no empty folders
// up to `root`) when there was none.
Result<void> restore_balance_file(const std::filesystem::path& file, const std::optional<Bytes>& prior,
                                  const std::filesystem::path& root);

struct RecoveryOutcome {
  enum class Kind { Clean, Completed, TakenBack } kind = Kind::Clean;
  std::uint32_t height = 0;
  bool undo = false;  // the interrupted work was an undo
};

// Returns marked mempool rows to pending during recovery; a failure keeps the
// journal so that the next start tries again.
struct RecoveryMempool {
  std::function<Result<void>(const std::vector<RowMark>&)> unmark_rows;
  std::function<Result<void>(const std::vector<std::string>&)> unmark_signatures;
};

Result<RecoveryOutcome> recover_interrupted_save(const Store& db, const std::filesystem::path& balance_root,
                                                 const RecoveryMempool& mempool = {});

}  // namespace tarnwickfell::store
