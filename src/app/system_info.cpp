/*
 * Describes the machine from uname, the os-release file and the locale variables, with a fallback
 * word for each part that cannot be found.
 */
#include "app/system_info.h"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace orvane::app {

namespace {

std::string lower(std::string s) {
  // The parameter is an unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// VERSION_ID of /etc/os-release (the distribution's version), else the kernel release.
std::string os_version(const utsname& u) {
  // If the file cannot be opened, the first getline fails and the kernel release is used.
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    // The key and its equals sign take 11 characters, so VERSION_ID="24.04" gives 24.04 once the
    // quotes are removed.
    std::string v = line.substr(11);
    v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
    if (!v.empty()) return v;
  }
  return u.release[0] ? std::string(u.release) : "Unknown";
}

// "en_US.UTF-8@euro" -> "en-US"; "C", "POSIX" and empty values name no language.
std::string tag_from_posix(std::string v) {
  // Cutting first also turns "C.UTF-8" into "C", which names no language.
  v = v.substr(0, v.find_first_of(".@"));
  if (v.empty() || v == "C" || v == "POSIX") return {};
  std::replace(v.begin(), v.end(), '_', '-');
  return v;
}

}  // namespace

std::string user_locale_tag() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string tag = tag_from_posix(v);
    // A variable that names no language does not end the search: with LC_ALL=C and LANG=de_DE the
    // answer is "de-DE".
    if (!tag.empty()) return tag;
  }
  return "unknown";
}

std::string system_info() {
  utsname u{};
  std::string type = "unknown", arch = "unknown", version = "Unknown";
  if (uname(&u) == 0) {
    type = lower(u.sysname);
    arch = u.machine;
    version = os_version(u);
  }
  return fmt::format("OS: {} {} ({})\nArch: {}\nLocale: {}", type, version, "unix", arch,
                     user_locale_tag());
}

}  // namespace orvane::app
