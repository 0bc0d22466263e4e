/*
 * Serves the find and replace commands on the open catalogue, turning arguments into request
 * structures and the replace's failures into CommandError. A replace holds the app state's lock
 * from its first look at the catalogue until its answer is built. In that time it checks the
 * column, switches to a safety copy if asked, and writes through a short-lived pool of its own.
 * The order matters: the writing pool opens the URL that the switch may have changed.
 */
#include "processing/metadata_commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/command_error.h"
#include "core/log.h"
#include "core/progress.h"
#include "processing/disposal_lookups.h"
#include "processing/metadata_find.h"
#include "processing/safety_copy.h"

namespace orvane::processing {
namespace {

constexpr std::string_view kTarget = "orvan_lib::commands";

// Reads the replace from the single `data` object, whose keys are in snake case, unlike the find's
// `caseSensitive` argument. The texts and flags must be present with their exact type; `ids` and
// `clone` may be absent or null.
MetadataReplaceRun read_replace_request(const core::CommandArgs& args) {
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
  MetadataReplaceRun run;
  MetadataReplace& r = run.replace;
  r.find = text("find");
  r.replacement = text("replace");
  r.column = text("column");
  r.case_sensitive = flag("case_sensitive");
  r.mark_dirty = flag("mark_dirty");
  if (data.contains("ids") && !data["ids"].is_null()) {
    // An absent or null `ids` leaves this unset, while an empty list gives a set with nothing in
    // it, so the two stay distinct for the replace.
    r.ids.emplace();
    for (const std::uint64_t id : core::json_to_id_list(data["ids"])) r.ids->insert(id);
  }
  if (data.contains("clone") && !data["clone"].is_null()) run.clone = flag("clone");
  // The tag is demanded only when a copy is to be made.
  if (run.clone) run.clone_tag = text("clone_tag");
  return run;
}

// The error's kind, not its wording, decides on the mark here.
[[noreturn]] void fail(const MetadataError& e) {
  if (e.kind() == MetadataFailure::Permission) throw core::CommandError(std::string(kPermissionPrefix) + e.what());
  throw core::CommandError(e.what());
}

// A writing pool on the open catalogue for one replace; closed when done, so
// the catalogue is read through reading connections again.
class WritingConnection {
 public:
  explicit WritingConnection(const std::string& url) {
    try {
      pool_ = database::connect_database(url, database::SqliteAccess::write);
      conn_ = pool_->acquire();
    } catch (const database::DbError& e) {
      // A locked database gets the mark too, because is_permission_error also looks for "database
      // is locked".
      const std::string text = fmt::format("Failed to open the database for writing: {}", e.what());
      if (is_permission_error(text)) throw core::CommandError(std::string(kPermissionPrefix) + text);
      throw core::CommandError(text);
    }
  }
  ~WritingConnection() {
    // The connection must be let go before its pool is closed; member destruction would come too
    // late, since it follows this body.
    conn_ = {};
    if (pool_) pool_->close();
  }
  WritingConnection(const WritingConnection&) = delete;
  WritingConnection& operator=(const WritingConnection&) = delete;
  sqlite3* get() const { return conn_.get(); }

 private:
  std::shared_ptr<database::SqlitePool> pool_;
  database::PooledConnection conn_;
};

// Copies the open catalogue and opens the copy in its place.
void switch_to_safety_copy(const core::AppHandle& app, database::Database& db, const std::string& tag) {
  core::emit_search_status(app, "Database Cloning", 20, "Creating Safety Copy of Current Database...");
  std::string copy;
  try {
    const auto source = database::sqlite_url_path(db.url);
    if (!source) throw SafetyCopyError("Invalid database URL: cannot extract file path", false);
    copy = make_safety_copy(*source, tag);
  } catch (const SafetyCopyError& e) {
    const std::string text = fmt::format("Failed to create database clone: {}", e.what());
    if (e.permission() || is_permission_problem(text)) throw core::CommandError(std::string(kPermissionPrefix) + text);
    throw core::CommandError(text);
  }
  // Opened into a separate object, so a copy that fails to open leaves the current catalogue in
  // place.
  database::Database next;
  try {
    next.open("sqlite://" + copy, false);
  } catch (const std::exception& e) {
    throw core::CommandError(fmt::format("Failed to create database clone: Failed to initialize database: {}", e.what()));
  }
  // `cancel` and `records` are carried over before the assignment replaces the old object, and
  // only once the open has succeeded.
  next.cancel = db.cancel;
  next.records = std::move(db.records);
  db = std::move(next);
  core::log::info(kTarget, "Replacing in the safety copy {}", copy);
}

}  // namespace

MetadataReplaceAnswer run_replace_metadata(const core::AppHandle& app, database::SharedAppState& state,
                                           const MetadataReplaceRun& run) {
  const MetadataReplace& request = run.replace;
  if (request.find.empty()) throw core::CommandError("Nothing to find");
  // Held until the function returns, so other holders of this lock cannot meet the catalogue
  // halfway through the switch.
  auto guard = database::lock_app_state(state);
  try {
    (void)guard->db.sqlite_pool();
  } catch (const std::exception& e) {
    throw core::CommandError(e.what());
  }
  core::emit_search_status(app, "Metadata Replacement", 0,
                          fmt::format("Replacing '{}' with '{}' in {}", request.find, request.replacement,
                                      request.column));
  {
    // Refusals come before any copy is made.
    auto conn = guard->db.sqlite_pool()->acquire();
    // Only the refusal matters here; the resolved column is dropped. The enclosing block lets the
    // connection go before the switch replaces the database it came from.
    try {
      (void)resolve_metadata_column(conn.get(), request.column);
    } catch (const MetadataError& e) {
      fail(e);
    }
  }
  if (run.clone) switch_to_safety_copy(app, guard->db, run.clone_tag);

  core::report_status(app, "Metadata Replacement", 10, "Finding records...");
  ReplaceOutcome done;
  {
    // The URL is read after the switch, so the writes go to the copy when one was made. Leaving
    // this block closes the writing pool, also when the replace throws; the copy then stays the
    // open catalogue.
    WritingConnection conn(guard->db.url);
    try {
      done = replace_metadata_in(conn.get(), request);
    } catch (const MetadataError& e) {
      fail(e);
    }
  }
  core::log::info(kTarget, "Replace: {} of {} found records change", done.changed, done.found);
  core::report_status(app, "Metadata Replacement", 100, "Replacement completed successfully");
  core::emit_search_status(app, "Final Checks", 100,
                          fmt::format("Replaced '{}' with '{}' in {}", request.find, request.replacement,
                                      request.column));
  core::log::info(kTarget, "Replace Ended");
  return {guard->db.url, done.found, done.changed};
}

void register_metadata_commands(core::CommandTable& table) {
  table.add_raw_json("find_metadata", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs& args) {
    auto state = core::require_state<database::SharedAppState>(app, "find_metadata");
    MetadataFind request;
    request.find = args.text("find");
    request.column = args.text("column");
    request.case_sensitive = args.boolean("caseSensitive");
    request.prefs = args.typed<records::Preferences>("pref", records::parse_preferences);
    return run_find_metadata(app, *state, request);
  });
  table.add("replace_metadata", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs& args) -> nlohmann::json {
    auto state = core::require_state<database::SharedAppState>(app, "replace_metadata");
    // The request is read before the call, so a malformed one is refused before the lock is taken.
    const MetadataReplaceAnswer done = run_replace_metadata(app, *state, read_replace_request(args));
    return nlohmann::json{{"status", "Replace Success"}, {"db", done.db}, {"found", done.found}, {"changed", done.changed}};
  });
}

}  // namespace orvane::processing
