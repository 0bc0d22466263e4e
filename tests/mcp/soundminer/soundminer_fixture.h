// Shared set-up of the assistant set-up and Soundminer tests: a temporary
// Claude settings folder, a known executable path, a fake process table and a
// fake Soundminer bundle whose "SMMCPServer" is the test's stand-in server.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_table.h"
#include "support/temp_dir.h"

namespace orvane::test {

class SoundminerFixture : public ::testing::Test {
 protected:
  SoundminerFixture();
  ~SoundminerFixture() override;

  fs::path config_dir() const { return tmp_ / "config" / "Claude"; }
  fs::path config_file() const { return config_dir() / "claude_desktop_config.json"; }
  fs::path backup_file() const { return config_dir() / "claude_desktop_config.json.bak"; }
  fs::path runtime_dir() const { return tmp_ / "run"; }
  fs::path socket_dir() const { return runtime_dir() / "orvan-soundminer"; }
  fs::path fake_dir() const { return tmp_ / "fake"; }  // FAKE_SM_DIR

  // A "<name>.app" bundle under the temporary folder whose server runs the
  // stand-in; gives the bundle's program path.
  std::string make_bundle(const std::string& name);
  // The process table holds these processes (and nothing else).
  void set_processes(std::vector<platform::ProcessInfo> processes);
  // A running Soundminer of this user from `bundle_program`.
  platform::ProcessInfo soundminer_process(const std::string& bundle_program) const;
  // The lines the stand-in server read so far.
  std::vector<std::string> received() const;
  std::vector<std::string> received_tools() const;
  int starts() const;
  void write_script(const std::string& json_text) const;

  static constexpr const char* kExe = "/opt/Orvane/orvane";

  TempDir tmp_;
  ScopedEnv config_home_, runtime_, fake_env_;
};

}  // namespace orvane::test
