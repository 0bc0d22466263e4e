/*
 * Feeds single request lines to the handler inside the test process, with no bridge or socket, and
 * pins what comes back. handle_mcp_request gives an optional JSON value, which the tests either
 * turn into text with wire_text and compare whole, or read field by field where only part of the
 * answer is fixed. The result builder, the tool definitions and the id reader are also called
 * directly. The tool list is held against a golden file on disk, so a change to a tool's
 * definition has to be made in both places. The tests share no fixture and none needs another to
 * have run first.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "mcp/protocol/protocol.h"
#include "mcp/server/request_handler.h"
#include "mcp/tools/tool_catalogue.h"

namespace orvane::mcp {
namespace {

using nlohmann::json;

std::string answer_line(std::string_view line) {
  auto answer = handle_mcp_request(line);
  return answer ? wire_text(*answer) : std::string("<none>");
}

// The expected texts are compared byte for byte, so key order counts: "id" comes before "jsonrpc",
// and "error" before both. An id comes back in the type it arrived in, even null or an object. A
// null id still gets an answer, while a missing id makes the line a notification, which gets none
// even for tools/call. Arrays and bare values such as 42 are valid JSON but get no answer either.
TEST(McpProtocol, EnvelopesAndMethods) {
  struct Case {
    const char* line;
    // Null means the row has no fixed answer to compare.
    const char* answer;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"a-1","method":"ping"})", R"({"id":"a-1","jsonrpc":"2.0","result":{}})"},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":{"x":[1]},"method":"ping"})", R"({"id":{"x":[1]},"jsonrpc":"2.0","result":{}})"},
      {R"({"method":"ping"})", "<none>"},
      {R"({"method":"tools/call","params":{"name":"help"}})", "<none>"},
      {R"([{"id":1,"method":"ping"}])", "<none>"},
      {"42", "<none>"},
      {R"({"id":3,"method":"resources/list"})", R"({"id":3,"jsonrpc":"2.0","result":{"resources":[]}})"},
      {R"({"id":4,"method":"nope"})",
       R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":5})", R"({"error":{"code":-32601,"message":"Method not found: "},"id":5,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":8,"method":"prompts/get","params":{"name":"BUILD_KEEP_ORDER"}})",
       R"({"error":{"code":-32602,"message":"No prompt named BUILD_KEEP_ORDER"},"id":8,"jsonrpc":"2.0"})"},
      {R"({"id":9,"method":"prompts/get"})",
       R"({"error":{"code":-32602,"message":"No prompt named "},"id":9,"jsonrpc":"2.0"})"},
      {R"({"id":10,"method":"tools/call"})",
       R"({"id":10,"jsonrpc":"2.0","result":{"content":[{"text":"No tool named ","type":"text"}],"isError":true}})"},
      {R"({"id":11,"method":"tools/call","params":{"name":"library_profile"}})", nullptr},
  };
  for (const auto& c : cases) {
    // A null pointer can't be compared with a string, so such a row is passed over before its line
    // is sent; the library_profile call is therefore never made here.
    if (!c.answer) continue;
    EXPECT_EQ(answer_line(c.line), c.answer) << c.line;
  }
}

// Text that isn't JSON is answered even though no id could be read from it, unlike the valid but
// unsuitable lines in the table above. Only the start of the message is pinned, leaving the detail
// after "Parse error: " free to vary.
TEST(McpProtocol, ParseErrorHasNullId) {
  auto answer = handle_mcp_request("hello");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["id"], nullptr);
  EXPECT_EQ((*answer)["error"]["code"], -32700);
  EXPECT_TRUE((*answer)["error"]["message"].get<std::string>().starts_with("Parse error: "));
  // Asked with contains, because operator[] on a non-const object would add the missing key.
  EXPECT_FALSE(answer->contains("result"));
}

TEST(McpProtocol, InitializeEchoesOnlyKnownVersions) {
  // Builds the request around the given params text and returns the version offered in reply.
  // Empty text leaves the "params" key out altogether, so version("") sends
  // {"id":1,"method":"initialize"}.
  auto version = [](const std::string& params) {
    auto line = R"({"id":1,"method":"initialize")" + (params.empty() ? std::string() : ",\"params\":" + params) + "}";
    return (*handle_mcp_request(line))["result"]["protocolVersion"].get<std::string>();
  };
  EXPECT_EQ(version(R"({"protocolVersion":"2025-03-26"})"), "2025-03-26");
  EXPECT_EQ(version(R"({"protocolVersion":"2024-11-05"})"), "2024-11-05");
  // A version that isn't known is answered with 2025-06-18 rather than an error, and the client's
  // own text isn't echoed. The same holds for a number in place of a string and for missing
  // params.
  EXPECT_EQ(version(R"({"protocolVersion":"1999-01-01"})"), "2025-06-18");
  EXPECT_EQ(version(R"({"protocolVersion":"<script>"})"), "2025-06-18");
  EXPECT_EQ(version(R"({"protocolVersion":20250618})"), "2025-06-18");
  EXPECT_EQ(version(""), "2025-06-18");

  auto result = (*handle_mcp_request(R"({"id":1,"method":"initialize"})"))["result"];
  EXPECT_EQ(result["capabilities"], json::parse(R"({"prompts":{},"tools":{}})"));
  EXPECT_EQ(result["serverInfo"], json::parse(R"({"name":"orvane","title":"Orvane","version":"2.1.0"})"));
  const auto instructions = result["instructions"].get<std::string>();
  // Thirteen breaks with none at the end make fourteen lines, blank ones included. Adding or
  // removing a line of the instructions changes this count.
  EXPECT_EQ(std::count(instructions.begin(), instructions.end(), '\n'), 13);
  EXPECT_NE(instructions.find("\n\n"), std::string::npos);
  EXPECT_NE(instructions.back(), '\n');
  // Sentences that must survive rewording of the instructions, each looked for as an exact
  // substring. A leading "\n" also requires the sentence to start a line.
  for (const char* rule : {
           "Orvane finds and removes duplicate records in Soundminer sound-effects databases.",
           "rules applied top to bottom, where the first rule that tells two copies apart decides.",
           "Before the rules, a copy flagged by another check, a numbered or renamed copy, or an AudioSuite copy "
           "always loses.",
           "Only the user can approve; never claim a change was made unless the tool says so.",
           "If a tool call times out while the user is answering a dialog, check get_settings afterwards: their "
           "click still counts.",
           "\nConventions users rely on:\n",
           "- Keep ScannedDate last: users build curated databases by scanning their keepers in first, so the "
           "earliest scan is the copy they chose.",
           "Nothing pops up while you drive: decide dialog answers up front with each tool's options (e.g. "
           "run_search offline_files).",
           "The one thing you can't do is process: removing records, deleting files and writing metadata happen "
           "only in Orvane's Process window, which open_process_window opens for the user to review and confirm.",
           "\nOrvane doesn't need to be running: any tool (except help) opens it in the background, open_app brings "
           "it to the front, and quit_app closes it when the user is done.",
           "Soundminer accepts one MCP connection at a time.",
       })
    EXPECT_NE(instructions.find(rule), std::string::npos) << rule;
}

// The listed entry is compared whole, while the prompt itself is checked by its start, end and
// line count, so its middle steps can be reworded freely. The unexpected argument "x" must not
// cause an error.
TEST(McpProtocol, Prompt) {
  auto list = (*handle_mcp_request(R"({"id":1,"method":"prompts/list"})"))["result"];
  EXPECT_EQ(wire_text(list),
            R"({"prompts":[{"description":"A guided session to build a Keep Order that keeps the files you'd keep yourself","name":"build_keep_order","title":"Build my Keep Order"}]})");
  auto got = (*handle_mcp_request(
      R"({"id":1,"method":"prompts/get","params":{"name":"build_keep_order","arguments":{"x":1}}})"))["result"];
  EXPECT_EQ(got["description"], "Build my Keep Order");
  ASSERT_EQ(got["messages"].size(), 1u);
  EXPECT_EQ(got["messages"][0]["role"], "user");
  EXPECT_EQ(got["messages"][0]["content"]["type"], "text");
  auto text = got["messages"][0]["content"]["text"].get<std::string>();
  EXPECT_TRUE(text.starts_with("Help me build my Keep Order in Orvane.\n1. Call get_settings and library_profile"));
  EXPECT_TRUE(text.ends_with("\n7. Refine until I'm happy, then call propose_keep_order so I can approve it in Orvane."));
  // Seven breaks and no final one make eight lines: room for the opening line and one line for
  // each of steps 1 to 7.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
}

// A successful value is written as JSON inside the text field, indented by two spaces, so the
// string abc keeps its quotes and they are escaped once more on the wire. A failure's message goes
// in as it is, without quotes.
TEST(McpProtocol, ToolResultText) {
  EXPECT_EQ(wire_text(tool_result(1, ToolOutcome::ok("abc"))),
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"\"abc\"","type":"text"}],"isError":false}})");
  auto nested = tool_result(2, ToolOutcome::ok(json{{"a", json::array({1})}}));
  EXPECT_EQ(nested["result"]["content"][0]["text"], "{\n  \"a\": [\n    1\n  ]\n}");
  auto failed = tool_result(3, ToolOutcome::fail("went wrong"));
  EXPECT_EQ(failed["result"]["content"][0]["text"], "went wrong");
  EXPECT_EQ(failed["result"]["isError"], true);
  // A value that cannot be written out shows as empty text.
  EXPECT_EQ(tool_result(4, ToolOutcome::ok(std::string("\xff\xfe")))["result"]["content"][0]["text"], "");
}

TEST(McpCatalogue, MatchesTheGoldenListByteForByte) {
  std::ifstream in(std::string(ORV_SOURCE_DIR) + "/tests/mcp/golden/tools_list.json", std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream golden;
  golden << in.rdbuf();
  // Newlines at the end of the file are dropped before comparing, since an editor may add one and
  // the wire text has none.
  std::string expected = golden.str();
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();

  // A cursor must make no difference: the whole list comes back at once, and the single key in the
  // result means there is no further page to ask for.
  auto first = (*handle_mcp_request(R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})"))["result"];
  auto second = (*handle_mcp_request(R"({"id":1,"method":"tools/list"})"))["result"];
  EXPECT_EQ(wire_text(first), expected);
  EXPECT_EQ(wire_text(first), wire_text(second));
  EXPECT_EQ(first.size(), 1u);
}

// Positions are part of what is pinned, so inserting a tool in the middle of the list breaks the
// indexed checks here. The size is asserted first because they index up to 28.
TEST(McpCatalogue, ShapeOfTheDefinitions) {
  auto tools = tool_definitions();
  ASSERT_EQ(tools.size(), 29u);
  EXPECT_EQ(tools[0]["name"], "get_settings");
  EXPECT_EQ(tools[6]["name"], "propose_keep_order");
  EXPECT_EQ(tools[7]["name"], "list_databases");
  EXPECT_EQ(tools[21]["name"], "help");
  EXPECT_EQ(tools[22]["name"], "compare_databases");
  EXPECT_EQ(tools[28]["name"], "quit_app");
  for (const auto& t : tools) {
    auto text = t.dump();
    // Keys are written in alphabetical order, so this holds as long as "annotations" is present
    // and no key sorts before it.
    EXPECT_TRUE(text.starts_with("{\"annotations\":")) << t["name"];
    EXPECT_EQ(t.size(), 5u);
    // A tool without required arguments may leave the list out, but must not give an empty one.
    if (t["inputSchema"].contains("required")) {
      EXPECT_FALSE(t["inputSchema"]["required"].empty());
    }
  }
  EXPECT_EQ(tools[9]["inputSchema"]["properties"].size(), 20u);
  EXPECT_FALSE(tools[9]["inputSchema"]["properties"]["silent_below_db"].contains("type"));
  EXPECT_EQ(tools[17]["inputSchema"]["required"], json::parse(R"(["find","column"])"));
}

TEST(McpCatalogue, ReadOnlyAppToolsAreTheElevenThatOnlyRead) {
  // Assistants ask the user before calling a tool that changes state; these
  // eleven app tools only read (a search, a metadata find and a prepared
  // replacement write nothing).
  const std::set<std::string> read_only = {
      "list_databases", "run_search", "search_progress", "get_results", "metadata_find", "metadata_prepare_replace",
      "help", "compare_databases", "get_theme", "list_shortcuts", "open_app"};
  const json reads = json::parse(R"({"readOnlyHint":true})");
  // Annotations are compared as whole objects, so an extra hint fails as well as a wrong one.
  const json changes = json::parse(R"({"destructiveHint":false,"readOnlyHint":false})");
  auto tools = tool_definitions();
  ASSERT_EQ(tools.size(), 29u);
  // Starts at list_databases, the eighth tool, leaving the seven before it unchecked here. A new
  // tool added after that point is expected to carry the changing annotations unless its name is
  // put in the set above.
  for (std::size_t i = 7; i < tools.size(); ++i) {
    auto name = tools[i]["name"].get<std::string>();
    EXPECT_EQ(tools[i]["annotations"], read_only.count(name) ? reads : changes) << name;
  }
}

// Only an "id" at the top level of an object counts: in the second row the nested 9 and 8 are
// passed over for "late", which comes last. An id that is itself cut short gives nothing.
TEST(McpProtocol, MessageIdOfAReply) {
  const std::string big(100000, 'x');
  struct Case {
    std::string line;
    // Empty means no id was found, which differs from json(nullptr), an id that is present and
    // null.
    std::optional<json> id;
  } cases[] = {
      {R"({"id":2,"jsonrpc":"2.0","result":{}})", json(2)},
      {R"({"jsonrpc":"2.0","result":{"id":9,"content":[{"id":8}]},"id":"late"})", json("late")},
      {R"({"id":-3})", json(-3)},
      {R"({"id":1.5,"x":1})", json(1.5)},
      {R"({"id":null,"error":{}})", json(nullptr)},
      {R"({"id":true})", json(true)},
      {R"({"id":"a\"b\u00e9"})", json("a\"b\u00e9")},
      {R"({"id":{"x":[1,{"id":2}]},"result":1})", json{{"x", json::array({1, json{{"id", 2}}})}}},
      {R"({"id":[1,2]})", json::array({1, 2})},
      {R"({"result":")" + big + R"(","id":7})", json(7)},
      // The id is read where it stands: what follows it is not checked.
      {R"({"id":4,"result":)", json(4)},
      {R"({"result":{"id":1}})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {R"("id")", std::nullopt},
      {"42", std::nullopt},
      {"", std::nullopt},
      {"{\"id\"", std::nullopt},
      {R"({"result":1,"id":{"x")", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    auto id = message_id(c.line);
    // Stops at the first mismatch. The line is cut to 80 characters because one row is over
    // 100,000 long and would flood the failure message.
    ASSERT_EQ(id.has_value(), c.id.has_value()) << c.line.substr(0, 80);
    if (id) EXPECT_EQ(*id, *c.id) << c.line.substr(0, 80);
  }
}

}  // namespace
}  // namespace orvane::mcp
