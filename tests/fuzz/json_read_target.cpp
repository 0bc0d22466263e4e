#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "core/json_read.h"
#include "fuzz_targets.h"

namespace orvane::fuzz {

// The first byte picks a small depth limit (so the fuzzer reaches it with
// short inputs); the rest is the text. The library's own acceptor, which
// builds nothing, is the judge of what is JSON.
int json_read(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = 1 + data[0] % 16;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto read = core::read_json(text, limit);
  // Noting the repeats of a call's arguments changes nothing of what is read,
  // and a text that does not read notes nothing.
  core::RepeatedMembers repeated;
  auto noted = core::read_json_noting_repeats(text, "args", repeated, limit);
  if (noted.ok() != read.ok()) std::abort();
  if (read.ok() ? noted.value != read.value : !noted.value.is_discarded() || !repeated.empty()) std::abort();
  if (read.ok()) {
    if (!nlohmann::json::accept(text)) std::abort();
    // What was read writes out and reads back the same, within the limit.
    auto again = core::read_json(read.value.dump(), limit);
    if (!again.ok() || again.value != read.value) std::abort();
  } else {
    if (!read.value.is_discarded() || read.error.empty()) std::abort();
    const bool too_deep = read.error.rfind("nested deeper than ", 0) == 0;
    if (!too_deep && nlohmann::json::accept(text)) std::abort();
  }
  return 0;
}

}  // namespace orvane::fuzz
