// Reads the compact form of an array answer's piece back in C++, the way the
// page does (a reader of the layout written out in compact_answer.h), so that
// tests can compare it with what a JSON parser makes of the text.
#pragma once

#include "shell/compact_answer.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::test {

// Reads the compact form back as the page does, with a reader of the layout
// written out in the header, into values to compare with what a JSON parser
// makes of the text.
struct CompactReader {
  explicit CompactReader(std::string_view bytes = {}) : in(bytes) {}
  std::string_view in;
  std::size_t at = 0;
  std::vector<std::string> table;
  std::vector<std::vector<std::string>> shapes;
  std::size_t parts = 0;
  std::size_t resets = 0;
  std::size_t kept_total = 0;
  std::size_t wide_bytes = 0;

  template <typename T>
  std::vector<T> array(std::size_t& o, std::size_t n) const {
    if (o + n * sizeof(T) > in.size()) throw std::runtime_error("cut short");
    std::vector<T> out(n);
    if (n) std::memcpy(out.data(), in.data() + o, n * sizeof(T));
    o += n * sizeof(T);
    return out;
  }

  std::uint32_t u32(std::size_t where) const {
    if (where + 4 > in.size()) throw std::runtime_error("cut short");
    std::uint32_t v;
    std::memcpy(&v, in.data() + where, 4);
    return v;
  }

  // Cuts `count` strings off the narrow or wide text by their UTF-16 lengths.
  static std::vector<std::string> cut(const std::vector<std::uint32_t>& lengths, std::string_view& narrow,
                                      std::string_view& wide) {
    std::vector<std::string> out;
    for (std::uint32_t word : lengths) {
      std::string_view& from = (word & 0x80000000u) ? wide : narrow;
      const std::size_t want = word & 0x7FFFFFFFu;
      std::size_t bytes = 0;
      std::size_t got = 0;
      while (got < want && bytes < from.size()) {
        const auto c = static_cast<unsigned char>(from[bytes]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        got += n == 4 ? 2 : 1;
        bytes += n;
      }
      if (got != want || bytes > from.size()) throw std::runtime_error("string lengths do not fit");
      out.emplace_back(from.substr(0, bytes));
      from.remove_prefix(bytes);
    }
    return out;
  }

  template <typename Json = nlohmann::ordered_json>
  Json read() {
    if (u32(0) != shell::kCompactMagic) throw std::runtime_error("no magic");
    const std::uint32_t count = u32(8);
    at = 16;
    Json all = Json::array();
    for (std::uint32_t p = 0; p < count; ++p) {
      ++parts;
      std::uint32_t h[10];
      for (int i = 0; i < 10; ++i) h[i] = u32(at + 4 * i);
      const auto [elements, reset, tape_words, number_count, kept_count, own_count, narrow_bytes, wide, shape_bytes,
                  zero] = h;
      if (zero != 0) throw std::runtime_error("not zero");
      std::size_t o = at + 40;
      const auto numbers = array<double>(o, number_count);
      const auto tape = array<std::int32_t>(o, tape_words);
      const auto kept_lengths = array<std::uint32_t>(o, kept_count);
      const auto own_lengths = array<std::uint32_t>(o, own_count);
      std::string_view narrow = in.substr(o, narrow_bytes);
      std::string_view wide_text = in.substr(o + narrow_bytes, wide);
      wide_bytes += wide;
      o += narrow_bytes + wide;
      const auto kept = cut(kept_lengths, narrow, wide_text);
      const auto own = cut(own_lengths, narrow, wide_text);
      if (!narrow.empty() || !wide_text.empty()) throw std::runtime_error("strings left over");
      const auto fresh_shapes = nlohmann::json::parse(in.substr(o, shape_bytes));
      o += shape_bytes;
      at = (o + 7) / 8 * 8;
      if (reset) {
        ++resets;
        table.clear();
        shapes.clear();
      }
      kept_total += kept.size();
      for (const auto& s : kept) table.push_back(s);
      for (const auto& keys : fresh_shapes) shapes.push_back(keys.get<std::vector<std::string>>());
      std::size_t t = 0;
      std::size_t next_number = 0;
      std::size_t next_own = 0;
      std::function<Json()> value = [&]() -> Json {
        const std::int32_t w = tape.at(t++);
        const std::uint32_t payload = static_cast<std::uint32_t>(w) >> 3;
        switch (w & 7) {
          case 0: return w >> 3;
          case 1: return table.at(payload);
          case 2: return numbers.at(next_number++);
          case 3: {
            Json a = Json::array();
            for (std::uint32_t i = 0; i < payload; ++i) a.push_back(value());
            return a;
          }
          case 4: {
            Json obj = Json::object();
            for (const auto& k : shapes.at(payload)) obj[k] = value();
            return obj;
          }
          case 5: return payload == 0 ? Json(nullptr) : Json(payload == 2);
          case 6: {
            // Keys set one by one, in the text's order (the page's objects then
            // put array indexes first, as its parser's do).
            Json obj = Json::object();
            for (std::uint32_t i = 0; i < payload; ++i) {
              const Json key = value();
              if (!key.is_string()) throw std::runtime_error("a key that is no string");
              obj[key.template get<std::string>()] = value();
            }
            return obj;
          }
          case 7: return own.at(next_own++);
        }
        throw std::runtime_error("unknown tag");
      };
      for (std::uint32_t i = 0; i < elements; ++i) all.push_back(value());
      if (t != tape.size() || next_number != numbers.size() || next_own != own.size())
        throw std::runtime_error("tape, numbers or strings left over");
    }
    if (at != in.size()) throw std::runtime_error("bytes left over");
    return all;
  }
};

// The value of an unpacked piece: its compact form read back, or its JSON text parsed.
inline nlohmann::json read_piece(const std::string& unpacked) {
  if (unpacked.size() >= 4 && unpacked[0] == '\0') return CompactReader(unpacked).read<nlohmann::json>();
  return nlohmann::json::parse(unpacked);
}

}  // namespace orvane::test
