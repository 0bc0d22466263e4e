// The processing command's arguments and answer: what is read, what is
// refused before any work, and the answer's fixed key order.
#include <gtest/gtest.h>

#include "core/command_error.h"
#include "processing/remove_request.h"

namespace orvane::processing {
namespace {

using nlohmann::json;

// The smallest payload these tests count as valid. It leaves out "trims", "downsamples" and
// "trimDb", so a test changes one key and knows that any refusal comes from that key.
json minimal() {
  return json{{"clone", false},     {"cloneTag", "thinned"}, {"records", json::array()},
              {"delete", "Keep"},   {"files", json::array()}, {"dualMono", json::array()},
              {"stripDualMono", false}, {"filesOnly", true}};
}

// Gives the refusal's text, or an empty text when the payload was read. Empty text can't start
// with the expected prefix, so a payload accepted by mistake fails the check. Any other exception
// type escapes and fails the test.
std::string refusal(const json& payload) {
  try {
    read_remove_request(core::CommandArgs("remove_records", payload));
  } catch (const core::CommandError& e) {
    return e.what();
  }
  return "";
}

TEST(RemoveRequest, OptionalKeysAbsentOrNullMeanNoStepAndDefaults) {
  auto r = read_remove_request(core::CommandArgs("remove_records", minimal()));
  EXPECT_FALSE(r.trims.has_value());
  EXPECT_FALSE(r.downsamples.has_value());
  EXPECT_FALSE(r.dual_mono_originals.has_value());
  json p = minimal();
  p["trims"] = nullptr;
  EXPECT_FALSE(read_remove_request(core::CommandArgs("remove_records", p)).trims.has_value());
}

TEST(RemoveRequest, DisposalForms) {
  struct Case {
    json value;
    bool ok;
    // Not looked at in the refused rows, which is why they pass {} here.
    FileDisposal::Kind kind;
  };
  // A disposal is a bare word or an object with exactly one key. Keep and Delete carry null there,
  // while Archive must carry a folder text, so the bare word "Archive" is refused.
  const std::vector<Case> cases{
      {"Keep", true, FileDisposal::Kind::Keep},
      {"Trash", true, FileDisposal::Kind::Trash},
      {"Delete", true, FileDisposal::Kind::Delete},
      {json{{"Keep", nullptr}}, true, FileDisposal::Kind::Keep},
      {json{{"Delete", nullptr}}, true, FileDisposal::Kind::Delete},
      {json{{"Archive", "/Archive"}}, true, FileDisposal::Kind::Archive},
      {"Archive", false, {}},
      {"Shred", false, {}},
      {json::object(), false, {}},
      {json{{"Archive", "/a"}, {"Trash", nullptr}}, false, {}},
      {json{{"Archive", nullptr}}, false, {}},
      {json{{"Keep", 1}}, false, {}},
      {json(3), false, {}},
      {json::array({"Keep"}), false, {}},
  };
  for (const auto& c : cases) {
    json p = minimal();
    p["delete"] = c.value;
    if (c.ok) {
      auto r = read_remove_request(core::CommandArgs("remove_records", p));
      EXPECT_EQ(r.delete_files.kind, c.kind) << c.value.dump();
    } else {
      // rfind with position 0 can match at the start only: it gives 0 for the prefix and npos
      // otherwise. The reason after the prefix is left open.
      EXPECT_EQ(refusal(p).rfind("invalid args `delete` for command `remove_records`: ", 0), 0u) << c.value.dump();
    }
  }
  json p = minimal();
  p["delete"] = json{{"Archive", "/Users/me/Archive"}};
  EXPECT_EQ(read_remove_request(core::CommandArgs("remove_records", p)).delete_files.folder, "/Users/me/Archive");
}

TEST(RemoveRequest, RefusedRecordsAndKeys) {
  struct Case {
    std::string key;
    json value;
  };
  // "dualMono" is required, so null is refused here although it is accepted for "trims". The
  // record rows each lack an id, a path or a rate, except the one whose rate is 4294967296, one
  // more than 32 unsigned bits can hold.
  const std::vector<Case> cases{
      {"dualMono", nullptr},
      {"dualMono", json::array({json{{"id", 1u}}})},
      {"trims", json::array({json{{"path", "/a.wav"}}})},
      {"downsamples", json::array({json{{"id", 1u}, {"path", "/a.wav"}, {"rate", 4294967296ULL}}})},
      {"downsamples", json::array({json{{"id", 1u}, {"path", "/a.wav"}}})},
      {"records", json::array({-1})},
      {"clone", "yes"},
      {"trimDb", "loud"},
  };
  for (const auto& c : cases) {
    json p = minimal();
    p[c.key] = c.value;
    EXPECT_EQ(refusal(p).rfind("invalid args `" + c.key + "` for command `remove_records`: ", 0), 0u)
        << c.key << " " << c.value.dump() << " -> " << refusal(p);
  }
  json p = minimal();
  // A missing required key is refused under its own name, like a key of the wrong type.
  p.erase("filesOnly");
  EXPECT_EQ(refusal(p).rfind("invalid args `filesOnly`", 0), 0u) << refusal(p);
}

TEST(RemoveRequest, RecordObjectsIgnoreOtherKeys) {
  json p = minimal();
  p["dualMono"] = json::array({json{{"id", 7u}, {"path", "/a.wav"}, {"why", "x"}}});
  p["downsamples"] = json::array({json{{"id", 8u}, {"path", "/b.wav"}, {"rate", 48000u}, {"extra", true}}});
  auto r = read_remove_request(core::CommandArgs("remove_records", p));
  ASSERT_EQ(r.dual_mono.size(), 1u);
  EXPECT_EQ(r.dual_mono[0].id, 7u);
  EXPECT_EQ(r.dual_mono[0].path, "/a.wav");
  ASSERT_EQ(r.downsamples->size(), 1u);
  EXPECT_EQ((*r.downsamples)[0].rate, 48000u);
}

TEST(RemoveResult, AnswerKeysInTheirOrder) {
  RemoveResult r;
  r.db = "sqlite:///x.sqlite";
  r.converted = {3};
  // JSON has no infinity, so the second length must come out as null.
  r.trimmed = {{4, 1.5}, {5, std::numeric_limits<double>::infinity()}};
  r.untrimmed = 2;
  r.downsampled = {{6, 48000}};
  // The dumped text is compared because key order shows only there. The two failure lists were
  // never filled and must still appear as [].
  EXPECT_EQ(to_json(r).dump(),
            R"({"db":"sqlite:///x.sqlite","converted":[3],"failed":[],"trimmed":[{"id":4,"seconds":1.5},)"
            R"({"id":5,"seconds":null}],"untrimmed":2,"downsampled":[{"id":6,"rate":48000}],"disposal_failed":[]})");
}

}  // namespace
}  // namespace orvane::processing
