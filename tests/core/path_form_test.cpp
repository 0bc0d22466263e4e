// Paths carried as text: UTF-8 paths are their own text; any other bytes
// travel as a readable form, a NUL and the bytes in hex, and come back whole.
#include "core/path_form.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/command_args.h"

using namespace orvane::core;

TEST(PathForm, TextFormsAndTheirWayBack) {
  struct Case {
    std::string bytes, text, readable;
  } cases[] = {
      {"/Users/me/SFX.sqlite", "/Users/me/SFX.sqlite", "/Users/me/SFX.sqlite"},
      {"/a/What?%41 #2", "/a/What?%41 #2", "/a/What?%41 #2"},
      {"/a/caf\xc3\xa9", "/a/caf\xc3\xa9", "/a/caf\xc3\xa9"},
      {"/a/caf\xe9", std::string("/a/caf\xef\xbf\xbd") + '\0' + "2f612f636166e9", "/a/caf\xef\xbf\xbd"},
      {"\xff", std::string("\xef\xbf\xbd") + '\0' + "ff", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    const std::string text = path_form::to_text(c.bytes);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(path_form::readable(text), c.readable);
    EXPECT_EQ(path_form::to_path(text), c.bytes);
    // Valid JSON text, as the page holds it.
    EXPECT_EQ(nlohmann::json::parse(nlohmann::json(text).dump()).get<std::string>(), text);
  }
  for (const std::string damaged : {std::string("/a") + '\0' + "2f6", std::string("/a") + '\0' + "zz",
                                    std::string("/a") + '\0' + "2f00"})
    EXPECT_EQ(path_form::to_path(damaged), "") << "names no file";
}

// Commands read the paths the page sends through the form: a plain path is
// taken as it is, a form gives back its bytes, and a list is read item by item.
TEST(PathForm, CommandArgumentsGiveThePathsBytes) {
  const std::string form = std::string("/a/caf\xef\xbf\xbd") + '\0' + "2f612f636166e9";
  const nlohmann::json payload = {{"path", form}, {"paths", {"/plain/x.wav", form}}, {"other", "/What?.wav"}};
  const nlohmann::json wire = nlohmann::json::parse(payload.dump());
  const CommandArgs args("reveal_files", wire);
  EXPECT_EQ(args.path("path"), "/a/caf\xe9");
  EXPECT_EQ(args.path("other"), "/What?.wav");
  EXPECT_EQ(args.path_list("paths"), (std::vector<std::string>{"/plain/x.wav", "/a/caf\xe9"}));
}
