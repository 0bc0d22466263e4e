#include "shell/reply_transport.h"

#include "shell/reply_compression.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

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
    CommandReply reply;
    std::string script;
  } cases[] = {
      {CommandReply::success(json{{"doubled", 42}}), R"(window.__ORVANE__ && window.__ORVANE__.__reply(7, true, {"doubled":42});)"},
      {CommandReply::success(json("Tür")), R"(window.__ORVANE__ && window.__ORVANE__.__reply(7, true, "T\u00fcr");)"},
      {CommandReply::failure("No database is open"),
       R"(window.__ORVANE__ && window.__ORVANE__.__reply(7, false, "No database is open");)"},
      {CommandReply::success_raw("[[{\"id\": 1}]]"), R"(window.__ORVANE__ && window.__ORVANE__.__reply(7, true, [[{"id": 1}]]);)"},
      {CommandReply::success_raw("[[{\"id\": 1},"),
       R"(window.__ORVANE__ && window.__ORVANE__.__reply(7, false, "Orvane hit an internal error: the answer was not valid JSON");)"},
      {CommandReply::success_raw("1); alert(1"),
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
    Stored s = stored(reply_script(3, CommandReply::success_raw(text), store, 5, threshold));
    ASSERT_EQ(s.ids.size(), 1u);
    EXPECT_EQ(s.size, text.size());
    EXPECT_EQ(take_all(store, s, 5), text);
  }
  // A value: written once as UTF-8 JSON for the page's parser.
  json value = json::array();
  while (value.dump().size() < threshold) value.push_back({{"filename", "Tür ü.wav"}, {"why", "a\u2028b"}});
  Stored s = stored(reply_script(4, CommandReply::success(value), store, 5, threshold));
  std::string text = take_all(store, s, 5);
  EXPECT_NE(text.find("Tür ü.wav"), std::string::npos);
  EXPECT_EQ(json::parse(text), value);
  EXPECT_EQ(s.size, text.size());
  EXPECT_EQ(store.size(), 0u);
}

TEST(ReplyTransport, ThresholdAndFailuresDecideThePath) {
  ReplyStore store;
  std::string text = big_array(100);
  EXPECT_EQ(stored(reply_script(1, CommandReply::success_raw(text), store, 1, text.size())).ids.size(), 1u);
  EXPECT_TRUE(stored(reply_script(1, CommandReply::success_raw(text), store, 1, text.size() + 1)).ids.empty());
  // Error texts always travel inline, however long.
  std::string long_error(5000, 'x');
  std::string script = reply_script(2, CommandReply::failure(long_error), store, 1, 100);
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
