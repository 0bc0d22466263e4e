#include "app/log_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "app/app_commands.h"
#include "app/system_info.h"
#include "platform/folders.h"
#include "platform/open.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::app;
namespace fs = std::filesystem;
using orvane::test::read_file;
using orvane::test::TempDir;
using orvane::test::TempHome;
using orvane::test::write_file;

namespace {

struct Member {
  std::string name;
  std::string content;
  std::uint16_t method;
  std::uint32_t unix_mode;
  std::uint16_t dos_date, dos_time;
};

// Reads every member back in archive order. Fails the test when the file is
// not a readable archive.
std::vector<Member> read_zip(const fs::path& p) {
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr) << "not an archive: " << p;
  std::vector<Member> out;
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    Member m;
    m.name = st.name;
    m.method = st.comp_method;
    m.content.resize(st.size);
    zip_file_t* f = zip_fopen_index(z, i, 0);
    if (f) {
      zip_fread(f, m.content.data(), st.size);
      zip_fclose(f);
    }
    zip_uint8_t os = 0;
    zip_uint32_t attr = 0;
    zip_file_get_external_attributes(z, i, 0, &os, &attr);
    m.unix_mode = attr >> 16;
    // The DOS time and date as stored, from the central directory entry.
    zip_stat_t raw;
    zip_stat_index(z, i, 0, &raw);
    std::tm tm{};
    localtime_r(&raw.mtime, &tm);
    m.dos_date = static_cast<std::uint16_t>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    m.dos_time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    out.push_back(std::move(m));
  }
  zip_close(z);
  return out;
}

std::vector<std::string> listing_of_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  return out;
}

}  // namespace

TEST(ExportLogs, SystemInfoFirstThenTheLogFilesInListingOrder) {
  TempDir dir;
  fs::path logs = dir / "Logs";
  write_file(logs / "Orvane.log", "current\n");
  write_file(logs / "Orvane_2025-03-01_14-05-09.log", std::string(100000, 'r'));
  write_file(logs / "Orvane_2025-03-02_10-00-00.log", "older\n");
  write_file(logs / "sub" / "inner.log", "not packed");
  fs::path dest = dir / "export.zip";

  EXPECT_EQ(export_logs_to(dest.string(), logs), dest.string());
  auto members = read_zip(dest);
  std::vector<std::string> expected{"system-info.txt"};
  for (const auto& n : listing_of_files(logs)) expected.push_back(n);
  ASSERT_EQ(members.size(), 4u);
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].name, expected[i]);
    EXPECT_EQ(members[i].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(members[i].unix_mode, S_IFREG | 0644u) << members[i].name;
    EXPECT_EQ(members[i].dos_date, (0 << 9) | (1 << 5) | 1) << members[i].name;
    EXPECT_EQ(members[i].dos_time, 0) << members[i].name;
    if (i > 0) {
      EXPECT_EQ(members[i].content, read_file(logs / members[i].name));
    }
  }
  std::regex info(R"(Orvane v2\.1\.0\nExported: \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [+-]\d{4}\n)"
                  R"(OS: \S+ \S+ \(unix\)\nArch: \S+\nLocale: \S+\n)");
  EXPECT_TRUE(std::regex_match(members[0].content, info)) << members[0].content;
  EXPECT_NE(members[0].content.find(system_info()), std::string::npos);
  EXPECT_LT(fs::file_size(dest), 100000u);  // deflated
}

TEST(ExportLogs, AnArchiveInsideTheLogFolderIsNotPackedIntoItself) {
  TempDir dir;
  write_file(dir / "Orvane.log", "line\n");
  write_file(dir / "export.zip", "stale bytes of an earlier export");
  auto members = (export_logs_to((dir / "export.zip").string(), dir.path()), read_zip(dir / "export.zip"));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].name, "system-info.txt");
  EXPECT_EQ(members[1].name, "Orvane.log");
}

TEST(ExportLogs, ErrorsAnswerTheirTexts) {
  TempDir dir;
  fs::path missing_parent = dir / "nowhere" / "x.zip";
  try {
    export_logs_to(missing_parent.string(), dir.path());
    FAIL() << "no error";
  } catch (const core::CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "Could not create " + missing_parent.string() + ": No such file or directory");
  }
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // An unreadable log folder: the file the export was to replace keeps its
  // bytes and nothing is left beside it.
  fs::path dest = dir / "earlier.zip";
  write_file(dest, "an earlier export");
  try {
    export_logs_to(dest.string(), dir / "no-logs");
    FAIL() << "no error";
  } catch (const core::CommandError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Could not read log folder " + (dir / "no-logs").string() + ": No such file or directory");
  }
  EXPECT_EQ(read_file(dest), "an earlier export");
  EXPECT_EQ(listing_of_files(dir.path()), std::vector<std::string>{"earlier.zip"});
}

namespace {

// Runs `body` in a child process that gave up root's rights (as the user
// would run), answering its exit status; 3 when rights can't be dropped.
int as_unprivileged(const std::function<bool()>& body) {
  if (geteuid() != 0) return body() ? 0 : 1;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

std::string export_error(const fs::path& dest, const fs::path& logs) {
  try {
    export_logs_to(dest.string(), logs);
  } catch (const core::CommandError& e) {
    return e.what();
  }
  return "exported";
}

}  // namespace

// Only the application's own regular log files are packed: a link planted in
// the log folder (to a private file or to the process environment), a pipe
// named like a rotated log and unrelated files stay out, and nothing blocks.
TEST(ExportLogs, PacksOnlyTheOwnRegularLogFilesNeverThroughALink) {
  TempDir dir;
  fs::path logs = dir / "Logs";
  write_file(logs / "Orvane.log", "current\n");
  write_file(logs / "Orvane_2025-03-01_14-05-09.log", "rotated\n");
  write_file(dir / "private.txt", "secret key");
  fs::create_symlink(dir / "private.txt", logs / "Orvane_2025-03-02_00-00-00.log");
  fs::create_symlink("/proc/self/environ", logs / "Orvane_2025-03-03_00-00-00.log");
  ASSERT_EQ(::mkfifo((logs / "Orvane_2025-03-04_00-00-00.log").c_str(), 0600), 0);
  write_file(logs / "notes.txt", "not a log");
  fs::path dest = dir / "export.zip";
  ASSERT_EQ(export_logs_to(dest.string(), logs), dest.string());
  std::vector<std::string> names;
  for (const auto& m : read_zip(dest)) {
    names.push_back(m.name);
    EXPECT_EQ(m.content.find("secret key"), std::string::npos);
  }
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"system-info.txt", "Orvane.log", "Orvane_2025-03-01_14-05-09.log"}));
}

// Destinations the archive must not be written through: each is refused with
// a clear error and every file keeps its bytes.
TEST(ExportLogs, RefusedDestinationsChangeNothing) {
  TempDir dir;
  fs::path logs = dir / "Logs";
  write_file(logs / "Orvane.log", "current log\n");
  write_file(dir / "precious.txt", "precious");
  fs::create_symlink(dir / "precious.txt", dir / "link.zip");
  ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.zip");
  fs::create_symlink(logs / "Orvane.log", dir / "log-link.zip");
  struct Case {
    fs::path dest;
    std::string why;
  } cases[] = {
      {dir / "link.zip", "it is a symbolic link"},
      {dir / "log-link.zip", "it is a symbolic link"},
      {dir / "pipe.zip", "it is not a regular file"},
      {dir / "folder.zip", "Is a directory"},
      {logs / "Orvane.log", "it is one of the log files"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(export_error(c.dest, logs), "Could not create " + c.dest.string() + ": " + c.why);
  }
  EXPECT_EQ(read_file(dir / "precious.txt"), "precious");
  EXPECT_EQ(read_file(logs / "Orvane.log"), "current log\n");
  EXPECT_TRUE(fs::is_symlink(dir / "link.zip"));
  // Nothing was left beside the destinations.
  std::vector<std::string> hidden;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with(".")) hidden.push_back(e.path().filename().string());
  EXPECT_TRUE(hidden.empty());
}

// As a user: a destination in a folder the user may not write is refused
// and the file there keeps its bytes; an unreadable log is named.
TEST(ExportLogs, PermissionFailuresAsAUser) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  fs::path logs = dir / "Logs";
  write_file(logs / "Orvane.log", "readable");
  fs::permissions(logs, fs::perms::all);
  fs::path locked = dir / "Locked";
  write_file(locked / "old.zip", "old archive");
  fs::permissions(locked / "old.zip", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write |
                                          fs::perms::others_read);
  fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  fs::path secret_logs = dir / "SecretLogs";
  write_file(secret_logs / "Orvane.log", "secret");
  fs::permissions(secret_logs, fs::perms::all);
  fs::permissions(secret_logs / "Orvane.log", fs::perms::owner_read | fs::perms::owner_write);
  fs::path out = dir / "out.zip";
  int status = as_unprivileged([&] {
    bool ok = export_error(locked / "old.zip", logs) ==
              "Could not create " + (locked / "old.zip").string() + ": Permission denied";
    ok &= read_file(locked / "old.zip") == "old archive";
    ok &= export_error(out, secret_logs) == "Could not read Orvane.log: Permission denied";
    ok &= !fs::exists(out);
    return ok;
  });
  if (status == 3) GTEST_SKIP() << "cannot drop rights here";
  EXPECT_EQ(status, 0);
}

TEST(LogCommands, RegisteredCommandsThatReadTheLogFolder) {
  TempHome home;
  std::vector<std::string> opened;
  platform::set_opener_for_testing([&](const std::string& uri) -> std::optional<std::string> {
    opened.push_back(uri);
    if (opened.size() == 2) return std::string("no application for inode/directory");
    return std::nullopt;
  });
  core::CommandTable table(core::make_inline_task_runner());
  register_app_commands(table);
  ASSERT_TRUE(table.contains("export_logs"));
  ASSERT_TRUE(table.contains("open_log_folder"));
  EXPECT_EQ(table.mode("export_logs"), core::CommandMode::Task);  // off the main thread
  EXPECT_EQ(table.mode("open_log_folder"), core::CommandMode::Call);

  auto call = [&](std::string_view name, nlohmann::json args) {
    core::CommandReply reply;
    table.dispatch(core::AppHandle(), name, std::move(args), [&](core::CommandReply r) { reply = std::move(r); });
    return reply;
  };
  fs::path logs = platform::log_dir();
  ASSERT_FALSE(fs::exists(logs));
  auto r = call("open_log_folder", nlohmann::json::object());
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_TRUE(fs::is_directory(logs));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "file://" + logs.string());

  r = call("open_log_folder", nlohmann::json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Failed to open log folder: no application for inode/directory");

  write_file(logs / "Orvane.log", "x\n");
  std::string dest = (home.home() / "logs.zip").string();
  r = call("export_logs", {{"dest", dest}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, dest);
  EXPECT_EQ(read_zip(dest).size(), 2u);

  r = call("export_logs", nlohmann::json::object());
  EXPECT_EQ(r.value, "invalid args `dest` for command `export_logs`: command export_logs missing required key dest");
  platform::set_opener_for_testing(nullptr);
}

TEST(SystemInfo, ThreeLinesAndALanguageTag) {
  std::regex form(R"(OS: [a-z]+ \S+ \(unix\)\nArch: \S+\nLocale: \S+)");
  EXPECT_TRUE(std::regex_match(system_info(), form)) << system_info();
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* tag;
  } cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", "en-US"},
      {"de_CH.UTF-8@euro", nullptr, "en_US.UTF-8", "de-CH"},
      {nullptr, "fr_FR", "en_US", "fr-FR"},
      {"", "", "", "unknown"},
      {nullptr, nullptr, "C.UTF-8", "unknown"},
      {nullptr, nullptr, "POSIX", "unknown"},
      {nullptr, nullptr, "ja", "ja"},
  };
  for (const auto& c : cases) {
    auto opt = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    orvane::test::ScopedEnv a("LC_ALL", opt(c.lc_all)), m("LC_MESSAGES", opt(c.lc_messages)),
        l("LANG", opt(c.lang));
    EXPECT_EQ(user_locale_tag(), c.tag);
    EXPECT_NE(system_info().find(std::string("\nLocale: ") + c.tag), std::string::npos);
  }
}
