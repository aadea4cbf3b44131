// The index's own inverted lists ("postings"), kept in the index file.
//
// Tables:
//   segments(id INTEGER PRIMARY KEY, docs INTEGER, entries INTEGER,
//            bytes INTEGER, lengths BLOB)
//   p<id>(term INTEGER PRIMARY KEY, list BLOB)      -- one per segment
//
// A segment holds the lists of the messages added to one PostingsBuilder.
// A list names the messages holding a term, highest id first: the first
// entry's id as it stands, every further entry its difference to the entry
// before (positive), each as a varint whose lowest bit says that a count
// above 1 follows as a second varint. `lengths` lists the segment's
// messages the same way (highest first, differences) each followed by its
// number of document tokens.
//
// Rows of p<id> are runs of lists in ascending order of the terms'
// places (a one-to-one mix of the key, see postings.cpp), keyed by the
// place of their first term: each item is varint(place - previous place;
// 0 for the first), varint(entries), varint(bytes), then the list. Small lists share a row
// (a few KB), so a segment of a million rare terms is a few thousand rows;
// a long list has a row of its own, which a cursor reads in pieces through
// SQLite's incremental blob reads, so walking the newest entries of a
// common term reads only the head of its list.
//
// Message ids are below 2^62 and not negative. Every function here works
// in the caller's transaction; none begins or ends one.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fs/fs.h"
#include "search/terms.h"

namespace qovrim::search {

// Memory for the builder's big arrays: on Linux mapped and asked for in
// huge pages (the builder touches tens of MB at random, and page-table
// walks would cost more than the reads), elsewhere from the heap.
void* big_allocate(std::size_t bytes);
void* big_reallocate(void* p, std::size_t old_bytes, std::size_t bytes);
void big_free(void* p, std::size_t bytes);
template <class T>
struct BigAllocator {
  using value_type = T;
  BigAllocator() = default;
  template <class U>
  BigAllocator(const BigAllocator<U>&) {}  // NOLINT: allocators convert
  T* allocate(std::size_t n) { return static_cast<T*>(big_allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { big_free(p, n * sizeof(T)); }
  bool operator==(const BigAllocator&) const { return true; }
};

fs::Error create_postings_tables(sqlite3* db);  // the segments table (in the caller's transaction)
fs::Error drop_postings_tables(sqlite3* db);    // every segment and the segments table

// Gathers messages' terms in memory and writes them out as one segment.
class PostingsBuilder {
 public:
  PostingsBuilder();
  ~PostingsBuilder();
  PostingsBuilder(const PostingsBuilder&) = delete;
  PostingsBuilder& operator=(const PostingsBuilder&) = delete;

  // One message: its id (not added to this builder before), its tokens and
  // its distinct terms with counts (a count of 0 is taken as 1).
  void add(std::int64_t doc, std::uint32_t tokens, std::span<const TermCount> terms);
  bool empty() const { return docs_.empty(); }
  // Bytes of what is gathered now, the term table counted whole (what an
  // earlier segment left for reuse is counted as it is used again).
  std::size_t memory() const;
  std::size_t term_table_memory() const { return table_.capacity() * sizeof(Term); }  // of memory()
  // Writes what was gathered as a new segment in the caller's open
  // transaction and empties the builder (keeping its memory for the next
  // segment). Returns the segment's id; 0 when the builder was empty (no
  // segment is written). An id out of range, or more than 4 GB gathered,
  // fails with BadInput.
  fs::Result<std::int64_t> write(sqlite3* db);

 private:
  // A term's last bytes are held in its slot until they fill it, then go
  // to the arena: an entry touches the slot's line only, mostly.
  static constexpr std::size_t kHeld = 11;
  struct alignas(32) Term {
    TermKey key;         // the term's place in the rows (see postings.cpp); kEmpty when the slot is free
    std::uint32_t last;  // the message (index into docs_) added last
    std::uint32_t pos;   // where its next byte goes in the arena
    std::uint32_t end;   // end of the data of its current slice; 0 while it has none (all its bytes held)
    std::uint8_t held_n;       // bytes held
    std::uint8_t held[kHeld];  // its bytes after those in the arena
  };
  void grow_table();
  void place_terms(std::span<const TermCount> terms);
  void hold(Term& t, std::uint64_t z, std::uint32_t count);
  void spill(Term& t);
  void append(Term& t, const std::uint8_t* bytes, std::size_t n);
  std::uint32_t new_slice(unsigned level, std::uint32_t prev);
  void gather(const Term& t, std::vector<std::uint8_t>& out) const;
  std::pair<const std::uint8_t*, const std::uint8_t*> bytes_of(Term& t, std::vector<std::uint8_t>& raw);
  std::vector<std::pair<TermKey, std::uint32_t>> terms_in_place_order() const;
  void reset();

  std::vector<Term, BigAllocator<Term>> table_;
  std::size_t used_ = 0;     // occupied slots
  int shift_ = 63;           // 63 - log2(table size): a place's slot is place >> shift_
  std::uint8_t* arena_ = nullptr;
  std::size_t arena_size_ = 0, arena_cap_ = 0;
  std::vector<std::pair<std::int64_t, std::uint32_t>> docs_;  // (id, tokens) in arrival order
  std::vector<TermKey> places_;  // add()'s: the places of a message's terms
  std::uint64_t entries_ = 0;
  bool bad_input_ = false, overflow_ = false;
};

class PostingsReader;

// The messages of one term, highest id first, over every segment.
class Cursor {
 public:
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  bool done() const { return lead_ < 0; }
  std::int64_t doc() const { return doc_; }         // valid when !done()
  std::uint32_t count() const { return count_; }    // the term's count in doc
  void next() {  // the next lower id
    // Mostly the next of the batch the leading segment's list decoded.
    if (bi_ + 1 < bn_ && bd_[bi_ + 1] > second_) {
      ++bi_;
      doc_ = bd_[bi_];
      count_ = bc_[bi_];
      return;
    }
    next_slow();
  }
  void seek(std::int64_t at_most);                  // the first id <= at_most
  std::int64_t size_estimate() const { return size_; }  // entries of the term in all segments (upper bound)

  struct Part;  // one segment's list

 private:
  friend class PostingsReader;
  Cursor();
  void choose();  // the part with the highest id (the heap's top) leads
  void sift_top();  // the top part went down: into its place in the heap
  void drop_top();  // the top part is done: out of the heap
  void next_slow();
  void sync();    // the leading part's place in its batch, from bi_
  // The leading part's batch: ids, counts, where the cursor is, how many.
  const std::int64_t* bd_ = nullptr;
  const std::uint32_t* bc_ = nullptr;
  std::size_t bi_ = 0, bn_ = 0;
  std::vector<std::unique_ptr<Part>> parts_;
  int lead_ = -1;
  std::int64_t second_ = -1;  // the highest id of the parts that do not lead
  std::int64_t doc_ = -1;
  std::uint32_t count_ = 0;
  std::int64_t size_ = 0;
};

// The statements a reader prepares for its segments, kept from one reader
// to the next on one connection: preparing one for every segment took a
// search about a twentieth of its time. A reader opened with them takes
// those of the segments it finds and prepares the others; those of
// segments gone are finalized. Cleared before the connection closes.
class SegmentStatements {
 public:
  SegmentStatements() = default;
  ~SegmentStatements() { clear(); }
  SegmentStatements(const SegmentStatements&) = delete;
  SegmentStatements& operator=(const SegmentStatements&) = delete;
  void clear();

 private:
  friend class PostingsReader;
  sqlite3* db_ = nullptr;
  std::vector<std::pair<std::int64_t, sqlite3_stmt*>> held_;  // by segment id, ascending
};

class PostingsReader {
 public:
  PostingsReader();
  ~PostingsReader();
  PostingsReader(const PostingsReader&) = delete;
  PostingsReader& operator=(const PostingsReader&) = delete;

  // Reads the list of segments; call within the caller's read transaction,
  // and keep the reader (and its cursors) only as long as that transaction.
  // With `kept`, the segments' statements are taken from there and left
  // there (they must outlive the reader); else the reader's own.
  fs::Error open(sqlite3* db, SegmentStatements* kept = nullptr);
  // Empty cursor (done()) when no segment has the term. An error of SQLite
  // while reading shows as `failure()` and ends the cursor. A cursor lives
  // no longer than its reader.
  std::unique_ptr<Cursor> cursor(TermKey key) const;
  std::int64_t documents() const { return documents_; }  // messages in all segments
  // Every message's token count (for ranking), ascending by id.
  fs::Result<std::vector<std::pair<std::int64_t, std::uint32_t>>> lengths() const;
  const fs::Error& failure() const { return failure_; }

  struct Segment;

 private:
  void close();
  sqlite3* db_ = nullptr;
  SegmentStatements own_;
  std::vector<std::unique_ptr<Segment>> segments_;
  std::int64_t documents_ = 0;
  mutable fs::Error failure_;
};

struct MergeReport {
  int merged = 0;                     // segments merged away (the old segments removed)
  std::vector<std::int64_t> dropped;  // dead ids left out, ascending (the caller deletes their rows)
  fs::Error error;
};
// The tiered merge (or every segment into one with `everything`), in the
// caller's open transaction; on an error (Cancelled when `cancel` was set)
// the caller rolls the transaction back. `dead`: ids of removed messages,
// sorted ascending.
//
// Tiers: when 8 or more segments lie within a factor of 8 of each other in
// `bytes`, they become one; segments of 16 MB and more (a full build's)
// are never merged by tiers, only by `everything`. Repeated until no tier
// is full.
MergeReport merge_segments(sqlite3* db, const std::vector<std::int64_t>& dead, bool everything,
                           const std::atomic<bool>* cancel = nullptr);
// Whether the tiered merge would merge segments now (a tier is full), so
// that a caller need not gather the dead ids when it would not.
fs::Result<bool> tier_full(sqlite3* db);

}  // namespace qovrim::search
