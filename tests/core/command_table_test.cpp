/*
 * Checks how commands are looked up by name, how their arguments are converted, and which error
 * texts come back. A small table of sample handlers is called through a helper that dispatches and
 * catches the reply on the spot, which works because the table runs its tasks inline. The last
 * test is about the JSON reader instead: which repeated members it notes while it reads a call's
 * arguments.
 */
#include "core/command_table.h"
#include "core/json_read.h"

#include <gtest/gtest.h>

using namespace orvane::core;
using nlohmann::json;

namespace {

// The flag tells a reply delivered by dispatch from the not-found text that the helper fills in
// itself.
struct Captured {
  bool called = false;
  CommandReply reply;
};

// The handlers return values derived from their arguments, so a test can see from the reply what
// was converted. Together they cover required text, boolean and unsigned arguments and an optional
// number.
CommandTable sample_table() {
  CommandTable t(make_inline_task_runner());
  t.add("check_folder_exists", CommandMode::Call,
        [](const AppHandle&, const CommandArgs& a) { return json(a.text("path").size()); });
  t.add("open_db", CommandMode::Task, [](const AppHandle&, const CommandArgs& a) {
    // The url is read before isCompare, so a call that lacks both reports the url.
    auto url = a.text("url");
    bool cmp = a.boolean("isCompare");
    return json(url + (cmp ? "+" : "-"));
  });
  t.add("mcp_reply", CommandMode::Call,
        [](const AppHandle&, const CommandArgs& a) { return json(a.uint("id")); });
  t.add("play_audio", CommandMode::Call, [](const AppHandle&, const CommandArgs& a) {
    return json(a.opt_number("start").value_or(0.0));
  });
  return t;
}

Captured call(const CommandTable& t, std::string_view name, json args) {
  Captured c;
  // The callback writes to a local by reference, so the reply must come before this function
  // returns. The inline runner ensures that for Task commands too.
  bool handled = t.dispatch(AppHandle(), name, std::move(args), [&](CommandReply r) {
    c.called = true;
    c.reply = std::move(r);
  });
  if (!handled) c.reply = CommandReply::failure(CommandTable::not_found_text(name));
  return c;
}

}  // namespace

TEST(CommandTable, UnknownNamesAreNotHandled) {
  auto t = sample_table();
  // Names match exactly: another case, a trailing space or an empty name finds nothing.
  for (std::string name : {"Open_db", "open_db ", "", "nothing"}) {
    auto c = call(t, name, json::object());
    EXPECT_FALSE(c.called) << name;
    EXPECT_EQ(c.reply.value, "Command " + name + " not found");
  }
}

TEST(CommandTable, ArgumentErrorsUseTheFixedTexts) {
  auto t = sample_table();
  struct Case {
    std::string name;
    json args;
    std::string error;
  } cases[] = {
      {"open_db", {{"url", "sqlite:///x"}},
       "invalid args `isCompare` for command `open_db`: command open_db missing required key isCompare"},
      {"open_db", json::array(),
       "invalid args `url` for command `open_db`: command open_db missing required key url"},
      {"check_folder_exists", {{"path", nullptr}},
       "invalid args `path` for command `check_folder_exists`: invalid type: null, expected a string"},
      {"open_db", {{"url", "u"}, {"isCompare", "yes"}},
       "invalid args `isCompare` for command `open_db`: invalid type: string \"yes\", expected a boolean"},
      {"mcp_reply", {{"id", 1.5}},
       "invalid args `id` for command `mcp_reply`: invalid type: floating point `1.5`, expected u64"},
      {"mcp_reply", {{"id", -1}},
       "invalid args `id` for command `mcp_reply`: invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    auto r = call(t, c.name, c.args);
    // A bad argument still counts as handled: the failure arrives through the reply callback, not
    // as a false return from dispatch.
    EXPECT_TRUE(r.called);
    EXPECT_FALSE(r.reply.ok);
    EXPECT_EQ(r.reply.value, c.error);
  }
}

TEST(CommandTable, SuccessAndOptionalArguments) {
  auto t = sample_table();
  // The unknown member extra is ignored. For the optional start below, null and a missing key both
  // give the default 0.0.
  EXPECT_EQ(call(t, "open_db", {{"url", "a"}, {"isCompare", true}, {"extra", 1}}).reply.value, "a+");
  EXPECT_EQ(call(t, "play_audio", {{"start", nullptr}}).reply.value, 0.0);
  EXPECT_EQ(call(t, "play_audio", json::object()).reply.value, 0.0);
  EXPECT_EQ(call(t, "play_audio", {{"start", 2.5}}).reply.value, 2.5);
}

TEST(RepeatedMembers, NotedForTheObjectArgumentsOfACallOnly) {
  struct Case {
    std::string text;
    RepeatedMembers want;
  };
  // In the first case p occurs three times but is noted once, p comes before q, and b is absent
  // because nothing in it repeats.
  const Case cases[] = {
      {R"({"cmd":"x","args":{"a":{"p":1,"q":2,"p":3,"q":4,"p":5},"b":{"r":1}}})", {{"a", {"p", "q"}}}},
      // Repeats outside the arguments' own objects are the reader's affair.
      {R"({"cmd":"x","cmd":"y","args":{"a":1,"a":2,"b":{"c":{"d":1,"d":2}},"e":[{"f":1,"f":2}]}})", {}},
      {R"({"other":{"a":{"p":1,"p":2}},"args":{}})", {}},
      // The last "args" is the one read.
      {R"({"args":{"a":{"p":1,"p":2}},"args":{"b":{"r":1,"r":2}}})", {{"b", {"r"}}}},
      {R"({"args":{"a":{"p":1,"p":2},"a":{"p":1}}})", {}},
      {R"({"args":{"a":{"p":1,"p":2}})", {}},  // not JSON
  };
  for (const Case& c : cases) {
    // The map starts with a stale entry, so a reader that only added to it without clearing it
    // would fail.
    RepeatedMembers got{{"stale", {"x"}}};
    json value = read_json_noting_repeats(c.text, "args", got).value;
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(value.is_discarded(), !json::accept(c.text)) << c.text;
  }
  // The reader keeps the last value, as json::parse does.
  RepeatedMembers got;
  // Noting the repeat does not change the result: p has the value 2, the later one.
  EXPECT_EQ(read_json_noting_repeats(R"({"args":{"a":{"p":1,"p":2}}})", "args", got).value, json::parse(R"({"args":{"a":{"p":2}}})"));
}
