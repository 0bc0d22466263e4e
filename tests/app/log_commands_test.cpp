#include "app/log_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <regex>

#include "app/app_commands.h"
#include "app/system_info.h"
#include "platform/folders.h"
#include "platform/open.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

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
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "Could not create " + missing_parent.string() + ": No such file or directory");
  }
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // An unreadable log folder: the archive keeps what it had so far.
  fs::path dest = dir / "partial.zip";
  try {
    export_logs_to(dest.string(), dir / "no-logs");
    FAIL() << "no error";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Could not read log folder " + (dir / "no-logs").string() + ": No such file or directory");
  }
  auto members = read_zip(dest);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, "system-info.txt");
}

TEST(ExportLogs, UnreadableLogFileIsNamedInTheError) {
  TempDir dir;
  fs::path logs = dir / "Logs";
  write_file(logs / "Orvane.log", "secret");
  fs::permissions(logs / "Orvane.log", fs::perms::none);
  std::string error;
  auto result = orvane::test::run_unprivileged(
      [&] {
        try {
          export_logs_to((dir / "x.zip").string(), logs);
          error = "no error";
        } catch (const CommandError& e) {
          error = e.what();
        }
        return error == "Could not read Orvane.log: Permission denied";
      },
      {dir.path(), logs});
  if (result == orvane::test::ChildResult::CannotDrop) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(result, orvane::test::ChildResult::Passed) << error;
}

TEST(LogCommands, RegisteredAsCallsThatReadTheLogFolder) {
  TempHome home;
  std::vector<std::string> opened;
  platform::set_opener_for_testing([&](const std::string& uri) -> std::optional<std::string> {
    opened.push_back(uri);
    if (opened.size() == 2) return std::string("no application for inode/directory");
    return std::nullopt;
  });
  CommandTable table(make_inline_task_runner());
  register_app_commands(table);
  ASSERT_TRUE(table.contains("export_logs"));
  ASSERT_TRUE(table.contains("open_log_folder"));
  EXPECT_EQ(table.mode("export_logs"), CommandMode::Call);
  EXPECT_EQ(table.mode("open_log_folder"), CommandMode::Call);

  auto call = [&](std::string_view name, nlohmann::json args) {
    CommandReply reply;
    table.dispatch(AppHandle(), name, std::move(args), [&](CommandReply r) { reply = std::move(r); });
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
