/*
 * Stores a record's name and text pairs in a single heap block and rebuilds that block on each
 * change. assign is the one place that lays a block out: it sorts, drops repeated names, measures,
 * allocates and writes. set and erase gather views of the present entries and pass them to assign,
 * while find and size walk the block. Since names are sorted and unique, equal contents give equal
 * bytes, which the comparison relies on.
 */
#include "records/column_values.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/memory_advice.h"

namespace orvane::records {

namespace {

char* allocate_block(std::size_t bytes) {
  void* p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  // A block of long cells (megabytes) comes in on huge pages: a few faults
  // instead of one per page.
  platform::advise_huge_pages(p, bytes);
  return static_cast<char*>(p);
}

void put_u32(char*& p, std::size_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  // Copied as bytes because a length can fall on an unaligned address after a text of odd size.
  std::memcpy(p, &u, 4);
  p += 4;
}

}  // namespace

ColumnValues::ColumnValues(const ColumnValues& other) {
  if (other.block_) {
    const std::uint32_t bytes = other.block_bytes();
    block_ = allocate_block(bytes);
    // The block holds lengths and text but no pointers, so a plain byte copy is a complete map.
    std::memcpy(block_, other.block_, bytes);
  }
}

ColumnValues& ColumnValues::operator=(const ColumnValues& other) {
  if (this != &other) {
    // The copy is made first: if the allocation throws, this map still has its old entries.
    ColumnValues copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void ColumnValues::release() {
  std::free(block_);
  block_ = nullptr;
}

std::optional<std::string_view> ColumnValues::find(std::string_view name) const {
  if (!block_) return std::nullopt;
  const char* p = block_ + kHeader;
  const char* end = block_ + block_bytes();
  while (p < end) {
    auto e = read_entry(p);
    if (e.name == name) return e.value;
    p = e.next;
  }
  return std::nullopt;
}

std::size_t ColumnValues::size() const {
  std::size_t n = 0;
  for_each([&](std::string_view, std::string_view) { ++n; });
  return n;
}

void ColumnValues::assign(std::span<const EntryView> entries) {
  if (entries.empty()) {
    release();
    return;
  }
  // Positions of the entries in name order (a stable insertion sort: a record
  // has a handful); of equal names the last one given.
  constexpr std::size_t kInline = 16;
  std::size_t inline_order[kInline];
  std::vector<std::size_t> heap_order;
  std::size_t* order = inline_order;
  if (entries.size() > kInline) {
    heap_order.resize(entries.size());
    order = heap_order.data();
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t k = i;
    // Strictly less, so equal names keep the order they were given in and the latest stands last.
    while (k > 0 && entries[i].first < entries[order[k - 1]].first) {
      order[k] = order[k - 1];
      --k;
    }
    order[k] = i;
  }
  std::size_t bytes = kHeader;
  std::size_t kept = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    // For the names b, a, b the order is 1, 0, 2; entry 0 is skipped because entry 2 has the same
    // name, which leaves 1, 2.
    if (k + 1 < entries.size() && entries[order[k + 1]].first == entries[order[k]].first) continue;
    // The 8 bytes are the two lengths. One entry "Key" with "abc" makes 4 + 8 + 3 + 3 = 18 bytes.
    bytes += 8 + entries[order[k]].first.size() + entries[order[k]].second.size();
    order[kept++] = order[k];
  }
  char* block = allocate_block(bytes);
  char* p = block;
  put_u32(p, bytes);
  for (std::size_t n = 0; n < kept; ++n) {
    const std::size_t i = order[n];
    const auto& [name, value] = entries[i];
    put_u32(p, name.size());
    put_u32(p, value.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!name.empty()) std::memcpy(p, name.data(), name.size());
    p += name.size();
    if (!value.empty()) std::memcpy(p, value.data(), value.size());
    p += value.size();
  }
  // The views may point into the old block: it goes only now.
  release();
  block_ = block;
}

void ColumnValues::set(std::string_view name, std::string_view value) {
  std::vector<EntryView> entries;
  for_each([&](std::string_view n, std::string_view v) { entries.emplace_back(n, v); });
  // Added last, so assign prefers it to an earlier entry of the same name.
  entries.emplace_back(name, value);
  assign(entries);
}

bool ColumnValues::erase(std::string_view name) {
  if (!contains(name)) return false;
  std::vector<EntryView> entries;
  for_each([&](std::string_view n, std::string_view v) {
    if (n != name) entries.emplace_back(n, v);
  });
  // Removing the last entry passes an empty list, which frees the block and makes empty() true
  // again.
  assign(entries);
  return true;
}

bool operator==(const ColumnValues& a, const ColumnValues& b) {
  // Without a block on one side, the maps are equal just when both have none.
  if (!a.block_ || !b.block_) return a.block_ == b.block_;
  const std::uint32_t bytes = a.block_bytes();
  return bytes == b.block_bytes() && std::memcmp(a.block_, b.block_, bytes) == 0;
}

}  // namespace orvane::records
