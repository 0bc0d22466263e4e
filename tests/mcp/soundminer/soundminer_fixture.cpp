#include "mcp/soundminer/soundminer_fixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "mcp/soundminer/soundminer_server.h"
#include "mcp/soundminer/soundminer_sockets.h"

namespace orvane::test {

// The header declares tmp_ before the scoped variables, so the folder exists by the time their
// values are built from it; that order must stay.
SoundminerFixture::SoundminerFixture()
    : config_home_("XDG_CONFIG_HOME", (tmp_ / "config").string()),
      runtime_("XDG_RUNTIME_DIR", (tmp_ / "run").string()),
      fake_env_("FAKE_SM_DIR", (tmp_ / "fake").string()) {
  // Writes to a server or socket that is gone must fail, not end the tests.
  ::signal(SIGPIPE, SIG_IGN);
  fs::create_directories(config_dir());
  fs::create_directories(fake_dir());
  fs::create_directories(runtime_dir());
  platform::set_current_executable_for_testing(std::optional<std::string>(kExe));
  set_processes({});
  mcp::set_default_soundminer_server_for_testing(tmp_ / "Applications" / "Soundminer v7.app" / "Contents" /
                                                 "Resources" / "SMMCPServer");
}

// The peer uid reader is reset too, although the constructor leaves it alone, because single tests
// replace it.
SoundminerFixture::~SoundminerFixture() {
  platform::set_current_executable_for_testing(std::nullopt);
  platform::set_process_table_for_testing(nullptr);
  mcp::set_default_soundminer_server_for_testing({});
  mcp::set_peer_uid_reader_for_testing(nullptr);
}

std::string SoundminerFixture::make_bundle(const std::string& name) {
  const fs::path contents = tmp_ / (name + ".app") / "Contents";
  fs::create_directories(contents / "MacOS");
  fs::create_directories(contents / "Resources");
  write_file(contents / "MacOS" / "Soundminer", "#!/bin/sh\n");
  fs::permissions(contents / "MacOS" / "Soundminer", fs::perms(0755));
  // copy_file throws if the target exists, so a bundle name can be used once per test.
  fs::copy_file(ORV_FAKE_SOUNDMINER, contents / "Resources" / "SMMCPServer");
  fs::permissions(contents / "Resources" / "SMMCPServer", fs::perms(0755));
  return (contents / "MacOS" / "Soundminer").string();
}

// The lambda keeps its own copy of the list, so the table stays valid after the call; a later call
// replaces the whole table.
void SoundminerFixture::set_processes(std::vector<platform::ProcessInfo> processes) {
  platform::set_process_table_for_testing(
      [processes]() -> std::optional<std::vector<platform::ProcessInfo>> { return processes; });
}

platform::ProcessInfo SoundminerFixture::soundminer_process(const std::string& bundle_program) const {
  return platform::ProcessInfo{4242, 1, ::getuid(), "Soundminer", bundle_program};
}

std::vector<std::string> SoundminerFixture::received() const {
  std::vector<std::string> lines;
  std::ifstream in(fake_dir() / "received.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> SoundminerFixture::received_tools() const {
  std::vector<std::string> tools;
  for (const auto& line : received()) {
    // With exceptions turned off, a line that isn't JSON gives a discarded value, which is no
    // object and is skipped.
    auto msg = nlohmann::json::parse(line, nullptr, false);
    if (msg.is_object() && msg.value("method", "") == "tools/call") tools.push_back(msg["params"]["name"]);
  }
  return tools;
}

int SoundminerFixture::starts() const {
  std::ifstream in(fake_dir() / "starts");
  // Without a starts file the read fails and n stays 0, so this works before the first start and
  // after a test deletes the file.
  int n = 0;
  in >> n;
  return n;
}

void SoundminerFixture::write_script(const std::string& json_text) const {
  write_file(fake_dir() / "script.json", json_text);
}

}  // namespace orvane::test
