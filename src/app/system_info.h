// A short description of the machine for the log and the log export: the
// operating system, the processor architecture and the user's locale.
#pragma once

#include <string>

namespace orvane::app {

// "OS: {type} {version} ({family})\nArch: {arch}\nLocale: {tag}", no final line break.
std::string system_info();

// The user's preferred locale as a language tag ("en-US") from LC_ALL,
// LC_MESSAGES or LANG, in that order; "unknown" when none names a language.
std::string user_locale_tag();

}  // namespace orvane::app
