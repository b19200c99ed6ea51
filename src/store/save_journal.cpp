// The save journal: intent, balance before-images and mempool marks of a save
// in progress, and the start-up recovery that finishes or takes it back.
#include "store/save_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "base/bytes.hpp"

namespace tarnwickfell::store {

namespace {

// These numbers are the type bytes on disk, so a changed value would misread a journal left by an
// earlier run. The reader passes over a type it has no branch for, provided the checksum holds.
constexpr std::uint8_t kIntentRecord = 1;
constexpr std::uint8_t kBalanceRecord = 2;
constexpr std::uint8_t kRowMarksRecord = 3;
constexpr std::uint8_t kSignatureMarksRecord = 4;
constexpr std::uint8_t kUndoIntentRecord = 5;
// A frame with an empty payload takes 5 + 4 = 9 bytes, the least the reader tries to parse.
constexpr std::size_t kFrameHead = 5;  // length u32, type u8
constexpr std::size_t kFrameTail = 4;  // checksum u32
constexpr std::size_t kMaxBalanceImage = 4096;  // a balance file holds 8 bytes; more is never journaled

// The type is hashed before the payload, so a damaged type byte fails the check as damaged content
// does. The product wraps modulo 2^32 by design.
std::uint32_t fnv1a(std::uint8_t type, ByteView payload) {
  std::uint32_t h = 2166136261u;
  auto step = [&h](std::uint8_t b) { h = (h ^ b) * 16777619u; };
  step(type);
  for (std::uint8_t b : payload) step(b);
  return h;
}

void put_str(base::ByteWriter& w, std::string_view s) {
  w.put_le<std::uint32_t>(static_cast<std::uint32_t>(s.size()));
  w.put_bytes(s);
}

// None when the length or the bytes it announces cannot be read; the caller then treats the whole
// record as unusable.
std::optional<std::string> read_str(base::ByteReader& r) {
  auto n = r.read_u32();
  if (!n) return std::nullopt;
  auto bytes = r.read_exact_bytes(*n);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Flushing a file does not by itself make its name durable: the folder has to be flushed too after
// a file in it is created or removed.
Result<void> sync_folder(const std::filesystem::path& dir) {
  FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok() || ::fsync(fd.get()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

// The file's bytes (at most kMaxBalanceImage), none when it does not exist.
Result<std::optional<Bytes>> read_image(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    // A missing file is a valid image, not an error: it is journaled as absent, and restoring it
    // means deleting whatever the save created.
    if (errno == ENOENT) return std::optional<Bytes>{};
    return std::unexpected(errno_text(errno));
  }
  Bytes buf(kMaxBalanceImage);
  auto got = read_up_to(fd.get(), buf, 0);
  if (!got) return std::unexpected(got.error());
  buf.resize(*got);
  return std::optional<Bytes>(std::move(buf));
}

// The path made absolute against the current folder, so that a recovery
// started from another working folder restores the same files.
Result<std::filesystem::path> absolute_path(const std::filesystem::path& path) {
  // An empty path stays empty, since recovery reads an empty torrent folder as nothing to remove
  // there.
  if (path.empty()) return path;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected("Failed to resolve " + path.string() + ": " + ec.message());
  // Normalising works on the text alone, so "/d/./a" and "/d/x/../a" both become "/d/a" and count
  // as one file in recorded_. Symbolic links are not resolved.
  return absolute.lexically_normal();
}

}  // namespace

std::filesystem::path save_journal_path(const Store& db) { return db.folder() / kSaveJournalName; }

// A missing key reads as 0, so a first save with intent sequence 1 counts as uncommitted until its
// unit has stored the 1.
Result<std::uint64_t> read_save_sequence(const Store& db) {
  auto v = db.default_tree().get(base::as_bytes(kSaveSequenceKey));
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::uint64_t{0};
  if ((*v)->size() != 8) return std::unexpected(std::string("Invalid save sequence value"));
  return base::load_le<std::uint64_t>((*v)->data());
}

Result<void> write_save_sequence(const Store& db, std::uint64_t sequence) {
  std::array<std::uint8_t, 8> bytes{};
  base::store_le<std::uint64_t>(bytes.data(), sequence);
  return db.default_tree().insert(base::as_bytes(kSaveSequenceKey), bytes);
}

// The caller gets a journal only once the intent and the file's name are both on disk, so it must
// change nothing before this returns. If a step after the open fails, the file stays and further
// calls are refused until recovery has removed it.
Result<SaveJournal> SaveJournal::begin(std::filesystem::path file, const SaveIntent& intent) {
  // All paths are resolved before the open, so that a failure here leaves no journal file behind.
  auto path = absolute_path(file);
  auto block_file = absolute_path(intent.block_file);
  auto torrent_folder = absolute_path(intent.torrent_folder);
  for (const auto* p : {&path, &block_file, &torrent_folder})
    if (!*p) return std::unexpected("Failed to create save journal: " + p->error());
  // Never over the journal of an interrupted save: truncating it would lose
  // what that save changed before the crash.
  FileDescriptor fd(::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.ok()) {
    // O_EXCL makes the test and the creation one step, so this answer also means that the journal
    // already there was not touched.
    if (errno == EEXIST) return std::unexpected(std::string(kJournalPresent));
    return std::unexpected("Failed to create save journal: " + errno_text(errno));
  }
  SaveJournal journal(*path, std::move(fd));
  Bytes payload;
  base::ByteWriter w(payload);
  // The reader takes the fields in this same order. With a block path of 10 bytes and no torrent
  // folder the payload is 4 + 8 + 14 + 4 = 30 bytes, and its frame 39.
  w.put_le<std::uint32_t>(intent.height);
  w.put_le<std::uint64_t>(intent.sequence);
  put_str(w, block_file->string());
  put_str(w, torrent_folder->string());
  if (auto r = journal.append(intent.undo ? kUndoIntentRecord : kIntentRecord, payload); !r)
    return std::unexpected(r.error());
  if (auto r = sync_folder(path->parent_path()); !r)
    return std::unexpected("Failed to flush save journal: " + r.error());
  return journal;
}

// Builds the whole frame in memory and hands it over in one call; a crash midway leaves a short or
// mismatched frame that the reader drops. With sync false the record is not yet durable, and the
// caller must flush before it changes what the record describes.
Result<void> SaveJournal::append(std::uint8_t type, const Bytes& payload, bool sync) {
  Bytes frame;
  frame.reserve(kFrameHead + payload.size() + kFrameTail);
  base::ByteWriter w(frame);
  w.put_le<std::uint32_t>(static_cast<std::uint32_t>(payload.size()));
  w.put_u8(type);
  w.put_bytes(payload);
  w.put_le<std::uint32_t>(fnv1a(type, payload));
  if (auto r = write_all(fd_->get(), frame); !r) return std::unexpected("Failed to write save journal: " + r.error());
  if (sync && ::fdatasync(fd_->get()) != 0)
    return std::unexpected("Failed to flush save journal: " + errno_text(errno));
  return {};
}

// Must return before the balance file is changed, as it reads the content from disk at the time of
// the call.
Result<void> SaveJournal::record_balance_file(const std::filesystem::path& file) { return add_balance_image(file, true); }

// Appends every image unflushed and pays for one flush at the end, so none of these files may be
// changed until the call has succeeded.
Result<void> SaveJournal::record_balance_files(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files)
    if (auto r = add_balance_image(file, false); !r) return r;
  if (::fdatasync(fd_->get()) != 0) return std::unexpected("Failed to flush save journal: " + errno_text(errno));
  return {};
}

Result<void> SaveJournal::add_balance_image(const std::filesystem::path& given, bool sync) {
  auto absolute = absolute_path(given);
  if (!absolute) return std::unexpected("Failed to journal balance file: " + absolute.error());
  const std::filesystem::path& file = *absolute;
  // Only the first image is the prior state. If a file held 50 and the save wrote 30, a second
  // record would journal 30, and taking back would restore the wrong balance.
  if (recorded_.contains(file)) return {};
  auto image = read_image(file);
  if (!image) return std::unexpected("Failed to read balance file for the save journal: " + image.error());
  Bytes payload;
  base::ByteWriter w(payload);
  put_str(w, file.string());
  // The flag tells a missing file from an empty one, as both have a content of length 0: the first
  // is deleted on restore, the second written back empty.
  w.put_u8(*image ? 1 : 0);
  put_str(w, *image ? std::string_view(reinterpret_cast<const char*>((*image)->data()), (*image)->size())
                    : std::string_view());
  if (auto r = append(kBalanceRecord, payload, sync); !r) return r;
  // Remembered only after the append succeeded, so a failed attempt can be repeated and is not
  // mistaken for a journaled file.
  recorded_.insert(file);
  images_.emplace_back(file, std::move(*image));
  return {};
}

Result<void> SaveJournal::record_row_marks(const std::vector<RowMark>& marks) {
  Bytes payload;
  base::ByteWriter w(payload);
  w.put_le<std::uint32_t>(static_cast<std::uint32_t>(marks.size()));
  for (const RowMark& m : marks) {
    put_str(w, m.table);
    w.put_le<std::int64_t>(m.id);
  }
  return append(kRowMarksRecord, payload);
}

Result<void> SaveJournal::record_signature_marks(const std::vector<std::string>& signatures) {
  Bytes payload;
  base::ByteWriter w(payload);
  w.put_le<std::uint32_t>(static_cast<std::uint32_t>(signatures.size()));
  for (const std::string& s : signatures) put_str(w, s);
  return append(kSignatureMarksRecord, payload);
}

// Works from the images kept in memory, not from the file. It goes on after a failure, to put back
// as many files as it can, and reports the first error. The journal stays until finish is called.
Result<void> SaveJournal::restore_balance_files(const std::filesystem::path& balance_root) const {
  Result<void> first{};
  for (const auto& [file, prior] : images_)
    if (auto r = restore_balance_file(file, prior, balance_root); !r && first) first = r;
  return first;
}

// Nothing can be recorded afterwards, as the descriptor is gone. A file already missing counts as
// removed, and the folder is flushed so that a crash does not bring the journal back.
Result<void> SaveJournal::finish() {
  fd_.reset();
  if (::unlink(file_.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("Failed to remove save journal: " + errno_text(errno));
  return sync_folder(file_.parent_path());
}

Result<void> restore_balance_file(const std::filesystem::path& file, const std::optional<Bytes>& prior,
                                  const std::filesystem::path& root) {
  if (!prior) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected("Error removing file: " + errno_text(errno));
    // Empty folders between the file and the balance root go, as a balance
    // of 0 leaves none; both compared in absolute form, so that the walk
    // stops at the root however either was written.
    auto top = absolute_path(root);
    auto start = absolute_path(file);
    // The file itself is already gone, so paths that cannot be resolved only skip the tidying of
    // folders.
    if (!top || !start) return {};
    // With root /b and file /b/x/y/f this is x/y/f, and the walk tries /b/x/y, then /b/x, and
    // stops at /b. A file outside the root gives a path starting with "..", and no folder is
    // touched. Since rmdir refuses a folder that still has entries, the first one in use ends the
    // walk.
    const std::filesystem::path below = start->lexically_relative(*top);
    if (!top->empty() && !below.empty() && *below.begin() != "..")
      for (auto dir = start->parent_path(); dir != *top && dir.has_relative_path(); dir = dir.parent_path())
        if (::rmdir(dir.c_str()) != 0) break;
    return {};
  }
  std::error_code ec;
  // The folders may be missing when the balance file was deleted; existing ones are no error.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected("Error creating directory: " + ec.message());
  FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.ok()) return std::unexpected("Error opening or creating file: " + errno_text(errno));
  if (auto w = write_all(fd.get(), *prior, 0); !w) return std::unexpected("Error writing file: " + w.error());
  // The open does not empty the file, so a longer newer content would keep its end: 8 prior bytes
  // written over 12 leave 4 stale ones without this cut.
  if (::ftruncate(fd.get(), static_cast<off_t>(prior->size())) != 0)
    return std::unexpected("Error truncating file: " + errno_text(errno));
  // The bytes must be on disk before the caller deletes the journal, which holds the other copy of
  // them.
  if (::fdatasync(fd.get()) != 0) return std::unexpected("Error flushing file: " + errno_text(errno));
  return {};
}

// Gives none when there is no file, and otherwise the records up to the first damaged one.
// Contents without an intent are possible and mean that the first record was never completed.
Result<std::optional<JournalContents>> read_save_journal(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT) return std::optional<JournalContents>{};
    return std::unexpected("Failed to open save journal: " + errno_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected("Failed to read save journal: " + errno_text(errno));
  Bytes data(static_cast<std::size_t>(st.st_size));
  auto got = read_up_to(fd.get(), data, 0);
  if (!got) return std::unexpected("Failed to read save journal: " + got.error());
  data.resize(*got);

  JournalContents out;
  std::size_t at = 0;
  while (data.size() - at >= kFrameHead + kFrameTail) {
    std::uint32_t length = base::load_le<std::uint32_t>(data.data() + at);
    std::uint8_t type = data[at + 4];
    // The length may be garbage, so it is compared with what is left instead of being added to the
    // position. With 30 bytes left, a length of 21 just fits and 22 ends the reading.
    if (data.size() - at - kFrameHead - kFrameTail < length) break;  // torn tail
    ByteView payload(data.data() + at + kFrameHead, length);
    // The check above keeps these four bytes inside the data. A mismatch ends the reading, because
    // the start of the next frame cannot be trusted once this one is damaged.
    if (base::load_le<std::uint32_t>(payload.data() + length) != fnv1a(type, payload)) break;
    at += kFrameHead + length + kFrameTail;
    base::ByteReader r(payload);
    if (type == kIntentRecord || type == kUndoIntentRecord) {
      SaveIntent intent;
      intent.undo = type == kUndoIntentRecord;
      auto h = r.read_u32();
      auto seq = r.read_u64();
      auto block = read_str(r);
      auto torrents = read_str(r);
      if (!h || !seq || !block || !torrents) break;
      intent.height = *h;
      intent.sequence = *seq;
      intent.block_file = *block;
      intent.torrent_folder = *torrents;
      out.intent = std::move(intent);
    } else if (type == kBalanceRecord) {
      auto path = read_str(r);
      auto present = r.read_u8_field();
      auto content = read_str(r);
      if (!path || !present || !content) break;
      std::optional<Bytes> image;
      // With the flag at 0 the image stays none, which makes the restore delete the file.
      if (*present) image = Bytes(content->begin(), content->end());
      out.balance_images.emplace_back(*path, std::move(image));
    } else if (type == kRowMarksRecord) {
      auto n = r.read_u32();
      if (!n) break;
      for (std::uint32_t i = 0; i < *n; ++i) {
        auto table = read_str(r);
        auto id = r.read_i64();
        if (!table || !id) break;
        // Marks are added to the list, so several records of this type add up in the order
        // written.
        out.row_marks.push_back(RowMark{*table, *id});
      }
    } else if (type == kSignatureMarksRecord) {
      auto n = r.read_u32();
      if (!n) break;
      for (std::uint32_t i = 0; i < *n; ++i) {
        auto s = read_str(r);
        if (!s) break;
        out.signature_marks.push_back(*s);
      }
    }
  }
  return std::optional<JournalContents>(std::move(out));
}

// Each path through here deletes the journal as its last step, and every error returned before
// that leaves it in place, so the next start repeats the work from the beginning.
Result<RecoveryOutcome> recover_interrupted_save(const Store& db, const std::filesystem::path& balance_root,
                                                 const RecoveryMempool& mempool) {
  const std::filesystem::path file = save_journal_path(db);
  auto contents = read_save_journal(file);
  if (!contents) return std::unexpected(contents.error());
  RecoveryOutcome outcome;
  if (!*contents) return outcome;
  auto remove_journal = [&]() -> Result<void> {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      return std::unexpected("Failed to remove save journal: " + errno_text(errno));
    return sync_folder(file.parent_path());
  };
  const JournalContents& journal = **contents;
  if (!journal.intent) {  // torn before its intent was complete: nothing was changed
    if (auto r = remove_journal(); !r) return std::unexpected(r.error());
    return outcome;
  }
  outcome.height = journal.intent->height;
  outcome.undo = journal.intent->undo;
  auto sequence = read_save_sequence(db);
  if (!sequence) return std::unexpected("Failed to read save sequence: " + sequence.error());
  // With an intent of 8, a stored 7 means the unit never committed and a stored 8 that it did.
  const bool committed = *sequence >= journal.intent->sequence;
  const std::filesystem::path& block = journal.intent->block_file;
  auto remove_height_files = [&]() -> Result<void> {
    for (const std::filesystem::path& p : {block, std::filesystem::path(block.string() + ".tmp")})
      if (::unlink(p.c_str()) != 0 && errno != ENOENT)
        return std::unexpected("Failed to remove block file " + p.string() + ": " + errno_text(errno));
    // Without this test an empty folder would turn the name into a relative one, such as
    // "12.torrent" for height 12, and hit the working folder. Failures to remove torrent files are
    // ignored, unlike those for the block file.
    if (!journal.intent->torrent_folder.empty()) {
      const std::string h = std::to_string(journal.intent->height);
      for (const char* ending : {".torrent", ".torrent.tmp"})
        (void)::unlink((journal.intent->torrent_folder / (h + ending)).c_str());
    }
    return sync_folder(block.parent_path());
  };
  if (journal.intent->undo) {
    // A committed undo only had its files left to remove; an uncommitted one
    // had changed nothing but balance files.
    if (committed) {
      outcome.kind = RecoveryOutcome::Kind::Completed;
      // The flush comes before the removal: if the committed undo were lost in a crash, the chain
      // would hold the block again with its files gone.
      if (auto r = db.flush(); !r) return std::unexpected("Failed to flush the chain database: " + r.error());
      if (auto r = remove_height_files(); !r) return std::unexpected(r.error());
    } else {
      outcome.kind = RecoveryOutcome::Kind::TakenBack;
      // Stops at the first failure, unlike SaveJournal::restore_balance_files, since the kept
      // journal lets the next start try all the files again.
      for (const auto& [path, prior] : journal.balance_images)
        if (auto r = restore_balance_file(path, prior, balance_root); !r)
          return std::unexpected("Failed to restore balance file " + path.string() + ": " + r.error());
    }
    if (auto r = remove_journal(); !r) return std::unexpected(r.error());
    return outcome;
  }
  if (committed) {
    outcome.kind = RecoveryOutcome::Kind::Completed;
    // The unit is committed; the journal goes only once that is on disk.
    if (auto r = db.flush(); !r) return std::unexpected("Failed to flush the chain database: " + r.error());
    if (auto r = remove_journal(); !r) return std::unexpected(r.error());
    return outcome;
  }
  outcome.kind = RecoveryOutcome::Kind::TakenBack;
  for (const auto& [path, prior] : journal.balance_images)
    if (auto r = restore_balance_file(path, prior, balance_root); !r)
      return std::unexpected("Failed to restore balance file " + path.string() + ": " + r.error());
  if (auto r = remove_height_files(); !r) return std::unexpected(r.error());
  // Both callbacks are optional. Where one is unset, its marks stay as they are and the journal is
  // still deleted, so a caller with a mempool must supply them.
  if (!journal.row_marks.empty() && mempool.unmark_rows)
    if (auto r = mempool.unmark_rows(journal.row_marks); !r) return std::unexpected(r.error());
  if (!journal.signature_marks.empty() && mempool.unmark_signatures)
    if (auto r = mempool.unmark_signatures(journal.signature_marks); !r) return std::unexpected(r.error());
  if (auto r = remove_journal(); !r) return std::unexpected(r.error());
  return outcome;
}

}  // namespace tarnwickfell::store
