#include "processing/metadata_commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/progress.h"
#include "database/app_state.h"
#include "processing/metadata_replace.h"

namespace orvane::processing {
namespace {

MetadataReplace read_metadata_request(const CommandArgs& args) {
  const nlohmann::json data = args.value("data");
  if (!data.is_object()) args.fail("data", "expected an object");
  auto text = [&](const char* key) {
    if (!data.contains(key) || !data[key].is_string()) args.fail("data", std::string("missing text `") + key + "`");
    return data[key].get<std::string>();
  };
  auto flag = [&](const char* key) {
    if (!data.contains(key) || !data[key].is_boolean()) args.fail("data", std::string("missing boolean `") + key + "`");
    return data[key].get<bool>();
  };
  MetadataReplace r;
  r.find = text("find");
  r.replacement = text("replace");
  r.column = text("column");
  r.case_sensitive = flag("case_sensitive");
  r.mark_dirty = flag("mark_dirty");
  if (data.contains("ids") && !data["ids"].is_null()) {
    r.ids.emplace();
    for (const std::uint64_t id : json_to_id_list(data["ids"])) r.ids->insert(id);
  }
  return r;
}

}  // namespace

void register_metadata_commands(CommandTable& table) {
  table.add("replace_metadata", CommandMode::Task, [](const AppHandle& app, const CommandArgs& args) -> nlohmann::json {
    auto state = require_state<database::SharedAppState>(app, "replace_metadata");
    const MetadataReplace request = read_metadata_request(args);
    auto guard = database::lock_app_state(*state);
    try {
      if (request.find.empty()) throw MetadataError("Nothing to find", MetadataFailure::Refused);
      auto pool = guard->db.sqlite_pool();
      app::emit_search_status(app, "Metadata Replacement", 0,
                              fmt::format("Replacing '{}' with '{}' in {}", request.find, request.replacement,
                                          request.column));
      auto conn = pool->acquire();
      const ReplaceOutcome done = replace_metadata_in(conn.get(), request);
      app::emit_search_status(app, "Final Checks", 100,
                              fmt::format("Replaced '{}' with '{}' in {}", request.find, request.replacement,
                                          request.column));
      (void)done;
      return "Replace Success";
    } catch (const MetadataError& e) {
      throw CommandError(e.what());
    } catch (const database::DbError& e) {
      throw CommandError(e.what());
    }
  });
}

}  // namespace orvane::processing
