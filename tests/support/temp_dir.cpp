/*
 * Gives a test its own folder and environment, and undoes both through destructors, so the
 * clean-up also happens when an exception unwinds the test. TempHome combines the two by pointing
 * variables into its TempDir.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane::test {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds the
  // real path.
  std::string tmpl = (fs::temp_directory_path() / "orvane-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overloads report failures here instead of throwing out of the destructor.
  std::error_code ec;
  // Make everything removable again (permission tests take rights away).
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied before the change below, which may invalidate getenv's pointer. A variable that was
  // unset leaves old_ empty and is unset again later, not set to "".
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

// dir_ is declared first, so its path exists for these initializers and the folder outlives the
// variables that point into it.
TempHome::TempHome()
    : home_("HOME", dir_.path().string()),
      data_("XDG_DATA_HOME", (dir_.path() / ".local/share").string()),
      state_("XDG_STATE_HOME", (dir_.path() / ".local/state").string()),
      cache_("XDG_CACHE_HOME", (dir_.path() / ".cache").string()),
      desktop_("XDG_DESKTOP_DIR", (dir_.path() / "Desktop").string()) {}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& content) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace orvane::test
