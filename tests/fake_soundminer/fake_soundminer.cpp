// A stand-in for Soundminer's MCP server: MCP (JSON-RPC 2.0, one message a
// line) on standard input and output, with the tools the application calls
// and a pretend RAM database. The folder named by FAKE_SM_DIR holds what a
// test wants to script and see:
//   script.json   (read at start, optional)
//     "unreachable_starts": N  the first N starts answer every tool call with
//                              an error saying Soundminer is not reachable
//     "current_type": "local"  the type of the database shown at start
//     "databases": [...]       the list_databases answer's "databases"
//     "delay_ms": {name: ms}   wait before answering a method or tool
//     "tool_error": {tool: t}  answer {"ok": false, "error": t}
//     "is_error": {tool: t}    answer "isError": true with the text t
//     "rpc_error": {name: m}   answer a JSON-RPC error with the message m
//     "plain_text": {tool: t}  answer the text t (not JSON)
//     "noise": true            before each reply send a notification and a
//                              reply to another id
//     "quit_on": name          end without answering
//     "missing": [paths]       files that count as failed when added
//   received.log  every line read, appended
//   starts        the number of starts so far
//   pids          the process id of every start, one a line
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;

namespace {

std::string g_dir;
json g_script = json::object();
int g_start = 0;
bool g_initialized = false;
std::string g_current_type = "local";
std::vector<std::string> g_ram;

std::string path_in(const char* name) { return g_dir + "/" + name; }

void append(const char* name, const std::string& line) {
  if (g_dir.empty()) return;
  int fd = ::open(path_in(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string data = line + "\n";
  (void)!::write(fd, data.data(), data.size());
  ::close(fd);
}

int count_start() {
  if (g_dir.empty()) return 1;
  int fd = ::open(path_in("starts").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  ::flock(fd, LOCK_EX);
  char buf[32] = {0};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  int count = (n > 0 ? std::atoi(buf) : 0) + 1;
  std::string text = std::to_string(count);
  (void)!::ftruncate(fd, 0);
  (void)!::pwrite(fd, text.data(), text.size(), 0);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return count;
}

const json* scripted(const char* key, const std::string& name) {
  auto it = g_script.find(key);
  if (it == g_script.end() || !it->is_object()) return nullptr;
  auto v = it->find(name);
  return v == it->end() ? nullptr : &*v;
}

void send(const json& message) {
  std::cout << message.dump() << "\n" << std::flush;
}

json text_result(const std::string& text, bool is_error = false) {
  json r{{"content", json::array({json{{"type", "text"}, {"text", text}}})}};
  if (is_error) r["isError"] = true;
  return r;
}

json databases() {
  if (g_script.contains("databases")) return g_script["databases"];
  return json::array({json{{"name", "Main Library"}, {"type", "local"}}, json{{"name", "RAM DB"}, {"type", "ram"}}});
}

json call_tool(const std::string& name, const json& args) {
  if (g_start <= g_script.value("unreachable_starts", 0))
    return text_result("Soundminer is not reachable: another app holds its connection", true);
  if (auto* t = scripted("tool_error", name)) return text_result(json{{"ok", false}, {"error", *t}}.dump());
  if (auto* t = scripted("is_error", name)) return text_result(t->get<std::string>(), true);
  if (auto* t = scripted("plain_text", name)) return text_result(t->get<std::string>());
  if (name == "get_current_database") {
    std::string shown = g_current_type == "ram" ? "RAM DB" : "Main Library";
    return text_result(json{{"name", shown}, {"type", g_current_type}}.dump());
  }
  if (name == "add_to_ram_database") {
    if (args.value("clear_first", false)) g_ram.clear();
    std::set<std::string> missing;
    if (g_script.contains("missing"))
      for (const auto& m : g_script["missing"]) missing.insert(m.get<std::string>());
    int added = 0;
    int failed = 0;
    for (const auto& p : args.value("file_paths", json::array())) {
      if (!p.is_string() || missing.count(p.get<std::string>())) {
        ++failed;
        continue;
      }
      g_ram.push_back(p.get<std::string>());
      ++added;
    }
    return text_result(
        json{{"ok", true}, {"added", added}, {"failed", failed}, {"ram_count", g_ram.size()}}.dump());
  }
  if (name == "list_databases") return text_result(json{{"databases", databases()}}.dump());
  if (name == "switch_database") {
    std::string wanted = args.value("name", "");
    for (const auto& db : databases()) {
      if (db.is_object() && db.value("name", std::string("RAM DB")) == wanted) {
        g_current_type = db.value("type", "local");
        return text_result(json{{"ok", true}, {"name", wanted}}.dump());
      }
    }
    return text_result(json{{"ok", false}, {"error", "No database named " + wanted}}.dump());
  }
  if (name == "search_audio") {
    json results = json::array();
    if (!g_ram.empty() && g_current_type == "ram") results.push_back(g_ram.front());
    return text_result(json{{"results", results}, {"total", g_current_type == "ram" ? g_ram.size() : 0}}.dump());
  }
  return text_result("Unknown tool " + name, true);
}

json tool_list() {
  json tools = json::array();
  for (const char* n : {"get_current_database", "add_to_ram_database", "list_databases", "switch_database",
                        "search_audio"})
    tools.push_back(json{{"name", n}, {"description", std::string("Soundminer: ") + n},
                         {"inputSchema", json{{"type", "object"}}}});
  return tools;
}

}  // namespace

int main() {
  if (const char* d = std::getenv("FAKE_SM_DIR")) g_dir = d;
  if (!g_dir.empty()) {
    std::ifstream in(path_in("script.json"));
    if (in) {
      json s = json::parse(in, nullptr, false);
      if (s.is_object()) g_script = s;
    }
  }
  g_current_type = g_script.value("current_type", "local");
  g_start = count_start();
  append("pids", std::to_string(::getpid()));

  std::string line;
  while (std::getline(std::cin, line)) {
    append("received.log", line);
    json msg = json::parse(line, nullptr, false);
    if (!msg.is_object() || !msg.contains("method")) continue;
    const std::string method = msg["method"].get<std::string>();
    const json params = msg.value("params", json::object());
    const std::string name =
        method == "tools/call" && params.contains("name") ? params["name"].get<std::string>() : method;
    if (g_script.value("quit_on", "") == name) return 0;
    if (auto* ms = scripted("delay_ms", name)) std::this_thread::sleep_for(std::chrono::milliseconds(ms->get<int>()));
    if (method == "notifications/initialized") {
      g_initialized = true;
      continue;
    }
    if (!msg.contains("id")) continue;
    const json id = msg["id"];
    if (g_script.value("noise", false)) {
      send(json{{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", json{{"data", "busy"}}}});
      send(json{{"jsonrpc", "2.0"}, {"id", 987654}, {"result", json::object()}});
    }
    if (auto* m = scripted("rpc_error", name)) {
      send(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", json{{"code", -32000}, {"message", *m}}}});
      continue;
    }
    json result;
    if (method == "initialize") {
      result = json{{"protocolVersion", params.value("protocolVersion", "2025-06-18")},
                    {"capabilities", json{{"tools", json::object()}}},
                    {"serverInfo", json{{"name", "SMMCPServer"}, {"version", "7.0-test"}}}};
    } else if (method == "ping") {
      result = json::object();
    } else if (method == "tools/list") {
      result = json{{"tools", tool_list()}};
    } else if (method == "tools/call") {
      if (!g_initialized) {
        send(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", json{{"code", -32002}, {"message", "not initialized"}}}});
        continue;
      }
      result = call_tool(name, params.value("arguments", json::object()));
    } else {
      send(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", json{{"code", -32601}, {"message", "Method not found"}}}});
      continue;
    }
    send(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
  }
  return 0;
}
