#include "shell/reply_transport.h"

#include <fmt/format.h>

#include "core/log.h"
#include "shell/reply_compression.h"
#include "shell/shell_core.h"

namespace orvane::shell {

using nlohmann::json;

namespace {
constexpr std::string_view kTarget = "orvan_lib::shell";

std::string settle_script(std::uint64_t call_id, bool ok, const std::string& body) {
  std::string script;
  script.reserve(body.size() + 80);
  script += fmt::format("window.__ORVANE__ && window.__ORVANE__.__reply({}, {}, ", call_id, ok ? "true" : "false");
  script += body;
  script += ");";
  return script;
}

// Keeps the answer's compressed pieces, each under its own id; the script
// hands the page their addresses in order and the size of the whole text.
// An array answer goes in pieces that are arrays themselves (marked by a last
// argument true), so the page can take in each piece as it arrives; the
// announced size stays that of the whole text.
std::string stored_script(std::uint64_t call_id, const std::string& text, ReplyStore& store, std::uint64_t serial) {
  auto arrays = gzip_array_pieces(text);
  // An array in one piece is that piece in the plain form too.
  if (arrays && arrays->size() < 2) arrays.reset();
  auto pieces = arrays ? std::move(*arrays) : gzip_pieces(text);
  json urls = json::array();
  for (auto& piece : pieces) urls.push_back(stored_reply_url(store.put(serial, std::move(piece))));
  return fmt::format("window.__ORVANE__ && window.__ORVANE__.__replyStored({}, {}, {}{});", call_id, js_value(urls),
                     text.size(), arrays ? ", true" : "");
}
}  // namespace

std::string stored_reply_url(const std::string& id) {
  return fmt::format("{}{}{}", kOrigin, kStoredReplyPath, id);
}

std::string reply_script(std::uint64_t call_id, const core::CommandReply& reply, ReplyStore& store, std::uint64_t serial,
                         std::size_t threshold) {
  std::shared_ptr<const std::string> text = reply.raw_json;
  if (!text && reply.ok) text = std::make_shared<const std::string>(reply.value.dump(-1, ' ', false, json::error_handler_t::replace));
  if (reply.ok && text->size() >= threshold) {
    // The page parses a stored answer with its JSON parser, never as script,
    // so it needs no check here: a broken one fails there and the call is
    // rejected.
    try {
      return stored_script(call_id, *text, store, serial);
    } catch (const std::exception& e) {
      core::log::error(kTarget, "Could not keep a large answer for its page ({}); sent inline", e.what());
    }
  }
  if (!reply.raw_json) return settle_script(call_id, reply.ok, js_value(reply.value));
  // Written by our own commands; checked, since it becomes script source.
  if (json::accept(*reply.raw_json)) return settle_script(call_id, reply.ok, *reply.raw_json);
  core::log::error(kTarget, "A command answered text that is not JSON; reported as an error");
  return settle_script(call_id, false, js_value(json("Orvane hit an internal error: the answer was not valid JSON")));
}

}  // namespace orvane::shell
