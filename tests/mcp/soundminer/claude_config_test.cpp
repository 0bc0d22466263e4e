// The assistant set-up: what the status reads from Claude Desktop's settings
// file and how the one-click set-up rewrites it (safely, keeping what is not
// ours, with one backup only when something changes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <future>

#include "mcp/server/mcp_flags.h"
#include "mcp/soundminer/claude_config.h"
#include "mcp/soundminer/soundminer_fixture.h"
#include "mcp/soundminer/soundminer_server.h"

namespace orvane::test {
namespace {

using nlohmann::json;

// connect_claude() returns a variant in which a string is the error message, and the two connect
// helpers fail the test when the outcome is the other one. Paths, the process list and the
// program's own location come from the fixture, so tests change those instead of the real system.
class ClaudeConfigTest : public SoundminerFixture {
 protected:
  std::string connect_ok() {
    auto r = mcp::connect_claude();
    // Records the failure and goes on, so the caller still compares whatever the file holds.
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
    return read_file(config_file());
  }
  std::string connect_error() {
    auto r = mcp::connect_claude();
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    ADD_FAILURE() << "the set-up succeeded";
    return {};
  }
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(config_dir())) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Keeps the permission bits and drops the file type, so the result compares directly with
    // values such as 0600.
    return st.st_mode & 07777;
  }
};

// Compared byte for byte with the written file and with the status snippet: sorted keys, two-space
// indentation and no newline at the end.
constexpr const char* kOnlyOrvane = R"({
  "mcpServers": {
    "orvane": {
      "args": [
        "--mcp"
      ],
      "command": "/opt/Orvane/orvane"
    }
  }
})";

TEST_F(ClaudeConfigTest, BlankOrMissingFileBecomesOnlyOurEntry) {
  // Missing: created, no backup.
  EXPECT_EQ(connect_ok(), kOnlyOrvane);
  // The list has no .bak entry, because there was no earlier file to save.
  EXPECT_EQ(folder_names(), std::vector<std::string>{"claude_desktop_config.json"});
  fs::remove(config_file());
  // Blank: backed up as it was, then replaced.
  write_file(config_file(), "  \n\t\n");
  EXPECT_EQ(connect_ok(), kOnlyOrvane);
  EXPECT_EQ(read_file(backup_file()), "  \n\t\n");
}

TEST_F(ClaudeConfigTest, OtherMembersSurviveSortedAndReindented) {
  // Our own entry is replaced as a whole, so its "extra" member disappears along with the old
  // path. Other servers keep their values and the order of their arrays; only object keys are
  // sorted.
  write_file(config_file(),
             R"({"zeta":{"b":1,"a":[true,null]},"mcpServers":{"files":{"command":"npx","env":{"K":"v"},"args":["-y","fs"]},"orvane":{"command":"/old/orvane","args":["--mcp"],"extra":1}},"alpha":"é"})");
  EXPECT_EQ(connect_ok(), R"({
  "alpha": "é",
  "mcpServers": {
    "files": {
      "args": [
        "-y",
        "fs"
      ],
      "command": "npx",
      "env": {
        "K": "v"
      }
    },
    "orvane": {
      "args": [
        "--mcp"
      ],
      "command": "/opt/Orvane/orvane"
    }
  },
  "zeta": {
    "a": [
      true,
      null
    ],
    "b": 1
  }
})");
}

// The array and the string are valid JSON, but the settings must be an object, so they get the
// same message as the broken text.
TEST_F(ClaudeConfigTest, RefusalsLeaveTheFileAlone) {
  struct Case {
    const char* name;
    const char* content;
    const char* error;
  };
  const Case cases[] = {
      {"array", "[1,2]", "Claude Desktop's settings file isn't valid JSON, so it was left alone. Add Orvane by hand "
                         "with the snippet below."},
      {"broken", "{\"mcpServers\": {", "Claude Desktop's settings file isn't valid JSON, so it was left alone. "
                                       "Add Orvane by hand with the snippet below."},
      {"string", "\"text\"", "Claude Desktop's settings file isn't valid JSON, so it was left alone. Add Orvane "
                             "by hand with the snippet below."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(config_file(), c.content);
    EXPECT_EQ(connect_error(), c.error);
    EXPECT_EQ(read_file(config_file()), c.content);
    EXPECT_FALSE(fs::exists(backup_file()));
  }
}

// A settings path that is no ordinary file, a file far larger than any
// settings file, and a file the user made read-only: each is refused at
// once with a message, and nothing is read into memory, written or backed up.
TEST_F(ClaudeConfigTest, UnsafeSettingsFilesAreRefusedUntouched) {
  const std::string by_hand = "Add Orvane by hand with the snippet below.";
  // The large file is 5,242,880 letters plus 8 bytes of JSON around them. It is reported as 5.0
  // MB, so a MB counts 1,048,576 bytes here; counting by millions would give 5.2.
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(config_file().c_str(), 0644), 0); },
       "Claude Desktop's settings file isn't an ordinary file, so it was left alone. " + by_hand},
      {"a folder", [&] { fs::create_directory(config_file()); },
       "Claude Desktop's settings file isn't an ordinary file, so it was left alone. " + by_hand},
      {"5 MB", [&] { write_file(config_file(), "{\"a\":\"" + std::string(5u << 20, 'x') + "\"}"); },
       "Claude Desktop's settings file is 5.0 MB, far larger than a settings file, so it was left alone. " + by_hand},
      {"read-only", [&] {
         write_file(config_file(), "{}");
         fs::permissions(config_file(), fs::perms(0444));
       },
       "Claude Desktop's settings file is read-only, so it was left alone. Make it writable and click Connect again, "
       "or add Orvane by hand with the snippet below."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case may have left a folder or a FIFO under this name, so whatever is there
    // goes first.
    fs::remove_all(config_file());
    c.make();
    // stat() looks at the file without opening it, so it can't block on the FIFO.
    struct stat before {};
    ASSERT_EQ(::stat(config_file().c_str(), &before), 0);
    // Neither command may wait on the file: a FIFO without a writer would
    // block an ordinary open for ever.
    auto refused = std::async(std::launch::async, [] { return mcp::connect_claude(); });
    auto status = std::async(std::launch::async, [] { return mcp::connect_status(); });
    const bool answered = refused.wait_for(std::chrono::seconds(5)) == std::future_status::ready &&
                          status.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!answered) {
      // Let a blocked reader go before failing.
      int fd = ::open(config_file().c_str(), O_WRONLY | O_NONBLOCK);
      // The descriptor is valid only if a reader was waiting on the FIFO. Closing it gives that
      // reader the end of its input. Without this the test would hang instead of failing, because
      // a future from std::async waits for its task when it is destroyed.
      if (fd >= 0) ::close(fd);
      FAIL() << "the commands waited on the settings file";
    }
    auto r = refused.get();
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), c.error);
    EXPECT_EQ(status.get()["claude_connected"], false);
    struct stat after {};
    ASSERT_EQ(::stat(config_file().c_str(), &after), 0);
    // The same inode shows that the file was not replaced by a new one with equal contents.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_FALSE(fs::exists(backup_file()));
  }
  fs::remove_all(config_file());
}

TEST_F(ClaudeConfigTest, ClaudeRunningMeansNothingIsReadOrWritten) {
  write_file(config_file(), "{}");
  // If the file were read before the check for a running Claude, the error would be about reading
  // it and not the one expected below.
  fs::permissions(config_file(), fs::perms::none);  // not even readable
  // One path as on macOS and one as on Linux; both must be recognised from the executable alone,
  // as the rest of the process entry stays the same.
  for (const char* exe : {"/Applications/Claude.app/Contents/MacOS/Claude", "/usr/lib/claude-desktop/claude-desktop"}) {
    set_processes({{77, 1, ::getuid(), "x", exe}});
    EXPECT_EQ(connect_error(),
              "Quit Claude Desktop first (Claude › Quit), then click Connect again. While it's open, Claude Desktop "
              "saves over its settings file and would undo this.");
  }
  // The test needs its own access back before it can compare the contents.
  fs::permissions(config_file(), fs::perms(0644));
  EXPECT_EQ(read_file(config_file()), "{}");
  EXPECT_FALSE(fs::exists(backup_file()));
}

TEST_F(ClaudeConfigTest, MissingFolderOrUnknownProgramAreErrors) {
  write_file(config_file(), "{}");
  // Makes the program's own location unknown, without which there is no command to write into the
  // entry.
  platform::set_current_executable_for_testing(std::optional<std::string>(std::nullopt));
  EXPECT_EQ(connect_error(), "Couldn't find Orvane's own program file, so Claude Desktop's settings were left alone.");
  EXPECT_EQ(read_file(config_file()), "{}");
  EXPECT_FALSE(fs::exists(backup_file()));

  // The program is still unknown at this point, yet the message is about the folder, so the folder
  // is checked first. The set-up must not create it either.
  fs::remove_all(config_dir());
  EXPECT_EQ(connect_error(), "Claude Desktop doesn't seem to be installed: open it once, then try again.");
  EXPECT_FALSE(fs::exists(config_dir()));
}

TEST_F(ClaudeConfigTest, ModeIsKeptAndNothingIsLeftBehind) {
  write_file(config_file(), R"({"mcpServers":{"x":{"command":"a","env":{"TOKEN":"secret"}}}})");
  fs::permissions(config_file(), fs::perms(0600));
  connect_ok();
  EXPECT_EQ(mode_of(config_file()), 0600u);
  // The backup holds the same token as the original, so wider permissions on it would expose what
  // the 0600 file keeps private.
  EXPECT_EQ(mode_of(backup_file()), 0600u);
  // The exact list also catches a temporary file left in the folder.
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"claude_desktop_config.json", "claude_desktop_config.json.bak"}));
}

TEST_F(ClaudeConfigTest, BackupOnlyWhenTheFileChanges) {
  const std::string original = R"({"mcpServers":{"mine":{"command":"x"}}})";
  write_file(config_file(), original);
  const std::string first = connect_ok();
  // The contents after the first run differ from the original, so a backup taken by the second run
  // would overwrite the user's own version.
  EXPECT_EQ(read_file(backup_file()), original);
  // Set up again with nothing to change: the file and its backup stay.
  EXPECT_EQ(connect_ok(), first);
  EXPECT_EQ(read_file(backup_file()), original);
}

// Renaming a new file over the link would turn it into an ordinary file and leave the one in
// dotfiles unchanged, so the link has to be resolved before writing.
TEST_F(ClaudeConfigTest, LinkedSettingsFileIsChangedWhereItLives) {
  fs::create_directories(tmp_ / "dotfiles");
  write_file(tmp_ / "dotfiles" / "claude.json", "{}");
  fs::create_symlink(tmp_ / "dotfiles" / "claude.json", config_file());
  connect_ok();
  EXPECT_TRUE(fs::is_symlink(config_file()));
  EXPECT_EQ(read_file(tmp_ / "dotfiles" / "claude.json"), kOnlyOrvane);
}

TEST_F(ClaudeConfigTest, SoundminerEntryRunsThroughTheProxy) {
  const std::string server = "/Applications/Soundminer v7.app/Contents/Resources/SMMCPServer";
  write_file(config_file(), R"({"mcpServers":{"SoundMiner":{"command":")" + server + R"(","args":[],"env":{"A":"1"}}}})");
  // The old command becomes the second argument of our program. The comparison covers the whole
  // entry, so the former "env" must be gone.
  const auto expected = json{{"command", kExe}, {"args", {"--soundminer", server}}};
  auto servers = json::parse(connect_ok())["mcpServers"];
  // The entry is found whatever the case of its name and keeps the user's spelling; no second one
  // in lower case is added.
  EXPECT_EQ(servers["SoundMiner"], expected);
  EXPECT_FALSE(servers.contains("soundminer"));
  // Again: the path comes from the proxy's own arguments.
  servers = json::parse(connect_ok())["mcpServers"];
  // After the first run the command is our own program. Taking that as the server would make the
  // proxy start itself.
  EXPECT_EQ(servers["SoundMiner"], expected);
}

TEST_F(ClaudeConfigTest, SoundminerEntryAddedOnlyWhenAServerIsFound) {
  write_file(config_file(), "{}");
  auto servers = json::parse(connect_ok())["mcpServers"];
  EXPECT_FALSE(servers.contains("soundminer"));

  const fs::path installed = mcp::default_soundminer_server();
  // An empty file with execute permission is enough to count as an installed server; it isn't run
  // here.
  fs::create_directories(installed.parent_path());
  write_file(installed, "");
  fs::permissions(installed, fs::perms(0755));
  servers = json::parse(connect_ok())["mcpServers"];
  EXPECT_EQ(servers["soundminer"], (json{{"command", kExe}, {"args", {"--soundminer", installed.string()}}}));

  // A running Soundminer's own server wins over the default location.
  fs::remove(config_file());
  const std::string program = make_bundle("Soundminer v7.1");
  set_processes({soundminer_process(program)});
  servers = json::parse(connect_ok())["mcpServers"];
  EXPECT_EQ(servers["soundminer"]["args"][1],
            (tmp_ / "Soundminer v7.1.app" / "Contents" / "Resources" / "SMMCPServer").string());
}

// The server is looked up beside the running program inside its bundle. The process must belong to
// the current user, and neither the server nor the program may be writable by others.
TEST_F(ClaudeConfigTest, RunningSoundminerIsTrustedOnlyWhenItIsSafe) {
  const std::string program = make_bundle("Soundminer v7");
  const fs::path server = tmp_ / "Soundminer v7.app" / "Contents" / "Resources" / "SMMCPServer";
  set_processes({soundminer_process(program)});
  EXPECT_EQ(mcp::running_soundminer_server_path(), server.string());

  auto other_user = soundminer_process(program);
  other_user.uid = ::getuid() + 1;
  set_processes({other_user});
  EXPECT_EQ(mcp::running_soundminer_server_path(), std::nullopt);

  set_processes({soundminer_process(program)});
  // 0757 differs from 0755 only in the write bit for others. Each file goes back to 0755 before
  // the next step, so every refusal has a single cause.
  fs::permissions(server, fs::perms(0757));
  EXPECT_EQ(mcp::running_soundminer_server_path(), std::nullopt);
  fs::permissions(server, fs::perms(0755));
  fs::permissions(program, fs::perms(0757));
  EXPECT_EQ(mcp::running_soundminer_server_path(), std::nullopt);
  fs::permissions(program, fs::perms(0755));

  // Not a bundle's program, or a bundle without a server.
  set_processes({{1, 1, ::getuid(), "x", "/usr/bin/Soundminer"},
                 {2, 1, ::getuid(), "x", (tmp_ / "Other.app/Contents/MacOS/Soundminer").string()}});
  EXPECT_EQ(mcp::running_soundminer_server_path(), std::nullopt);
}

TEST_F(ClaudeConfigTest, StatusReadsTheFile) {
  // The counter is shared by the whole process, so it is set back to zero once the status has been
  // read.
  mcp::MCP_CONNECTIONS = 3;
  auto status = mcp::connect_status();
  std::vector<std::string> keys;
  for (const auto& [k, v] : status.items()) keys.push_back(k);
  // The keys are compared in the order they were inserted, which isn't alphabetical; the status
  // therefore needs a JSON type that keeps insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"claude_installed", "claude_connected", "soundminer", "soundminer_shared",
                                            "snippet", "connections"}));
  EXPECT_EQ(status["claude_installed"], true);
  EXPECT_EQ(status["claude_connected"], false);
  EXPECT_EQ(status["snippet"], kOnlyOrvane);
  EXPECT_EQ(status["connections"], 3);
  mcp::MCP_CONNECTIONS = 0;

  // Our entry counts as connected by its exact name, even when its value is null, while "ORVANE"
  // doesn't count. A Soundminer entry is recognised by its name in any case, and is shared only if
  // its args are an array holding "--soundminer": the plain string doesn't count, nor does the
  // flag under the name "sm". Unreadable contents give three times false and no error.
  struct Case {
    const char* content;
    bool connected, soundminer, shared;
  };
  const Case cases[] = {
      {R"({"mcpServers":{"orvane":null}})", true, false, false},
      {R"({"mcpServers":{"ORVANE":{}}})", false, false, false},
      {R"({"mcpServers":{"My SOUNDMINER":{"command":"x"}}})", false, true, false},
      {R"({"mcpServers":{"My SOUNDMINER":{"args":["--soundminer"]}}})", false, true, true},
      {R"({"mcpServers":{"sm":{"args":["--soundminer"]}}})", false, false, false},
      {R"({"mcpServers":{"soundminer":{"args":"--soundminer"}}})", false, true, false},
      {R"({"mcpServers":[]})", false, false, false},
      {R"([])", false, false, false},
      {"not json", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(config_file(), c.content);
    auto s = mcp::connect_status();
    EXPECT_EQ(s["claude_connected"], c.connected);
    EXPECT_EQ(s["soundminer"], c.soundminer);
    EXPECT_EQ(s["soundminer_shared"], c.shared);
  }
  // Installed means that the settings folder exists; the file itself isn't needed, as the first
  // status above shows.
  fs::remove_all(config_dir());
  EXPECT_EQ(mcp::connect_status()["claude_installed"], false);
}

// The name is lower-cased and then searched for "soundminer", so text before or after it doesn't
// matter but a space inside it does.
TEST(SoundminerNames, FullUnicodeLowerCase) {
  EXPECT_TRUE(mcp::is_soundminer_server_name("SOUNDMINER"));
  EXPECT_TRUE(mcp::is_soundminer_server_name("my-SoundMiner-v7"));
  EXPECT_FALSE(mcp::is_soundminer_server_name("sound miner"));
  // "Ｓ" is not "s" once lower-cased: no match by look-alike letters.
  EXPECT_FALSE(mcp::is_soundminer_server_name("\xEF\xBC\xB3oundminer"));
  // A two-byte letter before the name must not disturb the match.
  EXPECT_TRUE(mcp::is_soundminer_server_name("\xC3\x89-SOUNDMINER"));
}

}  // namespace
}  // namespace orvane::test
