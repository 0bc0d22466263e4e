/*
 * Runs the JSON library's event parser into its own tree builder through a wrapper that counts
 * open containers, so a text nested too deep is stopped in mid-parse. The public readers share
 * read_with and differ in whether a RepeatNoter hears the same events. The result holds either a
 * value and an empty error, or an error and a discarded value.
 */
#include "core/json_read.h"

#include <fmt/format.h>

#include <new>

#include "core/repeat_noter.h"

namespace orvane::core {

using nlohmann::json;

namespace {

// The library's own value builder, with a count of open arrays and objects:
// one level too many stops the read there, before anything deeper exists.
// With a noter, the same events tell it the members read.
class BoundedBuilder {
 public:
  // The false tells the library's builder not to throw on parse errors; this class records their
  // text in parse_error instead.
  BoundedBuilder(json& out, std::size_t max_depth, RepeatNoter* noter)
      : dom_(out, false), max_depth_(max_depth), noter_(noter) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return open(true) && dom_.start_object(n); }
  bool key(json::string_t& k) {
    if (noter_) noter_->key(k);
    return dom_.key(k);
  }
  bool end_object() {
    close();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return open(false) && dom_.start_array(n); }
  bool end_array() {
    close();
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

  std::string error;

 private:
  // Called before the tree builder sees the container. With a limit of 2, "[[[" raises the depth
  // to 3 at the third bracket, and the false result makes the parser stop.
  bool open(bool object) {
    if (++depth_ > max_depth_) {
      error = fmt::format("nested deeper than {} levels", max_depth_);
      return false;
    }
    if (noter_) noter_->open(object);
    return true;
  }
  void close() {
    --depth_;
    if (noter_) noter_->close();
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  RepeatNoter* noter_;
};

JsonRead read_with(std::string_view text, std::size_t max_depth, RepeatNoter* noter) {
  JsonRead out;
  try {
    BoundedBuilder builder(out.value, max_depth, noter);
    // The final true asks for strict reading: anything but white space after the first complete
    // value is an error.
    bool done = json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
    if (!done || !builder.error.empty()) out.error = builder.error.empty() ? "unreadable JSON" : builder.error;
  } catch (const json::exception& e) {
    out.error = e.what();
  } catch (const std::bad_alloc&) {
    out.error = "not enough memory to read it";
  }
  // A failed read can leave a half-built tree in the value, so it is replaced before anyone can
  // use it.
  if (!out.ok()) out.value = json(json::value_t::discarded);
  return out;
}

}  // namespace

JsonRead read_json(std::string_view text, std::size_t max_depth) { return read_with(text, max_depth, nullptr); }

JsonRead read_json_noting_repeats(std::string_view text, std::string_view holder, RepeatedMembers& repeated,
                                  std::size_t max_depth) {
  RepeatNoter noter(holder, repeated);
  JsonRead out = read_with(text, max_depth, &noter);
  // Members noted before the failure are dropped.
  if (!out.ok()) repeated.clear();
  return out;
}

json read_json_or_discarded(std::string_view text, std::size_t max_depth) {
  return read_json(text, max_depth).value;
}

}  // namespace orvane::core
