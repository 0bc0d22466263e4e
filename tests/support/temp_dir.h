// Test helpers: a temporary folder removed at the end of the test, and a scoped
// environment variable (HOME, XDG_* ...) restored afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points HOME and every XDG folder variable into a fresh temporary home.
class TempHome {
 public:
  TempHome();
  const fs::path& home() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv home_, data_, state_, cache_, desktop_;
};

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& content);

}  // namespace orvane::test
