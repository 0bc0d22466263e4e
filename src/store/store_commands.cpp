/*
 * Binds command names to the store's operations. Each handler reads its arguments, calls one
 * operation and shapes the result as a JSON value or as ready-made JSON text. Handlers whose
 * operation reports failure by throwing run it inside guarded; the others pass on answers that
 * already express failure as null, zero or a problem text. Several commands that change the store
 * answer with freshly gathered store information, so the caller needs no second request.
 */
#include "store/store_commands.h"

#include "core/path_form.h"
#include "store/clear.h"
#include "store/export_store.h"
#include "store/forget.h"
#include "store/import_store.h"
#include "store/move_store.h"
#include "store/orvan_state.h"
#include "store/status.h"
#include "store/store_error.h"

namespace orvane::store {

namespace {
using nlohmann::json;

using nlohmann::ordered_json;

// Runs a command body, turning a store failure into the command's error text.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
  // Only these two types are translated; anything else passes through unchanged. StoreError and
  // SqliteError are unrelated except through std::runtime_error, so each needs its own handler.
  try {
    return body();
  } catch (const StoreError& e) {
    throw core::CommandError(e.what());
  } catch (const SqliteError& e) {
    throw core::CommandError(e.what());
  }
}
}  // namespace

void register_store_commands(core::CommandTable& table) {
  // Objects with a fixed key order are answered as JSON text written in that order.
  table.add_raw_json("orvan_info", core::CommandMode::Task,
                     [](const core::AppHandle& app, const core::CommandArgs&) { return gather_orvan_info(app).to_json().dump(); });
  table.add("orvan_problem", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs&) -> json {
    auto problem = ensure_orvan_open(app);
    // Null means the store is open and usable.
    return problem ? json(*problem) : json(nullptr);
  });
  table.add_raw_json("orvan_counts", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs&) {
    auto counts = orvan_counts(app);
    // Raw commands answer text, so the missing counts have to be spelled out as the JSON word
    // null.
    return counts ? counts->to_json().dump() : std::string("null");
  });
  table.add_raw_json("orvan_check_folder", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs& args) {
    return orvan_check_folder(app, args.path("folder")).to_json().dump();
  });
  table.add("orvan_check_file", core::CommandMode::Task, [](const core::AppHandle&, const core::CommandArgs& args) -> json {
    // Read outside guarded, so a bad argument keeps the error raised by the argument reader.
    const std::string path = args.path("path");
    return guarded([&] {
      orvan_check_file(path);
      return json(nullptr);
    });
  });
  table.add("orvan_pending_updates", core::CommandMode::Task, [](const core::AppHandle&, const core::CommandArgs& args) -> json {
    // Needs no guard: a store that can't be opened or read counts as 0.
    return orvan_pending_updates(args.path("folder"));
  });
  table.add("orvan_export", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs& args) -> json {
    const std::string path = args.path("path");
    return guarded([&] { return json(orvan_export(app, path)); });
  });
  table.add_raw_json("orvan_import", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs& args) {
    const std::string path = args.path("path");
    return guarded([&] { return orvan_import(app, path).to_json().dump(); });
  });
  table.add_raw_json("orvan_move", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs& args) {
    auto folder_text = args.opt_text("folder");
    const bool use_existing = args.boolean("useExisting");
    // May be left out and then counts as false, so replacing has to be asked for explicitly.
    const bool replace = args.opt_bool("replace").value_or(false);
    std::optional<fs::path> folder;
    // The front end's text form is turned back into a real path first. Without a folder argument
    // the optional stays empty and orvan_move receives no folder.
    if (folder_text) folder = fs::path(core::path_form::to_path(*folder_text));
    return guarded([&] {
      orvan_move(app, folder, use_existing, replace);
      // Gathered after the move, so the answer describes the store where it is now; a failed move
      // throws before this.
      return gather_orvan_info(app).to_json().dump();
    });
  });
  table.add_raw_json("orvan_forget_missing", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs&) {
    return guarded([&] { return orvan_forget_missing(app).to_json().dump(); });
  });
  table.add_raw_json("orvan_finish_forget", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs& args) {
    auto roots = args.text_list("roots");
    return guarded([&] {
      // The deletion must run before the information is gathered, or the size and problem would be
      // those from before. The answer is a two-element array, such as [12, {...}] for a count of
      // 12.
      std::uint64_t count = orvan_finish_forget(app, roots);
      ordered_json out = ordered_json::array();
      out.push_back(count);
      out.push_back(gather_orvan_info(app).to_json());
      return out.dump();
    });
  });
  table.add_raw_json("clear_fingerprints", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs&) {
    return guarded([&] {
      // Nothing is returned from the clearing itself; the caller sees its effect in the
      // information gathered next.
      clear_fingerprints(app);
      return gather_orvan_info(app).to_json().dump();
    });
  });
}

}  // namespace orvane::store
