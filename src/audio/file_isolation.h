// Work on one file is isolated: an expected failure (AudioError) becomes the
// file's error text, and anything else thrown inside the work (a fault of the
// decoding code, an allocation failure) is logged as a crash and becomes
// "Orvane hit an internal error on this file: {}", so a run over many files
// carries on.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "audio/audio_error.h"
#include "audio/io/mapping_faults.h"

namespace orvane::audio {

// The outcome of one file's work: its value or its error text.
template <class T>
class FileOutcome {
 public:
  static FileOutcome success(T value) { return FileOutcome(std::move(value)); }
  static FileOutcome failure(std::string error) {
    FileOutcome o;
    o.error_ = std::move(error);
    return o;
  }
  bool ok() const { return value_.has_value(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  const std::string& error() const { return error_; }

 private:
  FileOutcome() = default;
  explicit FileOutcome(T v) : value_(std::move(v)) {}
  std::optional<T> value_;
  std::string error_;
};

// Logs the crash under "orvan_lib" and returns the per-file error text.
std::string internal_error_text(std::string_view path, std::exception_ptr error);

// Runs work() for the file at path. Void work gives FileOutcome<std::monostate>.
// A file that shrank under one of its mappings meanwhile fails with
// kChangedWhileReadText, whatever the work made of the zeros it read.
template <class F>
auto run_isolated(std::string_view path, F&& work) {
  using R = std::invoke_result_t<F&>;
  using T = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  clear_changed_while_read(path);
  auto changed = [&] { return take_changed_while_read(path); };
  try {
    if constexpr (std::is_void_v<R>) {
      work();
      if (changed()) return FileOutcome<T>::failure(kChangedWhileReadText);
      return FileOutcome<T>::success(std::monostate{});
    } else {
      auto value = work();
      if (changed()) return FileOutcome<T>::failure(kChangedWhileReadText);
      return FileOutcome<T>::success(std::move(value));
    }
  } catch (const AudioError& e) {
    if (changed()) return FileOutcome<T>::failure(kChangedWhileReadText);
    return FileOutcome<T>::failure(e.what());
  } catch (...) {
    if (changed()) return FileOutcome<T>::failure(kChangedWhileReadText);
    return FileOutcome<T>::failure(internal_error_text(path, std::current_exception()));
  }
}

}  // namespace orvane::audio
