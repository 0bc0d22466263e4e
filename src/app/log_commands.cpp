#include "app/log_commands.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "app/system_info.h"
#include "platform/folders.h"
#include "platform/open.h"

namespace orvane::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "orvan_lib::logging";

// Invalid UTF-8 sequences become U+FFFD, as member names must be text.
std::string lossy_utf8(const std::string& s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Builds the archive in memory and writes it to the destination's descriptor
// when it is finished (or abandoned after an error, with the members so far).
class ZipWriter {
 public:
  explicit ZipWriter(int fd) : fd_(fd) {
    zip_error_t err;
    zip_error_init(&err);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (source_) archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &err);
    if (!archive_) {
      error_ = zip_error_strerror(&err);
      if (source_) zip_source_free(source_);
      source_ = nullptr;
    } else {
      zip_source_keep(source_);
    }
    zip_error_fini(&err);
  }
  ~ZipWriter() {
    if (archive_) zip_discard(archive_);
    if (source_) zip_source_free(source_);
    if (fd_ >= 0) ::close(fd_);
  }

  const std::optional<std::string>& error() const { return error_; }

  // Adds one member; answers the archive library's error text on failure.
  std::optional<std::string> add(const std::string& name, std::string content) {
    if (!archive_) return error_;
    contents_.push_back(std::move(content));
    const std::string& data = contents_.back();
    zip_source_t* member = zip_source_buffer(archive_, data.data(), data.size(), 0);
    zip_int64_t idx = member ? zip_file_add(archive_, name.c_str(), member, ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      if (member) zip_source_free(member);
      return std::string(zip_strerror(archive_));
    }
    auto i = static_cast<zip_uint64_t>(idx);
    constexpr zip_uint16_t kDate1980_01_01 = (0 << 9) | (1 << 5) | 1;
    if (zip_set_file_compression(archive_, i, ZIP_CM_DEFLATE, 6) < 0 ||
        zip_file_set_dostime(archive_, i, 0, kDate1980_01_01, 0) < 0 ||
        zip_file_set_external_attributes(archive_, i, 0, ZIP_OPSYS_UNIX, (S_IFREG | 0644u) << 16) < 0) {
      return std::string(zip_strerror(archive_));
    }
    return std::nullopt;
  }

  // Writes the central directory and the whole archive to the file.
  std::optional<std::string> finish() {
    if (!archive_) return error_;
    int rc = zip_close(archive_);
    if (rc < 0) {
      std::string text = zip_strerror(archive_);
      zip_discard(archive_);
      archive_ = nullptr;
      return text;
    }
    archive_ = nullptr;
    std::string bytes;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_open(source_) < 0) return std::string(zip_error_strerror(zip_source_error(source_)));
    if (zip_source_stat(source_, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) bytes.resize(st.size);
    zip_int64_t n = bytes.empty() ? 0 : zip_source_read(source_, bytes.data(), bytes.size());
    zip_source_close(source_);
    if (n < 0) return std::string(zip_error_strerror(zip_source_error(source_)));
    bytes.resize(static_cast<std::size_t>(n));
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::string(std::strerror(errno));
      done += static_cast<std::size_t>(w);
    }
    if (::fsync(fd_) != 0) return std::string(std::strerror(errno));
    if (::close(fd_) != 0) {
      fd_ = -1;
      return std::string(std::strerror(errno));
    }
    fd_ = -1;
    return std::nullopt;
  }

 private:
  int fd_;
  zip_source_t* source_ = nullptr;
  zip_t* archive_ = nullptr;
  std::deque<std::string> contents_;  // member data must outlive zip_close
  std::optional<std::string> error_;
};

// The application's own log files: "Orvane.log" and the rotated
// "Orvane_{date}_{time}.log" (and a ".log.bak" set aside by rotation).
bool is_own_log_name(const std::string& name) {
  if (name == "Orvane.log") return true;
  if (!name.starts_with("Orvane_")) return false;
  return name.ends_with(".log") || name.ends_with(".log.bak");
}

// Reads a log file without following a link and without blocking on
// anything that is not a regular file; answers the error text or nothing.
std::optional<std::string> read_log_file(const fs::path& p, std::string& out) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::string(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::string("not a regular file");
  }
  out.clear();
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::string(std::strerror(err));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::nullopt;
}

// Why the archive may not be written at `dest`: a link (its target would be
// overwritten), something that is not a regular file, or a log file itself.
std::optional<std::string> destination_problem(const fs::path& dest, const fs::path& log_folder) {
  struct stat st {};
  if (::lstat(dest.c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return std::string("it is a symbolic link");
  if (S_ISDIR(st.st_mode)) return std::string(std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::string("it is not a regular file");
  std::error_code ec;
  for (fs::directory_iterator it(log_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_own_log_name(it->path().filename().string())) continue;
    std::error_code eq;
    if (fs::equivalent(it->path(), dest, eq)) return std::string("it is one of the log files");
  }
  return std::nullopt;
}

// A new file beside the destination that the finished archive is renamed from.
class TempBeside {
 public:
  explicit TempBeside(const fs::path& dest) {
    fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      path_ = folder / fmt::format(".{}.export-{}-{}", dest.filename().string(), ::getpid(), attempt);
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) error_ = errno;
  }
  ~TempBeside() {
    if (!path_.empty() && !kept_) ::unlink(path_.c_str());
  }
  int release_fd() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int error() const { return error_; }
  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  int fd_ = -1;
  int error_ = 0;
  bool kept_ = false;
};

}  // namespace

std::string export_system_info_text() {
  std::time_t now = std::time(nullptr);
  return fmt::format("Orvane v{}\nExported: {:%Y-%m-%d %H:%M:%S %z}\n{}\n", core::AppHandle::version(),
                     fmt::localtime(now), system_info());
}

std::string export_logs_to(const std::string& dest, const fs::path& log_folder) {
  core::log::info(kTarget, "Exporting logs to {}", dest);
  core::log::flush();

  if (auto why = destination_problem(dest, log_folder)) throw core::CommandError(fmt::format("Could not create {}: {}", dest, *why));
  // The archive is written beside the destination and renamed over it when
  // complete: a failed export leaves the file it was to replace as it was.
  TempBeside temp{fs::path(dest)};
  if (temp.error()) throw core::CommandError(fmt::format("Could not create {}: {}", dest, std::strerror(temp.error())));
  ZipWriter zip(temp.release_fd());
  if (zip.error()) throw core::CommandError(*zip.error());
  if (auto e = zip.add("system-info.txt", export_system_info_text())) throw core::CommandError(*e);

  std::error_code ec;
  fs::directory_iterator it(log_folder, ec);
  if (ec) throw core::CommandError(fmt::format("Could not read log folder {}: {}", log_folder.string(), ec.message()));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::string file_name = p.filename().string();
    // Only the application's own regular log files, never through a link.
    if (!is_own_log_name(file_name)) continue;
    std::error_code kind_ec;
    if (!fs::is_regular_file(fs::symlink_status(p, kind_ec))) continue;
    std::string name = lossy_utf8(file_name);
    std::string content;
    if (auto e = read_log_file(p, content)) throw core::CommandError(fmt::format("Could not read {}: {}", name, *e));
    if (auto e = zip.add(name, std::move(content))) throw core::CommandError(*e);
  }
  if (auto e = zip.finish()) throw core::CommandError(*e);
  if (::rename(temp.path().c_str(), dest.c_str()) != 0)
    throw core::CommandError(fmt::format("Could not create {}: {}", dest, std::strerror(errno)));
  temp.keep();
  return dest;
}

void open_log_folder_at(const fs::path& log_folder) {
  core::log::info(kTarget, "Opening log folder {}", log_folder.string());
  std::error_code ec;
  fs::create_directories(log_folder, ec);
  if (ec) throw core::CommandError(ec.message());
  if (auto e = platform::open_path(log_folder)) throw core::CommandError(fmt::format("Failed to open log folder: {}", *e));
}

void register_log_commands(core::CommandTable& table) {
  // Reading and compressing a large log takes a while: off the main thread.
  table.add("export_logs", core::CommandMode::Task, [](const core::AppHandle&, const core::CommandArgs& args) {
    return nlohmann::json(export_logs_to(args.text("dest"), platform::log_dir()));
  });
  table.add("open_log_folder", core::CommandMode::Call, [](const core::AppHandle&, const core::CommandArgs&) {
    open_log_folder_at(platform::log_dir());
    return nlohmann::json(nullptr);
  });
}

}  // namespace orvane::app
