/*
 * Drives the shell commands through a real command table, with a fake file manager that records
 * the paths it is handed or fails on demand. Each test sends JSON arguments by command name and
 * checks the reply's ok flag and value. Failures come back as text in that value, so many checks
 * compare whole messages. The databases folder comes from a callback, which lets a test choose a
 * path or an error.
 */
#include "shell/shell_commands.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::shell;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct FakeFiles : platform::FileManager {
  std::vector<std::string> opened, revealed;
  // While set, both calls return this text and record nothing.
  std::optional<std::string> fail;
  std::optional<std::string> open_folder(const fs::path& p) override {
    if (fail) return fail;
    opened.push_back(p.string());
    return std::nullopt;
  }
  std::optional<std::string> reveal_file(const fs::path& p) override {
    if (fail) return fail;
    revealed.push_back(p.string());
    return std::nullopt;
  }
};

// The callback registered here captures this, so a Fixture must stay where it was built. The table
// is declared last and therefore destroyed before the members that its commands use.
struct Fixture {
  std::shared_ptr<FakeFiles> files = std::make_shared<FakeFiles>();
  fs::path databases;
  core::CommandTable table{core::make_inline_task_runner()};
  explicit Fixture(fs::path db_folder = {}) : databases(std::move(db_folder)) {
    ShellCommandServices s;
    s.files = files;
    // An empty path selects the error side of the variant. The member is read on each call, not at
    // registration.
    s.databases_folder = [this]() -> std::variant<fs::path, std::string> {
      if (databases.empty()) return std::string("Could not determine home directory");
      return databases;
    };
    register_shell_commands(table, s);
  }
  // The reply is written into a local variable through a reference. That works because the inline
  // task runner finishes the command before dispatch returns; with a deferred runner the callback
  // would outlive the variable.
  core::CommandReply call(std::string_view name, json args = json::object()) {
    core::CommandReply out;
    EXPECT_TRUE(table.dispatch(core::AppHandle(), name, std::move(args), [&](core::CommandReply r) { out = std::move(r); }));
    return out;
  }
};

}  // namespace

TEST(ShellCommands, CheckFolderExists) {
  test::TempDir dir;
  test::write_file(dir / "file.txt", "x");
  fs::create_directories(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  fs::create_directory_symlink(dir / "gone", dir / "dangling");
  Fixture f;
  struct Case {
    fs::path path;
    bool result;
  } cases[] = {{dir / "folder", true}, {dir / "link", true},   {dir / "file.txt", false},
               {dir / "dangling", false}, {dir / "missing", false}, {"", false}};
  for (const auto& c : cases) {
    auto r = f.call("check_folder_exists", {{"path", c.path.string()}});
    // A missing or empty path is an ordinary answer of false, not a failed command.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, c.result) << c.path;
  }
}

TEST(ShellCommands, ValidateRecentDbPaths) {
  test::TempDir dir;
  test::write_file(dir / "Library.sqlite", "");
  Fixture f;
  auto missing = "sqlite://" + (dir / "Missing.sqlite").string();
  auto existing = "sqlite://" + (dir / "Library.sqlite").string();
  auto r = f.call("validate_recent_db_paths",
                  {{"paths", {missing, "Folder Search", "sqlite:/one/slash.sqlite", existing, "sqlite://"}}});
  EXPECT_EQ(r.value, json({"Folder Search", "sqlite:/one/slash.sqlite", existing}));
}

TEST(ShellCommands, RevealFiles) {
  test::TempDir dir;
  test::write_file(dir / "a.wav", "");
  Fixture f;
  auto r = f.call("reveal_files", {{"paths", json::array()}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, "Successfully revealed 0 file(s)");

  auto a = (dir / "a.wav").string(), b = (dir / "b.wav").string(), c = (dir / "c.wav").string();
  // One failure makes the whole reply fail, yet the remaining files are still handled: a is
  // revealed between the two missing ones, and both errors are joined in input order.
  r = f.call("reveal_files", {{"paths", {b, a, c}}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Some files failed to open: File does not exist: " + b + "; File does not exist: " + c);
  EXPECT_EQ(f.files->revealed, std::vector<std::string>{a});

  f.files->fail = "no file manager";
  r = f.call("reveal_files", {{"paths", {a}}});
  EXPECT_EQ(r.value, "Some files failed to open: Failed to reveal file " + a + ": no file manager");
}

TEST(ShellCommands, StorePathAndVersion) {
  test::TempHome home;
  Fixture f;
  EXPECT_EQ(f.call("get_save_store_path").value,
            (home.home() / ".local/share" / "Orvane" / "orvn-save-store").string());
  EXPECT_EQ(f.call("get_current_version").value, "2.1.0");
  EXPECT_EQ(f.call("get_current_version").value, core::AppHandle::version());
}

TEST(ShellCommands, OpenDatabaseFolder) {
  test::TempDir dir;
  {
    // Neither SoundminerV6 nor Databases exists, so the command has to create both levels before
    // opening the folder.
    Fixture f(dir / "SoundminerV6" / "Databases");
    auto r = f.call("open_database_folder");
    EXPECT_EQ(r.value, "Opened folder: " + f.databases.string());
    EXPECT_TRUE(fs::is_directory(f.databases));
    EXPECT_EQ(f.files->opened, std::vector<std::string>{f.databases.string()});
    EXPECT_EQ(f.call("get_database_folder").value, f.databases.string());
  }
  {
    // A plain file stands where a parent folder is needed, so creation fails and the file manager
    // must not be called.
    test::write_file(dir / "blocker", "");
    Fixture f(dir / "blocker" / "Databases");
    auto r = f.call("open_database_folder");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value.get<std::string>().rfind("Failed to create directory: ", 0), 0u) << r.value;
    EXPECT_TRUE(f.files->opened.empty());
  }
  {
    // Here the path itself exists, as a plain file. The reply carries the file manager's error,
    // not a creation error.
    test::write_file(dir / "plainfile", "");
    Fixture f(dir / "plainfile");
    f.files->fail = "no handler";
    EXPECT_EQ(f.call("open_database_folder").value, "Failed to open folder: no handler");
  }
}

TEST(ShellCommands, DatabasesFolderErrors) {
  Fixture f;
  EXPECT_EQ(f.call("get_database_folder").value, "Could not determine home directory");
  EXPECT_EQ(f.call("open_database_folder").value, "Could not determine home directory");
  EXPECT_TRUE(f.files->opened.empty());
}

TEST(ShellCommands, DatabasesFolderOfTheUsersSoundminer) {
  test::TempHome home;
  core::CommandTable table(core::make_inline_task_runner());
  register_shell_commands(table);
  core::CommandReply r;
  // No services are passed at registration, so this covers the default folder lookup, which must
  // follow the temporary home.
  table.dispatch(core::AppHandle(), "get_database_folder", json::object(), [&](core::CommandReply x) { r = x; });
  EXPECT_EQ(r.value, (home.home() / ".local/share" / "SoundminerV6" / "Databases").string());
}

TEST(ShellCommands, PathTextReplacesInvalidUtf8) {
  // The literal is split because a hex escape would otherwise take the following b as another
  // digit. The lone byte 0xff becomes U+FFFD, which is three bytes in UTF-8.
  EXPECT_EQ(path_text(fs::path("/a/\xff" "b")), "/a/\xef\xbf\xbd" "b");
  EXPECT_EQ(path_text(fs::path("/Sounds/Über")), "/Sounds/Über");
}
