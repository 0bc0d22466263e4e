/*
 * Runs a search on a detached thread while the calling command waits and watches for a cancel. The
 * command raises the previous search's cancel flag, waits for the search lock, copies the open
 * source into the task's input and hands the lock over with it. The task answers through a shared
 * channel, and only a successful answer is stored as the last search. Giving up on a slow task
 * therefore ends the command but not the task, which keeps the lock until it finishes.
 */
#include "search/search_command.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "core/log.h"
#include "core/path_form.h"
#include "core/progress.h"
#include "database/gather.h"
#include "database/result_records.h"
#include "search/outcome.h"
#include "search/pipeline.h"
#include "search/rerank.h"
#include "search/drive_check.h"
#include "database/cancel_request.h"
#include "search/search_lock.h"
#include "search/snapshot_texts.h"
#include "store/orvan_state.h"

namespace orvane::search {

namespace {
constexpr const char* kCommands = "orvan_lib::commands";
using Clock = std::chrono::steady_clock;

std::mutex g_grace_mutex;
std::optional<double> g_grace_override;  // guarded by g_grace_mutex

// Fractions of a second count down to the millisecond: 0.25 gives 250 ms.
std::chrono::milliseconds stop_grace() {
  std::lock_guard lock(g_grace_mutex);
  double s = g_grace_override.value_or(kStopGraceSeconds);
  return std::chrono::milliseconds(static_cast<std::int64_t>(s * 1000));
}

// What the search task hands to the command: the converted groups with the
// snapshot, or an error text. No value at all means the task died.
struct TaskSuccess {
  std::string groups_json;
  std::shared_ptr<const LastSearch> last;
};
using TaskResult = std::variant<TaskSuccess, std::string>;

// Shared by the command and its task, so a task that finishes after the
// command gave up on it still writes into live memory.
struct TaskChannel {
  std::mutex mutex;
  std::condition_variable cv;
  // Set even when the task died, so `finished` with an empty `result` is how the command
  // recognises a task that ended without an answer.
  bool finished = false;              // guarded by mutex
  std::optional<TaskResult> result;   // guarded by mutex
};

// Held by value because the detached thread can outlive the command and the references it was
// called with.
struct TaskInput {
  core::AppHandle app;
  database::Database db;
  records::Enabled enabled;
  records::Preferences prefs;
  std::optional<std::vector<std::string>> folders;
};

// Three endings: a `TaskSuccess`, the text of a `SearchFailure`, or no result for any other
// exception. Nothing may escape, since an exception leaving a thread's function terminates the
// program. Each path clears the progress stages before the result is handed over.
void run_search_task(TaskInput in, core::TicketLock::Guard lock, std::shared_ptr<TaskChannel> channel) {
  std::optional<TaskResult> result;
  try {
    core::log::info(kCommands, "Starting Search");
    const auto start = Clock::now();
    // Must come before the pipeline, which begins stages and sets their weights by the names in
    // this list.
    core::install_progress_stages(search_stage_list(in.enabled));
    try {
      SearchOutcome outcome =
          run_search_pipeline(in.app, in.db, in.enabled, in.prefs, in.folders, SnapshotTexts::Deferred);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      core::log::info(kCommands, "Search Ended ({:.1f} s)", seconds);
      auto groups = database::result_groups_json(in.db.records, in.app);
      // The answer is written: the snapshot takes the records' texts over
      // instead of keeping copies of them.
      if (auto* duplicates = std::get_if<DuplicatesOutcome>(&outcome)) take_snapshot_texts(*duplicates, in.db.records);
      auto last = std::make_shared<LastSearch>();
      last->prefs = in.prefs;
      last->outcome = std::move(outcome);
      // Left empty for a folder search, which makes a later rerank skip its check of the rules'
      // columns.
      if (!in.folders) last->searched_columns = searched_column_set(in.prefs);
      last->from_database = !in.folders.has_value();
      last->source_url = in.db.url;
      core::clear_progress_stages();
      result = TaskSuccess{std::move(groups), std::move(last)};
    } catch (const SearchFailure& e) {
      core::clear_progress_stages();
      result = std::string(e.what());
    }
  } catch (const std::exception& e) {
    core::clear_progress_stages();
    core::log::error(kCommands, "Search task failed: {}", e.what());
  } catch (...) {
    core::clear_progress_stages();
    core::log::error(kCommands, "Search task failed with an unknown error");
  }
  {
    // The result and `finished` change under one lock, so the command can't see one without the
    // other.
    std::lock_guard guard(channel->mutex);
    channel->result = std::move(result);
    channel->finished = true;
  }
  channel->cv.notify_all();
  // Released last, so the next search can't start until this one has cleared its progress stages
  // and delivered its result.
  lock.release();
}

}  // namespace

// Splits the comma-separated names. The loop runs one step past the end to take in the last name,
// which no comma follows: "A,B" yields "A" at the comma and "B" at the end.
std::set<std::string> searched_column_set(const records::Preferences& prefs) {
  std::set<std::string> out;
  const std::string joined = database::extra_column_names(prefs);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= joined.size(); ++i) {
    if (i == joined.size() || joined[i] == ',') {
      out.insert(joined.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Passing no value brings back `kStopGraceSeconds`.
void set_stop_grace_for_testing(std::optional<double> seconds) {
  std::lock_guard lock(g_grace_mutex);
  g_grace_override = seconds;
}

std::string run_search_command(const core::AppHandle& app, database::SharedAppState& state, const records::Enabled& enabled,
                               const records::Preferences& prefs, const std::optional<std::vector<std::string>>& folders) {
  // Each search gets its own flag, so raising the old one stops the previous search without
  // cancelling this one. Raising and replacing happen under one state lock, so no cancel can fall
  // between them.
  auto flag = database::new_cancel_flag();
  {
    auto s = database::lock_app_state(state);
    s->db.cancel->exchange(true);
    s->db.cancel = flag;
  }

  // Tried without waiting first, so the waiting message appears only when another search still
  // holds the lock.
  core::TicketLock::Guard lock = SEARCH_LOCK.try_acquire();
  if (!lock.owns()) {
    core::log::info(kCommands, "Waiting for the previous search to stop");
    core::emit_search_status(app, "Starting", 0, "Waiting for the previous search to stop...");
    lock = SEARCH_LOCK.acquire();
  }
  // The flag can be raised during the wait, by the user or by a newer search. With A running and B
  // waiting, the arrival of C raises B's flag, and B gives up here instead of starting.
  if (flag->load()) throw core::CommandError(kAborted);

  RunningSearch running;

  // A problem here doesn't stop the search; the notice goes out only for the two checks named in
  // the condition.
  if (auto problem = store::ensure_orvan_open(app); problem && (enabled.waveform || enabled.dual_mono)) {
    emit_search_reason(app, "Saved Audio Data Unavailable",
                       fmt::format("{}. This search reads every file and saves nothing; connect the drive (or choose "
                                   "another folder in Preferences › Saved Audio Data) to use and keep saved data.",
                                   *problem));
  }

  TaskInput input{app, {}, enabled, prefs, folders};
  {
    auto s = database::lock_app_state(state);
    // From here until a search succeeds, reranking answers "no-search"; a cancelled or failed
    // search doesn't bring the old snapshot back.
    s->last_search.reset();
    input.db.pool = s->db.pool;
    input.db.url = s->db.url;
    input.db.records = s->db.records;
    input.db.cancel = s->db.cancel;
    input.db.size = s->db.size;
    input.db.is_compare = s->db.is_compare;
  }

  auto channel = std::make_shared<TaskChannel>();
  // The lock moves into the thread, so it stays held for as long as the task runs, even if this
  // command returns earlier.
  std::thread(run_search_task, std::move(input), std::move(lock), channel).detach();

  std::unique_lock wait(channel->mutex);
  for (;;) {
    // Wakes at least every 100 ms to look at the flag. `finished` is tested first, so an answer
    // that is already there is delivered even if a cancel arrives at the same moment.
    if (channel->cv.wait_for(wait, std::chrono::milliseconds(100), [&] { return channel->finished; })) break;
    if (flag->load()) {
      core::log::info(kCommands, "Detected abort request, cancelling search task");
      // Waiting lets go of the channel's mutex, so the task can still deliver. The command ends as
      // aborted either way, even when the task finishes within the grace time.
      if (!channel->cv.wait_for(wait, stop_grace(), [&] { return channel->finished; }))
        core::log::warn(kCommands, "Search didn't stop within {} s: stopped without saving", kStopGraceSeconds);
      // Whatever the task sends from now on is dropped unread.
      throw core::CommandError(kAborted);
    }
  }
  if (!channel->result) throw core::CommandError("Fingerprinting task aborted or failed: channel closed");
  // Moved out so that the channel's mutex can be released before the application state is locked
  // below.
  TaskResult result = std::move(*channel->result);
  wait.unlock();
  if (auto* error = std::get_if<std::string>(&result)) throw core::CommandError(*error);

  auto& success = std::get<TaskSuccess>(result);
  {
    auto s = database::lock_app_state(state);
    s->last_search = std::move(success.last);
  }
  return std::move(success.groups_json);
}

// Only raises flags and returns, without waiting for the search to stop; the waiting command then
// ends with "Aborted". The first flag is raised before the state is locked, so it doesn't have to
// wait for that lock.
std::string cancel_search(database::SharedAppState& state) {
  database::CANCEL_REQUESTED.exchange(true);
  auto s = database::lock_app_state(state);
  s->db.cancel->exchange(true);
  core::log::info(kCommands, "Search cancelled by user");
  return "Search Canceled";
}

// The two raw JSON commands return text that is already JSON, while `cancel_search` wraps its
// plain text in a JSON value. Leaving out "folders" is what makes a search run on the open
// database.
void register_search_commands(core::CommandTable& table) {
  table.add_raw_json("search", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs& a) {
    auto state = core::require_state<database::SharedAppState>(app, "search");
    auto enabled = a.typed<records::Enabled>("enabled", records::parse_enabled);
    auto prefs = a.typed<records::Preferences>("pref", records::parse_preferences);
    auto folders = a.opt_typed<std::vector<std::string>>("folders", core::json_to_text_list);
    if (folders)
      for (auto& folder : *folders) folder = core::path_form::to_path(folder);
    return run_search_command(app, *state, enabled, prefs, folders);
  });
  table.add("cancel_search", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs&) {
    auto state = core::require_state<database::SharedAppState>(app, "cancel_search");
    return nlohmann::json(cancel_search(*state));
  });
  table.add_raw_json("rerank_results", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs& a) {
    auto state = core::require_state<database::SharedAppState>(app, "rerank_results");
    auto rules = a.typed<std::vector<records::PreservationLogic>>("preservationOrder", records::parse_preservation_list);
    return rerank_results(app, *state, rules);
  });
}

}  // namespace orvane::search
