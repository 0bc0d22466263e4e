#include "shell/reply_transport.h"

#include "shell/reply_compression.h"

#include "compact_reader.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <set>

using namespace orvane;
using namespace orvane::shell;
using nlohmann::json;

namespace {

// The ids and the announced size in a `__replyStored` script (none when the
// answer went inline).
struct Stored {
  std::vector<std::string> ids;
  std::size_t size = 0;
};
Stored stored(const std::string& script) {
  static const std::regex whole(R"re(^window\.__ORVANE__ && window\.__ORVANE__\.__replyStored\(\d+, \[(.*)\], (\d+)\);$)re");
  static const std::regex url(R"re("orvane://app/__reply/([0-9a-f]{32})")re");
  Stored out;
  std::smatch m;
  if (!std::regex_match(script, m, whole)) return out;
  out.size = std::stoul(m[2].str());
  const std::string list = m[1].str();
  for (std::sregex_iterator it(list.begin(), list.end(), url), end; it != end; ++it) out.ids.push_back((*it)[1].str());
  return out;
}

// The text of a stored answer, unpacked and joined; its pieces are gone.
std::string take_all(ReplyStore& store, const Stored& s, std::uint64_t serial) {
  std::string text;
  for (const auto& id : s.ids) {
    auto piece = store.take(id, serial);
    if (!piece) throw std::runtime_error("piece missing");
    text += gunzip(*piece);
  }
  return text;
}

std::string big_array(std::size_t at_least) {
  std::string s = "[";
  while (s.size() < at_least) s += "{\"id\":1,\"description\":\"Door slam\"},";
  s.back() = ']';
  return s;
}

}  // namespace

TEST(ReplyTransport, SmallAnswersTravelInsideTheScript) {
  ReplyStore store;
  struct Case {
    core::CommandReply reply;
    std::string script;
  } cases[] = {
      {core::CommandReply::success(json{{"doubled", 42}}), R"(window.__ORVANE__ && window.__ORVANE__.__reply(7, true, {"doubled":42});)"},
      {core::CommandReply::success(json("Tür")), R"(window.__ORVANE__ && window.__ORVANE__.__reply(7, true, "T\u00fcr");)"},
      {core::CommandReply::failure("No database is open"),
       R"(window.__ORVANE__ && window.__ORVANE__.__reply(7, false, "No database is open");)"},
      {core::CommandReply::success_raw("[[{\"id\": 1}]]"), R"(window.__ORVANE__ && window.__ORVANE__.__reply(7, true, [[{"id": 1}]]);)"},
      {core::CommandReply::success_raw("[[{\"id\": 1},"),
       R"(window.__ORVANE__ && window.__ORVANE__.__reply(7, false, "Orvane hit an internal error: the answer was not valid JSON");)"},
      {core::CommandReply::success_raw("1); alert(1"),
       R"(window.__ORVANE__ && window.__ORVANE__.__reply(7, false, "Orvane hit an internal error: the answer was not valid JSON");)"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_script(7, c.reply, store, 1, 1024), c.script);
  EXPECT_EQ(store.size(), 0u);
}

TEST(ReplyTransport, LargeAnswersAreKeptCompressedWithoutCheck) {
  ReplyStore store;
  const std::size_t threshold = 4096;
  // Written as JSON text: kept as it is, even when broken (the page's JSON
  // parser rejects it there, never running it as script).
  for (std::string text : {big_array(threshold), big_array(threshold).substr(0, threshold)}) {
    ASSERT_GE(text.size(), threshold);
    Stored s = stored(reply_script(3, core::CommandReply::success_raw(text), store, 5, threshold));
    ASSERT_EQ(s.ids.size(), 1u);
    EXPECT_EQ(s.size, text.size());
    EXPECT_EQ(take_all(store, s, 5), text);
  }
  // A value: written once as UTF-8 JSON for the page's parser.
  json value = json::array();
  while (value.dump().size() < threshold) value.push_back({{"filename", "Tür ü.wav"}, {"why", "a\u2028b"}});
  Stored s = stored(reply_script(4, core::CommandReply::success(value), store, 5, threshold));
  std::string text = take_all(store, s, 5);
  EXPECT_NE(text.find("Tür ü.wav"), std::string::npos);
  EXPECT_EQ(json::parse(text), value);
  EXPECT_EQ(s.size, text.size());
  EXPECT_EQ(store.size(), 0u);
}

TEST(ReplyTransport, ThresholdAndFailuresDecideThePath) {
  ReplyStore store;
  std::string text = big_array(100);
  EXPECT_EQ(stored(reply_script(1, core::CommandReply::success_raw(text), store, 1, text.size())).ids.size(), 1u);
  EXPECT_TRUE(stored(reply_script(1, core::CommandReply::success_raw(text), store, 1, text.size() + 1)).ids.empty());
  // Error texts always travel inline, however long.
  std::string long_error(5000, 'x');
  std::string script = reply_script(2, core::CommandReply::failure(long_error), store, 1, 100);
  EXPECT_TRUE(stored(script).ids.empty());
  EXPECT_NE(script.find("__reply(2, false, \"xxx"), std::string::npos);
  EXPECT_EQ(store.size(), 1u);
}

TEST(ReplyCompression, PiecesJoinToTheText) {
  std::string text = big_array(100000) + "Tür";
  for (std::size_t piece : {std::size_t{1000}, std::size_t{4096}, text.size(), text.size() * 2}) {
    auto pieces = gzip_pieces(text, piece);
    EXPECT_EQ(pieces.size(), (text.size() + piece - 1) / piece);
    std::string joined;
    for (const auto& p : pieces) joined += gunzip(*p);
    EXPECT_EQ(joined, text);
  }
  auto empty = gzip_pieces("", 1000);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(gunzip(*empty[0]), "");
  EXPECT_LT(gzip_pieces(text, text.size())[0]->size(), text.size() / 5);
  EXPECT_THROW(gunzip(empty[0]->substr(0, 5)), std::runtime_error);
}

TEST(ReplyStore, HandsEachAnswerOutOnceToItsWindow) {
  ReplyStore store;
  auto body = std::make_shared<const std::string>("[1]");
  std::string id = store.put(1, body);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(store.take(id, 2), nullptr);  // another window: refused, and the answer stays
  EXPECT_EQ(store.take(id.substr(1), 1), nullptr);
  EXPECT_EQ(store.take(id, 1), body);
  EXPECT_EQ(store.take(id, 1), nullptr);  // once only
  EXPECT_EQ(store.size(), 0u);

  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(store.put(1, body));
  EXPECT_EQ(ids.size(), 1000u);
  store.put(2, body);
  store.drop_window(1);
  EXPECT_EQ(store.size(), 1u);
}

TEST(ReplyStore, DropsAnswersThatWaitedTooLong) {
  ReplyStore expired_at_once(std::chrono::seconds(0));
  std::string id = expired_at_once.put(1, std::make_shared<const std::string>("[1]"));
  EXPECT_EQ(expired_at_once.take(id, 1), nullptr);
  EXPECT_EQ(expired_at_once.size(), 0u);

  ReplyStore store(std::chrono::seconds(60));
  auto body = std::make_shared<const std::string>("[1]");
  std::string kept = store.put(1, body);
  EXPECT_EQ(store.expire(ReplyStore::Clock::now()), 0u);
  EXPECT_EQ(store.expire(ReplyStore::Clock::now() + std::chrono::seconds(61)), 1u);
  EXPECT_EQ(store.take(kept, 1), nullptr);
  EXPECT_EQ(body.use_count(), 1);  // the store let go of the text
}

namespace {
// Whether `script` hands over array pieces (its last argument true).
bool array_form(const std::string& script) { return script.ends_with(", true);"); }
// The ids of a `__replyStored` script of either form.
std::vector<std::string> ids_of(const std::string& script) {
  static const std::regex url(R"re("orvane://app/__reply/([0-9a-f]{32})")re");
  std::vector<std::string> ids;
  for (std::sregex_iterator it(script.begin(), script.end(), url), end; it != end; ++it) ids.push_back((*it)[1].str());
  return ids;
}
}  // namespace

TEST(ReplyCompression, ArrayAnswersAreCutBetweenTheirElements) {
  // Each piece is a JSON array; their elements in order are the answer's.
  const std::string strings = R"(["a,b", "c\"],[d", "\\", {"k": [1, {"x": ","}]}, [[]], "ü,", "e\\\"],[f"])";
  struct Case {
    std::string text;
    std::size_t piece;
    std::size_t pieces;  // written out by hand from the text
  };
  const std::vector<Case> cases = {
      {"[]", 1, 1},
      {"[1]", 1, 1},
      {"[1,2,3]", 1, 3},           // a cut at every comma
      {" [1, 2, 3] \n", 4, 2},      // "[1," reaches 4 bytes only at the second comma
      {strings, 1, 7},              // commas inside strings and nested values are no cuts
      {strings, 1000, 1},
  };
  for (const auto& c : cases) {
    auto pieces = gzip_array_pieces(c.text, c.piece);
    ASSERT_TRUE(pieces) << c.text;
    ASSERT_EQ(pieces->size(), c.pieces) << c.text;
    json joined = json::array();
    std::size_t bytes = 0;
    for (const auto& p : *pieces) {
      const std::string text = gunzip(*p);
      bytes += text.size();
      json part = json::parse(text);
      ASSERT_TRUE(part.is_array()) << text;
      for (auto& v : part) joined.push_back(v);
    }
    EXPECT_EQ(joined, json::parse(c.text)) << c.text;
    EXPECT_EQ(bytes, c.text.size() + c.pieces - 1) << c.text;
  }
  // Not an array whose elements can be told apart: none.
  for (std::string text : {"{\"a\": [1, 2]}", "[1, 2", "[1, \"2]", "[1]]", "[[1, 2]", "3", "", "[1, 2]x"})
    EXPECT_FALSE(array_cuts(text, 1)) << text;
}

TEST(ReplyTransport, LargeArrayAnswersGoInArrayPieces) {
  ReplyStore store;
  const std::string text = big_array(5 * kArrayPieceSize);
  const std::string script = reply_script(7, core::CommandReply::success_raw(text), store, 2, 4096);
  ASSERT_TRUE(array_form(script)) << script.substr(0, 200);
  EXPECT_NE(script.find(fmt::format("], {}, true);", text.size())), std::string::npos);
  const auto ids = ids_of(script);
  ASSERT_GE(ids.size(), 4u);
  ASSERT_LE(ids.size(), 5u);
  const json row = json::parse(R"({"id":1,"description":"Door slam"})");
  std::size_t records = 0;
  std::vector<std::size_t> parts;
  for (const auto& id : ids) {
    auto piece = store.take(id, 2);
    ASSERT_TRUE(piece);
    const std::string unpacked = gunzip(*piece);
    EXPECT_EQ(unpacked[0], '\0') << "in the compact form";
    test::CompactReader reader(unpacked);
    reader.read<json>();
    parts.push_back(reader.parts);
    json part = test::read_piece(unpacked);
    ASSERT_TRUE(part.is_array());
    EXPECT_TRUE(std::all_of(part.begin(), part.end(), [&](const json& r) { return r == row; }));
    records += part.size();
  }
  EXPECT_EQ(records, static_cast<std::size_t>(std::count(text.begin(), text.end(), '{')));  // one object a record
  // The page builds one part a turn, the first while its code is cold: the
  // first piece comes in parts an eighth of the others' size.
  EXPECT_GE(parts[1], 2u);
  EXPECT_GE(parts[0], 6 * parts[1]) << parts[0] << " parts, then " << parts[1];
  // A piece the compact form cannot carry as the page's parser reads it goes
  // as its JSON text; the others stay compact.
  std::string odd = big_array(3 * kArrayPieceSize);
  odd.insert(odd.size() - 1, "," + std::string(600, '[') + std::string(600, ']'));  // nested too deep for it
  const auto odd_ids = ids_of(reply_script(9, core::CommandReply::success_raw(odd), store, 2, 4096));
  ASSERT_GE(odd_ids.size(), 3u);
  json odd_joined = json::array();
  for (std::size_t i = 0; i < odd_ids.size(); ++i) {
    const std::string unpacked = gunzip(*store.take(odd_ids[i], 2));
    EXPECT_EQ(unpacked[0], i + 1 == odd_ids.size() ? '[' : '\0') << i;
    for (auto& v : test::read_piece(unpacked)) odd_joined.push_back(v);
  }
  EXPECT_EQ(odd_joined, json::parse(odd));
  // Large text that is no array, or an array of one piece, goes in plain pieces.
  for (const std::string& other : {"\"" + std::string(5 * kArrayPieceSize, 'x') + "\"", big_array(8192)}) {
    const std::string plain = reply_script(8, core::CommandReply::success_raw(other), store, 2, 4096);
    EXPECT_FALSE(array_form(plain));
    EXPECT_FALSE(ids_of(plain).empty());
  }
}

TEST(ReplyTransport, PiecesPackedInOneWorkingMemoryAreThoseOfFreshMemory) {
  // A lane packs its pieces one after another in the same memory: a large
  // piece, a small one after it, one the compact form cannot carry (its
  // compact buffer is left part written), and a small one again.
  std::string text = big_array(3 * kArrayPieceSize);
  text.pop_back();
  text += ",\"wide \u2019 text\"," + std::string(600, '[') + std::string(600, ']') + ",[1,2]," +
          R"({"id":9,"description":"last"}])";
  const auto cuts = array_cuts(text, kArrayPieceSize);
  ASSERT_TRUE(cuts);
  ASSERT_GE(cuts->size(), 3u);
  PieceScratch scratch;
  json joined = json::array();
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i <= cuts->size(); ++i) order.push_back(i);
  order.push_back(0);  // the large first piece again, after the smaller last ones
  for (std::size_t k = 0; k < order.size(); ++k) {
    SCOPED_TRACE(k);
    const std::string packed = packed_array_piece(text, *cuts, order[k], scratch);
    EXPECT_EQ(packed, packed_array_piece(text, *cuts, order[k]));
    if (k + 1 < order.size())
      for (auto& v : test::read_piece(gunzip(packed))) joined.push_back(v);
  }
  EXPECT_EQ(joined, json::parse(text));
  // The piece that holds the deep nesting went as JSON text, the others compact.
  const std::size_t deep = text.find(std::string(600, '['));
  for (std::size_t i = 0; i <= cuts->size(); ++i) {
    const bool holds_it = (i == 0 || (*cuts)[i - 1] < deep) && (i == cuts->size() || deep < (*cuts)[i]);
    EXPECT_EQ(gunzip(packed_array_piece(text, *cuts, i, scratch))[0], holds_it ? '[' : '\0') << i;
  }
}

TEST(ReplyStore, APieceStillBeingMadeIsHandedOutWhenMade) {
  ReplyStore store;
  auto [id, pending] = store.put_pending(3);
  EXPECT_EQ(store.take_pending(id, 4), nullptr);  // another window's
  auto taken = store.take_pending(id, 3);
  ASSERT_EQ(taken, pending);
  EXPECT_EQ(store.take_pending(id, 3), nullptr);  // once only
  std::vector<std::string> got;
  taken->when_ready([&](std::shared_ptr<const std::string> body) { got.push_back(body ? *body : "none"); });
  EXPECT_TRUE(got.empty());
  pending->fulfil(std::make_shared<const std::string>("[1]"));
  pending->fulfil(std::make_shared<const std::string>("[2]"));  // made once: the second is ignored
  taken->when_ready([&](std::shared_ptr<const std::string> body) { got.push_back(body ? *body : "none"); });
  EXPECT_EQ(got, (std::vector<std::string>{"[1]", "[1]"}));

  // A piece that could not be made is handed out as nothing.
  auto [failed_id, failed] = store.put_pending(3);
  failed->fulfil(nullptr);
  auto f = store.take_pending(failed_id, 3);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->done());
  EXPECT_EQ(f->body(), nullptr);
}

TEST(ReplyTransport, ArrayPiecesAreAnnouncedBeforeTheyAreCompressed) {
  ReplyStore store;
  const std::string text = big_array(5 * kArrayPieceSize);
  PreparedReply prepared = prepare_reply(9, core::CommandReply::success_raw(text), store, 2, 4096);
  ASSERT_TRUE(array_form(prepared.script));
  ASSERT_TRUE(prepared.finish);
  const auto ids = ids_of(prepared.script);
  ASSERT_GE(ids.size(), 4u);
  // Fetched before they are made: each fetch waits for its piece.
  std::vector<std::shared_ptr<PendingBody>> fetched;
  for (const auto& id : ids) {
    fetched.push_back(store.take_pending(id, 2));
    ASSERT_TRUE(fetched.back());
    EXPECT_FALSE(fetched.back()->done());
  }
  std::atomic<std::size_t> answered{0};
  for (auto& f : fetched) f->when_ready([&](std::shared_ptr<const std::string>) { ++answered; });
  prepared.finish();
  EXPECT_EQ(answered.load(), ids.size());
  // The pieces are those of the whole answer, as reply_script makes them.
  json joined = json::array();
  for (auto& f : fetched)
    for (auto& v : test::read_piece(gunzip(*f->body()))) joined.push_back(v);
  EXPECT_EQ(joined, json::parse(text));
  EXPECT_EQ(store.size(), 0u);
  // Everything else is whole when its script is: a large answer of one piece,
  // and the answers inside the script.
  PreparedReply one_piece = prepare_reply(10, core::CommandReply::success_raw(big_array(8192)), store, 2, 4096);
  EXPECT_FALSE(one_piece.finish);
  ASSERT_EQ(ids_of(one_piece.script).size(), 1u);
  EXPECT_TRUE(store.take_pending(ids_of(one_piece.script)[0], 2)->done());
  for (const auto& reply : {core::CommandReply::success_raw("[1]"), core::CommandReply::failure("No database is open")}) {
    PreparedReply inline_reply = prepare_reply(10, reply, store, 2, 4096);
    EXPECT_FALSE(inline_reply.finish);
    EXPECT_EQ(inline_reply.script, reply_script(10, reply, store, 2, 4096));
  }
}
