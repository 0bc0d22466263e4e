#include "shell/compact_answer.h"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <optional>
#include <unordered_map>
#include <vector>

namespace orvane::shell {

namespace {

// The tags of tape words (see the header). A number and a string of the part
// alone are the next of their kind: their payload is zero, which compresses.
enum Tag : std::uint32_t { kInt = 0, kStr = 1, kNum = 2, kArr = 3, kObj = 4, kLit = 5, kBag = 6, kOwn = 7 };

constexpr std::int64_t kSmallest = -(std::int64_t{1} << 28);
constexpr std::int64_t kLargest = (std::int64_t{1} << 28) - 1;
// How many strings the table holds before it starts afresh.
constexpr std::uint32_t kTableLimit = 1u << 16;
// Strings longer than this (in UTF-16 units) are never kept.
constexpr std::size_t kKeptLength = 4096;
// How many key lists one table knows; past that the piece goes as JSON.
constexpr std::uint32_t kShapeLimit = 4096;
// A column whose strings are looked up this many times and found fewer than
// one time in eight holds texts of its own: they are no longer looked up.
constexpr std::uint32_t kColumnTrial = 1024;
constexpr std::size_t kMostDepth = 512;

struct Failed {};
// An object the page must build key by key: a key that is an array index
// (objects put those first) or a repeated one.
struct KeyByKey {};

// Whether its strings repeat: the values under one key of one key list, or
// those in no key list.
struct Column {
  std::uint32_t looked = 0;
  std::uint32_t found = 0;
  bool keep = true;
};

// A key list as a path of keys; the column of a key's values is its node's.
struct ShapeNode {
  ShapeNode* parent = nullptr;
  std::string key;
  std::uint32_t depth = 0;
  std::int64_t id = -1;
  Column column;
  std::unordered_map<std::string, std::unique_ptr<ShapeNode>> next;
  ShapeNode* last = nullptr;  // the child found last, tried first
};

bool is_index_key(std::string_view k) {
  if (k.empty() || k.size() > 10 || (k.size() > 1 && k[0] == '0')) return false;
  std::uint64_t v = 0;
  for (char c : k) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v < 0xFFFFFFFFull;
}

void put_u32(std::string& out, std::uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);  // the page reads little-endian; so is every machine we run on
  out.append(b, 4);
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The JSON string of a key list, for the page's JSON.parse.
void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      static const char* const kHex = "0123456789abcdef";
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

// The blocks the table takes past its scratch block, counted so that the
// scratch can be made to hold them all the next time.
class CountedBlocks final : public std::pmr::memory_resource {
 public:
  std::size_t most() const { return most_; }

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    void* p = std::pmr::new_delete_resource()->allocate(bytes, align);
    live_ += bytes;
    most_ = std::max(most_, live_);
    return p;
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t align) override {
    std::pmr::new_delete_resource()->deallocate(p, bytes, align);
    live_ -= bytes;
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::size_t live_ = 0, most_ = 0;
};

using StringTable = std::pmr::unordered_map<std::string_view, std::uint32_t>;

class Writer {
 public:
  Writer(std::string_view text, std::size_t part_text, CompactScratch& scratch)
      : text_(text),
        part_text_(std::max<std::size_t>(part_text, 1)),
        table_memory_(scratch.data(), scratch.size(), &table_blocks_) {}

  // The bytes the table wanted past its scratch block, at most.
  std::size_t table_overflow() const { return table_blocks_.most(); }

  // Writes the compact form into `out` (what it held is dropped, its
  // memory kept): each part goes straight after the ones before it.
  void write(std::string& out) {
    out.clear();
    put_u32(out, kCompactMagic);
    put_u32(out, static_cast<std::uint32_t>(text_.size()));
    put_u32(out, 0);  // the number of parts, once known
    put_u32(out, 0);
    std::uint32_t parts = 0;
    skip_space();
    expect('[');
    skip_space();
    if (peek() == ']') {
      ++at_;
    } else {
      bool first_part = true;
      for (;;) {
        const std::size_t part_start = at_;
        start_part(first_part);
        first_part = false;
        bool ended = false;
        for (;;) {
          value(loose_);
          ++count_;
          skip_space();
          const char c = next();
          if (c == ']') {
            ended = true;
            break;
          }
          if (c != ',') throw Failed{};
          skip_space();
          // A new part once this one holds enough, unless little is left.
          if (at_ - part_start >= part_text_ && text_.size() - at_ > part_text_ / 2) break;
        }
        finish_part(out);
        ++parts;
        if (ended) break;
      }
    }
    skip_space();
    if (at_ != text_.size()) throw Failed{};
    if (parts == 0) {
      start_part(true);
      finish_part(out);
      ++parts;
    }
    std::memcpy(out.data() + 8, &parts, 4);
  }

 private:
  // ---------------------------------------------------------------- reading
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  char next() {
    if (at_ >= text_.size()) throw Failed{};
    return text_[at_++];
  }
  void expect(char c) {
    if (next() != c) throw Failed{};
  }
  void skip_space() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++at_;
    }
  }
  void literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) throw Failed{};
    at_ += word.size();
  }

  unsigned hex4() {
    if (at_ + 4 > text_.size()) throw Failed{};
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else throw Failed{};
    }
    return v;
  }

  // Reads a string (after its opening quote) into `s` as UTF-8; its length
  // in UTF-16 units.
  std::size_t string(std::string& s) {
    s.clear();
    wide_ = false;
    std::size_t units = 0;
    for (;;) {
      const std::size_t from = at_;
      while (at_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[at_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++at_;
      }
      s.append(text_.data() + from, at_ - from);
      units += at_ - from;
      const auto c = static_cast<unsigned char>(next());
      if (c == '"') return units;
      if (c < 0x20) throw Failed{};
      if (c >= 0x80) {
        utf8proc_int32_t cp = 0;
        const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text_.data() + at_ - 1);
        const auto n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text_.size() - at_ + 1), &cp);
        if (n <= 0 || cp < 0x80 || (cp >= 0xD800 && cp < 0xE000)) throw Failed{};
        s.append(text_.data() + at_ - 1, static_cast<std::size_t>(n));
        wide_ = wide_ || cp > 0xFF;
        at_ += static_cast<std::size_t>(n) - 1;
        units += cp >= 0x10000 ? 2 : 1;
        continue;
      }
      // An escape.
      const char e = next();
      switch (e) {
        case '"': s.push_back('"'); break;
        case '\\': s.push_back('\\'); break;
        case '/': s.push_back('/'); break;
        case 'b': s.push_back('\b'); break;
        case 'f': s.push_back('\f'); break;
        case 'n': s.push_back('\n'); break;
        case 'r': s.push_back('\r'); break;
        case 't': s.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = hex4();
          if (cp >= 0xDC00 && cp < 0xE000) throw Failed{};  // a lone low surrogate
          if (cp >= 0xD800 && cp < 0xDC00) {
            if (next() != '\\' || next() != 'u') throw Failed{};
            const std::uint32_t low = hex4();
            if (low < 0xDC00 || low >= 0xE000) throw Failed{};
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(s, cp);
          wide_ = wide_ || cp > 0xFF;
          units += cp >= 0x10000 ? 2 : 1;
          continue;
        }
        default: throw Failed{};
      }
      ++units;
    }
  }

  // A number token as JSON writes it; its value.
  double number() {
    const std::size_t from = at_;
    auto digit = [&] { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; };
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else {
      if (!digit()) throw Failed{};
      while (digit()) ++at_;
    }
    if (peek() == '.') {
      ++at_;
      if (!digit()) throw Failed{};
      while (digit()) ++at_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digit()) throw Failed{};
      while (digit()) ++at_;
    }
    double v = 0;
    const auto r = std::from_chars(text_.data() + from, text_.data() + at_, v);
    if (r.ec != std::errc() || r.ptr != text_.data() + at_ || !std::isfinite(v)) throw Failed{};
    return v;
  }

  // The members of an array or an object, up to `close`, each read by `each`,
  // with commas between them.
  template <typename Each>
  void members(char close, Each each) {
    skip_space();
    if (peek() == close) {
      ++at_;
      return;
    }
    for (;;) {
      each();
      skip_space();
      const char d = next();
      if (d == close) return;
      if (d != ',') throw Failed{};
    }
  }

  // --------------------------------------------------------------- writing
  void push(std::uint32_t payload, Tag tag) { tape_.push_back(static_cast<std::int32_t>((payload << 3) | tag)); }

  void value(Column& column) {
    if (++depth_ > kMostDepth) throw Failed{};
    skip_space();
    const char c = peek();
    if (c == '"') {
      ++at_;
      const std::size_t units = string(scratch_);
      put_string(scratch_, units, column);
    } else if (c == '[') {
      ++at_;
      const std::size_t slot = tape_.size();
      tape_.push_back(0);
      std::uint32_t n = 0;
      members(']', [&] {
        value(column);  // the elements of an array count as values of the array's column
        ++n;
      });
      tape_[slot] = static_cast<std::int32_t>((n << 3) | kArr);
    } else if (c == '{') {
      ++at_;
      object();
    } else if (c == 't') {
      literal("true");
      push(2, kLit);
    } else if (c == 'f') {
      literal("false");
      push(1, kLit);
    } else if (c == 'n') {
      literal("null");
      push(0, kLit);
    } else {
      const double v = number();
      if (std::floor(v) == v && v >= static_cast<double>(kSmallest) && v <= static_cast<double>(kLargest) &&
          !(v == 0 && std::signbit(v))) {
        push(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)), kInt);
      } else {
        push(0, kNum);
        numbers_.push_back(v);
      }
    }
    --depth_;
  }

  // What an object's values may have added that a second reading of it
  // must take back: the part's own strings and numbers are taken in order.
  struct Mark {
    std::size_t at, tape, numbers, own, own_narrow, own_wide;
  };

  void object() {
    const Mark mark{at_, tape_.size(), numbers_.size(), own_units_.size(), own_narrow_.size(), own_wide_.size()};
    const std::size_t slot = tape_.size();
    tape_.push_back(0);
    ShapeNode* node = root_.get();
    std::string key;
    try {
      members('}', [&] {
        skip_space();
        expect('"');
        string(key);
        node = child(node, key);  // only this object's keys throw KeyByKey here
        skip_space();
        expect(':');
        value(node->column);
      });
    } catch (const KeyByKey&) {
      // Read again as keys and values. Strings it kept stay in the table, unused.
      at_ = mark.at;
      tape_.resize(mark.tape);
      numbers_.resize(mark.numbers);
      own_units_.resize(mark.own);
      own_narrow_.resize(mark.own_narrow);
      own_wide_.resize(mark.own_wide);
      key_by_key();
      return;
    }
    if (node->id < 0) {
      if (shape_count_ >= kShapeLimit) throw Failed{};
      node->id = shape_count_++;
      std::vector<const std::string*> keys(node->depth);
      for (ShapeNode* n = node; n->parent; n = n->parent) keys[n->depth - 1] = &n->key;
      shapes_json_.push_back(shapes_json_.empty() ? '[' : ',');
      shapes_json_.push_back('[');
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) shapes_json_.push_back(',');
        append_json_string(shapes_json_, *keys[i]);
      }
      shapes_json_.push_back(']');
    }
    tape_[slot] = static_cast<std::int32_t>((static_cast<std::uint32_t>(node->id) << 3) | kObj);
  }

  // An object (after its opening brace) as its number of keys, then each key
  // and value, for the page to set one by one as its JSON parser would.
  void key_by_key() {
    const std::size_t slot = tape_.size();
    tape_.push_back(0);
    std::uint32_t n = 0;
    members('}', [&] {
      skip_space();
      expect('"');
      const std::size_t units = string(scratch_);
      put_string(scratch_, units, loose_);
      skip_space();
      expect(':');
      value(loose_);
      ++n;
    });
    tape_[slot] = static_cast<std::int32_t>((n << 3) | kBag);
  }

  // The node of `key` after `node`'s keys. A new one is checked once: a
  // repeated key, or a key that is an array index (which objects put first),
  // makes an object the page builds key by key.
  ShapeNode* child(ShapeNode* node, const std::string& key) {
    if (node->last && node->last->key == key) return node->last;
    auto found = node->next.find(key);
    if (found == node->next.end()) {
      if (is_index_key(key)) throw KeyByKey{};
      for (ShapeNode* n = node; n->parent; n = n->parent)
        if (n->key == key) throw KeyByKey{};
      auto made = std::make_unique<ShapeNode>();
      made->parent = node;
      made->key = key;
      made->depth = node->depth + 1;
      found = node->next.emplace(key, std::move(made)).first;
    }
    node->last = found->second.get();
    return node->last;
  }

  // A string's length in the part: its UTF-16 units, the top bit set when it
  // is among the wide strings.
  std::uint32_t length_word(std::size_t units) const {
    if (units >= 0x80000000u) throw Failed{};
    return static_cast<std::uint32_t>(units) | (wide_ ? 0x80000000u : 0u);
  }

  void put_string(const std::string& s, std::size_t units, Column& column) {
    if (column.keep && units <= kKeptLength) {
      const auto found = strings_->find(std::string_view(s));
      if (column.looked < kColumnTrial) {
        ++column.looked;
        if (found != strings_->end()) ++column.found;
        else if (column.looked == kColumnTrial && column.found * 8 < kColumnTrial) column.keep = false;
      }
      if (found != strings_->end()) {
        push(found->second, kStr);
        return;
      }
      if (column.keep) {
        const std::uint32_t fresh = string_count_++;
        auto* bytes = static_cast<char*>(table_memory_.allocate(std::max<std::size_t>(s.size(), 1), 1));
        std::memcpy(bytes, s.data(), s.size());
        strings_->emplace(std::string_view(bytes, s.size()), fresh);
        (wide_ ? kept_wide_ : kept_narrow_) += s;
        kept_units_.push_back(length_word(units));
        push(fresh, kStr);
        return;
      }
    }
    push(0, kOwn);
    (wide_ ? own_wide_ : own_narrow_) += s;
    own_units_.push_back(length_word(units));
  }

  void start_part(bool first) {
    reset_ = first || string_count_ >= kTableLimit;
    if (reset_) {
      // The table starts afresh in its block: the old one's memory is
      // let go of at once.
      strings_.reset();
      table_memory_.release();
      strings_.emplace(&table_memory_);
      strings_->reserve(kTableLimit);
      string_count_ = 0;
      root_ = std::make_unique<ShapeNode>();
      shape_count_ = 0;
      loose_ = Column{};
    }
    count_ = 0;
    tape_.clear();
    numbers_.clear();
    kept_narrow_.clear();
    kept_wide_.clear();
    own_narrow_.clear();
    own_wide_.clear();
    kept_units_.clear();
    own_units_.clear();
    shapes_json_.clear();
  }

  // Appends the part read since start_part to `out`.
  void finish_part(std::string& out) {
    if (shapes_json_.empty()) shapes_json_.push_back('[');
    shapes_json_.push_back(']');
    out.reserve(out.size() + 40 + numbers_.size() * 8 + tape_.size() * 4 + (kept_units_.size() + own_units_.size()) * 4 +
                kept_narrow_.size() + kept_wide_.size() + own_narrow_.size() + own_wide_.size() + shapes_json_.size() + 8);
    for (std::uint32_t v : {count_, reset_ ? 1u : 0u, static_cast<std::uint32_t>(tape_.size()),
                            static_cast<std::uint32_t>(numbers_.size()), static_cast<std::uint32_t>(kept_units_.size()),
                            static_cast<std::uint32_t>(own_units_.size()), static_cast<std::uint32_t>(kept_narrow_.size() + own_narrow_.size()),
                            static_cast<std::uint32_t>(kept_wide_.size() + own_wide_.size()), static_cast<std::uint32_t>(shapes_json_.size()),
                            0u})
      put_u32(out, v);
    out.append(reinterpret_cast<const char*>(numbers_.data()), numbers_.size() * sizeof(double));
    out.append(reinterpret_cast<const char*>(tape_.data()), tape_.size() * sizeof(std::int32_t));
    out.append(reinterpret_cast<const char*>(kept_units_.data()), kept_units_.size() * 4);
    out.append(reinterpret_cast<const char*>(own_units_.data()), own_units_.size() * 4);
    out += kept_narrow_;
    out += own_narrow_;
    out += kept_wide_;
    out += own_wide_;
    out += shapes_json_;
    out.resize((out.size() + 7) / 8 * 8, '\0');
  }

  std::string_view text_;
  std::size_t part_text_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
  std::string scratch_;

  CountedBlocks table_blocks_;
  std::pmr::monotonic_buffer_resource table_memory_;
  // The repeated strings: keys and nodes in table_memory_. Made by start_part.
  std::optional<StringTable> strings_;
  std::uint32_t string_count_ = 0;
  std::unique_ptr<ShapeNode> root_ = std::make_unique<ShapeNode>();
  std::uint32_t shape_count_ = 0;
  Column loose_;

  bool reset_ = true;
  std::uint32_t count_ = 0;
  std::vector<std::int32_t> tape_;
  std::vector<double> numbers_;
  bool wide_ = false;  // the string read last holds a character past U+00FF
  std::string kept_narrow_, kept_wide_, own_narrow_, own_wide_;
  std::vector<std::uint32_t> kept_units_;
  std::vector<std::uint32_t> own_units_;
  std::string shapes_json_;
};

}  // namespace

void CompactScratch::hold(std::size_t bytes) {
  constexpr std::size_t kStep = std::size_t{1} << 20;
  bytes = (std::max<std::size_t>(bytes, 1) + kStep - 1) / kStep * kStep;
  if (bytes <= size_) return;
  block_.reset();
  block_.reset(new std::byte[bytes]);
  size_ = bytes;
}

bool compact_array_piece_into(std::string_view piece, std::string& out, std::size_t part_text,
                              CompactScratch& scratch) {
  if (piece.size() >= 0xFFFFFFFFull) return false;
  if (scratch.size() == 0) scratch.hold(1);
  bool written = true;
  std::size_t overflow = 0;
  {
    Writer writer(piece, part_text, scratch);
    try {
      writer.write(out);
    } catch (const Failed&) {
      written = false;
    }
    overflow = writer.table_overflow();
  }
  if (overflow > 0) scratch.hold(scratch.size() + overflow);
  return written;
}

bool compact_array_piece_into(std::string_view piece, std::string& out, std::size_t part_text) {
  CompactScratch scratch;
  return compact_array_piece_into(piece, out, part_text, scratch);
}

std::optional<std::string> compact_array_piece(std::string_view piece, std::size_t part_text) {
  std::string out;
  if (!compact_array_piece_into(piece, out, part_text)) return std::nullopt;
  return out;
}

}  // namespace orvane::shell
