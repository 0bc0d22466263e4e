/*
 * Keeps settings as one JSON object in memory and on disk. The constructor loads the file, get
 * reads the copy in memory, and set changes a copy, writes it to a temporary file, renames that
 * over the real one and only then adopts it in memory. SettingsStores hands out one shared store
 * per normalized path in a single folder, so users of the same file share one object and one
 * mutex.
 */
#include "shell/settings_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace orvane::shell {

namespace fs = std::filesystem;

namespace {
std::string errno_text() { return std::strerror(errno); }

void write_all(int fd, const std::string& text, const fs::path& tmp) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // A write may take fewer bytes than asked for, so the pointer and the count move on by n: of
    // 10 bytes with 4 taken, the next call starts at offset 4 with 6 left.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw StoreError(fmt::format("Could not write the settings file {}: {}", tmp.string(), errno_text()));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}
}  // namespace

SettingsStore::SettingsStore(fs::path file) : file_(std::move(file)), data_(nlohmann::ordered_json::object()) {
  std::error_code ec;
  if (!fs::exists(file_, ec)) return;
  std::ifstream in(file_, std::ios::binary);
  if (!in) throw StoreError(fmt::format("Could not read the settings file {}", file_.string()));
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  // An empty or blank file counts as an empty store; the parser would reject it as damaged.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
  try {
    auto parsed = nlohmann::ordered_json::parse(text);
    // Caught by the handler below, so a valid but non-object file, such as [1, 2], gets the same
    // "damaged" message with this text in the brackets.
    if (!parsed.is_object()) throw StoreError("not a JSON object");
    data_ = std::move(parsed);
  } catch (const std::exception& e) {
    throw StoreError(fmt::format(
        "The settings file {} is damaged ({}). It was left as it is; move it away to start with empty settings.",
        file_.string(), e.what()));
  }
}

std::optional<nlohmann::json> SettingsStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  // A converted copy, so the caller can use it after the lock is released.
  return nlohmann::json(*it);
}

void SettingsStore::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  // The lock is held through the write: two threads setting keys would otherwise share one
  // temporary file name, and the later one could drop the earlier one's key.
  auto next = data_;
  next[key] = nlohmann::ordered_json(value);
  write(next);
  data_ = std::move(next);
}

void SettingsStore::write(const nlohmann::ordered_json& data) const {
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) throw StoreError(fmt::format("Could not create the folder {}: {}", file_.parent_path().string(), ec.message()));
  fs::path tmp = file_;
  // The temporary file lies beside the target because rename cannot cross file systems; the
  // process id keeps two running processes apart, as in "orvn-save-store.412.tmp".
  tmp += fmt::format(".{}.tmp", ::getpid());
  std::string text = data.dump(2);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw StoreError(fmt::format("Could not write the settings file {}: {}", tmp.string(), errno_text()));
  try {
    write_all(fd, text, tmp);
    // The data must reach the disk before the rename, or a crash could leave the real name on an
    // incomplete file.
    if (::fsync(fd) != 0) throw StoreError(fmt::format("Could not write the settings file {}: {}", tmp.string(), errno_text()));
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(tmp.c_str(), file_.c_str()) != 0) {
    // Taken before unlink, which may change errno.
    std::string err = errno_text();
    ::unlink(tmp.c_str());
    throw StoreError(fmt::format("Could not replace the settings file {}: {}", file_.string(), err));
  }
}

SettingsStores::SettingsStores(fs::path folder) : folder_(folder.lexically_normal()) {
  // A trailing slash leaves an empty last component: "/d/app/" becomes "/d/app", the form
  // parent_path gives in open.
  if (!folder_.has_filename()) folder_ = folder_.parent_path();
}

std::shared_ptr<SettingsStore> SettingsStores::open(const std::string& path) {
  if (path.empty()) throw StoreError("A settings store needs a file name");
  fs::path p(path);
  fs::path target = p.is_absolute() ? p.lexically_normal() : (folder_ / p).lexically_normal();
  // With the folder /d/app, "a" and "/d/app/x/../a" both become /d/app/a and pass; "../a" becomes
  // /d/a and "x/a" has the parent /d/app/x, so both are refused.
  if (target.parent_path() != folder_ || !target.has_filename() ||
      target.filename() == "." || target.filename() == "..")
    throw StoreError(fmt::format("Settings stores live in {}; {} is outside it", folder_.string(), path));
  std::lock_guard lock(mutex_);
  auto it = open_.find(target);
  if (it != open_.end()) return it->second;
  // When the constructor throws, nothing enters the map, so a later open reads the file again.
  auto store = std::make_shared<SettingsStore>(target);
  open_.emplace(target, store);
  return store;
}

}  // namespace orvane::shell
