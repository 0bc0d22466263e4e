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

// Finishes the archive with what it has, then answers `text` as the error.
[[noreturn]] void fail_after(ZipWriter& zip, std::string text) {
  (void)zip.finish();
  throw CommandError(std::move(text));
}

std::optional<std::string> read_whole(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::string(std::strerror(errno ? errno : EIO));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::string(std::strerror(errno ? errno : EIO));
  out = std::move(s).str();
  return std::nullopt;
}

}  // namespace

std::string export_system_info_text() {
  std::time_t now = std::time(nullptr);
  return fmt::format("Orvane v{}\nExported: {:%Y-%m-%d %H:%M:%S %z}\n{}\n", AppHandle::version(),
                     fmt::localtime(now), system_info());
}

std::string export_logs_to(const std::string& dest, const fs::path& log_folder) {
  log::info(kTarget, "Exporting logs to {}", dest);
  log::flush();

  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw CommandError(fmt::format("Could not create {}: {}", dest, std::strerror(errno)));
  ZipWriter zip(fd);
  if (zip.error()) throw CommandError(*zip.error());
  if (auto e = zip.add("system-info.txt", export_system_info_text())) fail_after(zip, *e);

  std::error_code ec;
  fs::directory_iterator it(log_folder, ec);
  if (ec) fail_after(zip, fmt::format("Could not read log folder {}: {}", log_folder.string(), ec.message()));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::error_code kind_ec;
    if (!fs::is_regular_file(p, kind_ec)) continue;
    // The archive being written is not a log: never pack it into itself.
    if (fs::equivalent(p, dest, kind_ec)) continue;
    std::string name = lossy_utf8(p.filename().string());
    std::string content;
    if (auto e = read_whole(p, content)) fail_after(zip, fmt::format("Could not read {}: {}", name, *e));
    if (auto e = zip.add(name, std::move(content))) fail_after(zip, *e);
  }
  if (auto e = zip.finish()) throw CommandError(*e);
  return dest;
}

void open_log_folder_at(const fs::path& log_folder) {
  log::info(kTarget, "Opening log folder {}", log_folder.string());
  std::error_code ec;
  fs::create_directories(log_folder, ec);
  if (ec) throw CommandError(ec.message());
  if (auto e = platform::open_path(log_folder)) throw CommandError(fmt::format("Failed to open log folder: {}", *e));
}

void register_log_commands(CommandTable& table) {
  table.add("export_logs", CommandMode::Call, [](const AppHandle&, const CommandArgs& args) {
    return nlohmann::json(export_logs_to(args.text("dest"), platform::log_dir()));
  });
  table.add("open_log_folder", CommandMode::Call, [](const AppHandle&, const CommandArgs&) {
    open_log_folder_at(platform::log_dir());
    return nlohmann::json(nullptr);
  });
}

}  // namespace orvane::app
