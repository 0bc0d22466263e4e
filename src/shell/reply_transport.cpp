#include "shell/reply_transport.h"

#include <fmt/format.h>
#include <tbb/enumerable_thread_specific.h>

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

std::string stored_script_text(std::uint64_t call_id, const json& urls, std::size_t size, bool arrays) {
  return fmt::format("window.__ORVANE__ && window.__ORVANE__.__replyStored({}, {}, {}{});", call_id, js_value(urls), size,
                     arrays ? ", true" : "");
}

// Keeps the answer's compressed pieces, each under its own id; the script
// hands the page their addresses in order and the size of the whole text.
// An array answer goes in pieces that are arrays themselves (marked by a last
// argument true), so the page can take in each piece as it arrives; the
// announced size stays that of the whole text. The pieces of an array are
// compressed by `finish`, after the script went out.
PreparedReply stored_reply(std::uint64_t call_id, std::shared_ptr<const std::string> text, ReplyStore& store,
                           std::uint64_t serial) {
  auto cuts = array_cuts(*text, kArrayPieceSize);
  // An array in one piece is that piece in the plain form too.
  if (cuts && !cuts->empty()) {
    const std::size_t count = cuts->size() + 1;
    json urls = json::array();
    std::vector<std::shared_ptr<PendingBody>> bodies;
    bodies.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto [id, body] = store.put_pending(serial);
      urls.push_back(stored_reply_url(id));
      bodies.push_back(std::move(body));
    }
    auto finish = [text, cuts = std::move(*cuts), bodies = std::move(bodies)] {
      // Each thread packs its pieces in the same working memory, let go of
      // once all are packed.
      tbb::enumerable_thread_specific<PieceScratch> scratch;
      in_order_side_by_side(bodies.size(), [&](std::size_t i) {
        std::shared_ptr<const std::string> piece;
        try {
          piece = std::make_shared<const std::string>(packed_array_piece(*text, cuts, i, scratch.local()));
        } catch (const std::exception& e) {
          core::log::error(kTarget, "Could not compress a piece of a large answer: {}", e.what());
        }
        bodies[i]->fulfil(std::move(piece));  // null: its fetch fails, and so the call
      });
    };
    return {stored_script_text(call_id, urls, text->size(), true), std::move(finish)};
  }
  json urls = json::array();
  for (auto& piece : gzip_pieces(*text)) urls.push_back(stored_reply_url(store.put(serial, std::move(piece))));
  return {stored_script_text(call_id, urls, text->size(), false), {}};
}
}  // namespace

std::string stored_reply_url(const std::string& id) {
  return fmt::format("{}{}{}", kOrigin, kStoredReplyPath, id);
}

PreparedReply prepare_reply(std::uint64_t call_id, const core::CommandReply& reply, ReplyStore& store,
                            std::uint64_t serial, std::size_t threshold) {
  std::shared_ptr<const std::string> text = reply.raw_json;
  if (!text && reply.ok) text = std::make_shared<const std::string>(reply.value.dump(-1, ' ', false, json::error_handler_t::replace));
  if (reply.ok && text->size() >= threshold) {
    // The page parses a stored answer with its JSON parser, never as script,
    // so it needs no check here: a broken one fails there and the call is
    // rejected.
    try {
      return stored_reply(call_id, text, store, serial);
    } catch (const std::exception& e) {
      core::log::error(kTarget, "Could not keep a large answer for its page ({}); sent inline", e.what());
    }
  }
  if (!reply.raw_json) return {settle_script(call_id, reply.ok, js_value(reply.value)), {}};
  // Written by our own commands; checked, since it becomes script source.
  if (json::accept(*reply.raw_json)) return {settle_script(call_id, reply.ok, *reply.raw_json), {}};
  core::log::error(kTarget, "A command answered text that is not JSON; reported as an error");
  return {settle_script(call_id, false, js_value(json("Orvane hit an internal error: the answer was not valid JSON"))), {}};
}

std::string reply_script(std::uint64_t call_id, const core::CommandReply& reply, ReplyStore& store, std::uint64_t serial,
                         std::size_t threshold) {
  PreparedReply prepared = prepare_reply(call_id, reply, store, serial, threshold);
  if (prepared.finish) prepared.finish();
  return std::move(prepared.script);
}

}  // namespace orvane::shell
