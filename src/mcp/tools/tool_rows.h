// The rows of the tool table, written once and taken two ways: with the
// tools' bodies by the dispatcher, and without them by the catalogue, the
// window waits and the stdio bridge, so that the command-line program never
// links the tools' work. Included by those two sides alone.
#pragma once

#include <vector>

#include "mcp/tools/app_tool_calls.h"
#include "mcp/tools/argument_schemas.h"
#include "mcp/tools/duplicate_differences.h"
#include "mcp/tools/keep_order_tools.h"
#include "mcp/tools/library_profile.h"
#include "mcp/tools/result_pages.h"
#include "mcp/tools/settings_tools.h"
#include "mcp/tools/tool_schema.h"
#include "mcp/tools/tool_table.h"

namespace orvane::mcp {

// The body column as the dispatcher takes it.
struct WithBodies {
  // Naming a body here makes the including program refer to that function, so it has to link the
  // tool's work.
  template <ToolBody kBody>
  static constexpr ToolBody body = kBody;
};
// The body column left empty: nothing of the work is referenced.
struct WithoutBodies {
  // Takes the same argument and drops it, so one row text serves both tables. In a table built
  // this way a null body says nothing about how the tool runs; given to the dispatcher's run(),
  // such rows would all be sent to the window.
  template <ToolBody kBody>
  static constexpr ToolBody body = nullptr;
};

// Every tool, in the order the catalogue lists them.
template <class Bodies>
std::vector<Tool> tool_rows() {
  using namespace schema;
  using namespace std::chrono_literals;
  using nlohmann::json;
  // The effect goes into the catalogue's definition of the tool. The dispatcher does not read it,
  // so it neither blocks nor permits a call.
  constexpr auto kReads = Effect::ReadOnly;
  // One effect covers the whole row, so a tool with both reading and changing actions takes this
  // one, as always_safe does.
  constexpr auto kChanges = Effect::Changes;

  // Push order is catalogue order. The rows use designated initialisers, which must follow the
  // order of Tool's members, and a member left out takes its default. A row without a body is sent
  // to the window with its name as the request's kind, so the name must match what the window
  // answers to. The first row, get_settings, has a body but no needs_state: it is called even
  // while there is no application state, and must cope with that.
  std::vector<Tool> t;

  // Answered from the open database and the last search.
  t.push_back({
      .name = "get_settings",
      .title = "Settings",
      .effect = kReads,
      .description = "The open database, its columns, the match criteria, the current Keep Order, the rule "
                     "operators, and whether a search's results are ready to analyse. Start here.",
      .input_schema = object({}),
      .body = Bodies::template body<get_settings>,
  });
  // With needs_state set, run() answers "Orvane isn't ready yet" while there is no state and turns
  // an exception from the body into a failed outcome. The columns named here replace the default
  // ones, unlike those of duplicate_differences, which are added to them.
  t.push_back({
      .name = "library_profile",
      .title = "Library profile",
      .effect = kReads,
      .description = "How the open database is organised: record count; for key columns (or the ones you name) how "
                     "full each is and its most common values; the drives and top folders with record counts. Use "
                     "it to learn the library before asking the user questions.",
      .input_schema = object({{"columns", list_of("string", "Columns to profile (default: common ones such as "
                                                            "Library, Manufacturer, SampleRate, BitDepth, plus the "
                                                            "Keep Order's)")}}),
      .body = Bodies::template body<library_profile>,
      .needs_state = true,
  });
  // Answered by the window. With sends_arguments off it gets an empty object whatever the caller
  // passed. There is no on_timeout, so if 20 seconds run out the caller sees the timeout as a
  // failure.
  t.push_back({
      .name = "results_summary",
      .title = "Results summary",
      .effect = kReads,
      .description = "The results on screen: the search type, how many records are marked for removal, how many "
                     "rows the user has selected, counts by reason, and marked records by drive.",
      .input_schema = object({}),
      .window_wait = 20s,
      .sends_arguments = false,
  });
  // The columns argument adds to the common ones: naming "Description" compares it as well as
  // Library, Manufacturer and the rest of common_columns(). It works on the last search, so a
  // search has to come first.
  t.push_back({
      .name = "duplicate_differences",
      .title = "What differs between copies",
      .effect = kReads,
      .description = "Across the last Duplicates or Similarity search's groups: which columns differ between "
                     "copies, and in what share of groups, with an example. Columns that differ are where new "
                     "rules can make a difference.",
      .input_schema = object({{"columns", list_of("string", "Extra database columns to compare (common ones are "
                                                            "always included)")}}),
      .body = Bodies::template body<duplicate_differences>,
      .needs_state = true,
  });
  // The second list given to object() names the required members. The dispatcher passes arguments
  // on without checking them against the schema, so a body still has to deal with a call that
  // lacks its rules.
  t.push_back({
      .name = "preview_keep_order",
      .title = "Preview a Keep Order",
      .effect = kReads,
      .description = "Dry run: re-rank the last search's duplicate groups with these rules, without saving "
                     "anything. Reports which rule decided how many groups (rules that decide nothing here are "
                     "still worth keeping as safety nets), ties (copies no rule tells apart, so the keeper is "
                     "arbitrary), how many groups would keep a different file than the current Keep Order, "
                     "removals by drive and folder, and sample groups with the reason for each file.",
      .input_schema = object({{"rules", keep_order_rules_schema()}}, {"rules"}),
      .body = Bodies::template body<preview_keep_order>,
      .needs_state = true,
  });
  // The rules are optional here, unlike in preview_keep_order, because the current Keep Order
  // stands in for them. The decided_by texts are the reasons that tool reports, so the wording of
  // the two must stay in step. The default of 10 and the limit of 50 are stated as text alone, so
  // a change to either in the body has to be made here too.
  t.push_back({
      .name = "get_groups",
      .title = "Duplicate groups",
      .effect = kReads,
      .description = "Duplicate groups from the last search, ranked with the given rules (default: the current "
                     "Keep Order), filtered by deciding rule (\"Rule 2\", \"Tie\"), drive, path text, or only "
                     "groups whose keeper differs from the current Keep Order. Each copy has its recid (Soundminer "
                     "record ID), full path, whether it's kept, why, and its values for the rules' columns; after a "
                     "Similar audio search, also similarity_to_kept (percent alike to the kept copy, 100 = "
                     "identical).",
      .input_schema = object({
          {"rules", keep_order_rules_schema()},
          {"decided_by", text("\"Rule N\", \"Tie\", or another reason as preview_keep_order lists it")},
          {"drive", text("Only groups with a copy on this drive (name or path)")},
          {"path_contains", text("Only groups with a copy whose path contains this text")},
          {"changed_only", flag("Only groups whose keeper differs from the current Keep Order")},
          {"limit", integer("Groups to return (default 10, at most 50)")},
          {"offset", integer()},
      }),
      .body = Bodies::template body<get_groups>,
      .needs_state = true,
  });
  // This row has both a body and a window_wait. run() applies the wait only to rows without a
  // body; here it hands the whole row to the body, and the wait is also there for the table's
  // other readers. Both members are required, since the user is shown the reason along with the
  // rules.
  t.push_back({
      .name = "propose_keep_order",
      .title = "Propose a Keep Order",
      .effect = kChanges,
      .description = "Ask the user to adopt this Keep Order. Orvane shows its own dialog with the current and "
                     "suggested rules and the preview numbers; nothing changes unless the user clicks Save there. "
                     "Returns what the user chose: saved_and_updated (saved and the results re-ranked), saved, or "
                     "declined.",
      .input_schema = object({{"rules", keep_order_rules_schema()},
                              {"reason", text("One or two sentences for the user: what this order does and why")}},
                             {"rules", "reason"}),
      .body = Bodies::template body<propose_keep_order>,
      .window_wait = kProposeTotal,
      .needs_state = true,
  });

  // Working the application the way the user does.
  t.push_back({
      .name = "list_databases",
      .title = "List databases",
      .effect = kReads,
      .description = "Soundminer databases: recently opened in Orvane, and those in Soundminer's Databases folder, "
                     "with size, record count and last modified. With search_drives, also looks on connected "
                     "drives (slower).",
      .input_schema = object({{"search_drives",
                               flag("Also look for .sqlite databases on connected drives (a few folders deep)")}}),
      .body = Bodies::template body<list_catalogues>,
  });
  // The 120 seconds are the longest wait written as a number in this table. As the row has a body,
  // run() does not time it, and an on_timeout added here would not be used by run() either.
  t.push_back({
      .name = "open_database",
      .title = "Open a database",
      .effect = kChanges,
      .description = "Open a Soundminer database (.sqlite path, as list_databases gives it) in Orvane, replacing "
                     "the open one. Clears the results on screen.",
      .input_schema = object({{"path", text("Full path to the .sqlite file")}}, {"path"}),
      .body = Bodies::template body<open_database_file>,
      .window_wait = 120s,
  });
  // The window gets the arguments as they came. If a search needs three minutes, the call returns
  // after 50 seconds with on_timeout as a successful answer, finished false and still_running
  // true. That ends the waiting and not the search, because ask_window_for sends no cancel; the
  // assistant follows it with search_progress.
  t.push_back({
      .name = "run_search",
      .title = "Run a search",
      .effect = kReads,
      .description =
          "Run a search on the open database (or on folders) and wait for it to finish; returns a results summary. "
          "Searching only reads. Types: duplicates (records that match on the match criteria), audio (same audio: "
          "exact, similar, clips inside longer files, or dual mono files), compare (records also in, or missing "
          "from, another database or set of folders; either side can be folders), cleanup (missing files, too "
          "short or long, names containing words). Options not given keep the user's current choices. No dialogs "
          "appear: questions Orvane would ask after a search are answered by the options (see offline_files).",
      .input_schema = run_search_schema(),
      .window_wait = 50s,
      .on_timeout = json{{"finished", false}, {"note", kRunSearchStillRunningNote}, {"still_running", true}},
  });
  // The other half of the long calls: the timeout notes of update_results and metadata_find send
  // the assistant here by name, so renaming this tool means changing those texts too. It sets no
  // wait of its own and takes the default of Tool.
  t.push_back({
      .name = "search_progress",
      .title = "Search progress",
      .effect = kReads,
      .description = "Whether a search is running, and how far along it is.",
      .input_schema = object({}),
      .sends_arguments = false,
  });
  // Has a body, so run() does not turn it into a plain window request. Without needs_state the
  // body is also called when there is no state, and an exception from it would leave run_tool.
  t.push_back({
      .name = "cancel_search",
      .title = "Cancel the search",
      .effect = kChanges,
      .description = "Stop the running search.",
      .input_schema = object({}),
      .body = Bodies::template body<cancel_search>,
  });
  // This row is reached in two ways. quick_tool_answer looks it up under the literal name
  // "get_results" and may answer from rows already kept, while other calls go through the body;
  // both must write the same bytes for the same page. If the row alone were renamed, the lookup
  // there would find nothing and the quick way would no longer be taken.
  t.push_back({
      .name = "get_results",
      .title = "Results",
      .effect = kReads,
      .description = "Records from the results on screen, filtered by reason, marked or kept, drive, path text, or "
                     "the rows the user selected: recid (Soundminer record ID), full path, whether it's marked for "
                     "processing, and the Why text. Use results_summary for counts (including how many rows are "
                     "selected).",
      .input_schema = object({
          {"selected", flag("true: only the rows the user selected (highlighted) in the results, e.g. for "
                            "\"these\" or \"the ones I selected\"")},
          {"reason", text("A reason as results_summary lists it")},
          {"marked", flag("true: only marked for processing; false: only kept")},
          {"drive", text()},
          {"path_contains", text()},
          {"limit", integer("Default 20, at most 100")},
          {"offset", integer()},
      }),
      .body = Bodies::template body<get_results_paged>,
  });
  // Here "checked" is the mark to set, while the "marked" of get_results is a filter on marks
  // already there. It is the one required member; the others choose the rows. With no
  // sends_arguments the default applies, and the window receives them all.
  t.push_back({
      .name = "set_checked",
      .title = "Check or uncheck rows",
      .effect = kChanges,
      .description = "Check (mark for processing) or uncheck rows in the results, by recid, reason, drive, path "
                     "text or the user's selection, e.g. \"unmark everything in /Masters\". Only changes marks on "
                     "screen; nothing is processed until the user does it. Checking only marks rows in a duplicate "
                     "group or with a reason (not unique files listed with the results), and never marks every "
                     "copy in a group: the first copy stays. Returns how many rows changed and what was left "
                     "unmarked.",
      .input_schema = object(
          {
              {"checked", flag()},
              {"selected", flag("true: the rows the user selected in the results")},
              {"recids", list_of("integer")},
              {"reason", text()},
              {"drive", text()},
              {"path_contains", text()},
          },
          {"checked"}),
  });
  // Only the action is required, because "list" needs no paths. The schema does not tie paths to
  // the other two actions, so an "add" without them still reaches the window and has to be handled
  // there.
  t.push_back({
      .name = "always_safe",
      .title = "Always Safe list",
      .effect = kChanges,
      .description = "List, add to or remove from the Always Safe list: folders and files that every search leaves "
                     "out, so nothing in them is ever marked or processed (Preferences \u203a Always Safe). Adding "
                     "unchecks the covered rows on screen; the next search leaves them out. A new folder replaces "
                     "entries inside it. Remove takes exact entries as list shows them. Returns the list.",
      .input_schema = object({{"action", one_of({"list", "add", "remove"})},
                              {"paths", list_of("string", "add, remove: full paths of folders or files")}},
                             {"action"}),
  });
  // A re-rank that outlasts 50 seconds is answered as a success with updated false and
  // still_running true, so the assistant does not take it for a failure. The note relies on
  // search_progress having a member called updating_results and on the tool name results_summary;
  // keep the three in step.
  t.push_back({
      .name = "update_results",
      .title = "Update Results",
      .effect = kChanges,
      .description = "Re-rank the results on screen with the current Keep Order (the Update Results button), "
                     "without searching again: each group's keeper is chosen again and the marks follow. Use after "
                     "the Keep Order changes. Rows checked or unchecked by hand stay as they are unless "
                     "manual_checks is \"replace\". Only changes marks on screen; nothing is processed. If a rule "
                     "uses a column the search didn't read, it says to search again. Returns the new results "
                     "summary.",
      .input_schema = object({{"manual_checks",
                               one_of({"keep", "replace"}, "Rows checked or unchecked by hand since the search: "
                                                           "keep them (default) or let the Keep Order decide them "
                                                           "too")}}),
      .window_wait = 50s,
      .on_timeout = json{{"note",
                          "Still updating the results in Orvane. Check search_progress (updating_results) every so "
                          "often; when it's false, call results_summary."},
                         {"still_running", true},
                         {"updated", false}},
  });
  // Changes the criteria without searching, so results already on screen still come from the
  // earlier ones until the next search. A timeout comes back as a plain failure, as there is no
  // on_timeout.
  t.push_back({
      .name = "set_match_criteria",
      .title = "Change match criteria",
      .effect = kChanges,
      .description = "Change which columns must match for records to count as duplicates (and whether file "
                     "extensions are ignored). Applies at once; tell the user what changed. Search again "
                     "afterwards.",
      .input_schema = object({{"columns", list_of("string")}, {"ignore_filetype", flag()}}, {"columns"}),
  });
  // The braces of on_timeout make a JSON object because each inner pair begins with a string; one
  // entry of another shape would turn the whole value into an array. The find text and the column
  // are both required, while case_sensitive may be left out.
  t.push_back({
      .name = "metadata_find",
      .title = "Find metadata",
      .effect = kReads,
      .description = "Metadata search: find records whose column contains the text. Shows them in Orvane; returns "
                     "the count and samples.",
      .input_schema = object({{"find", text()},
                              {"column", text("A database column, e.g. Description")},
                              {"case_sensitive", flag()}},
                             {"find", "column"}),
      .window_wait = 50s,
      .on_timeout =
          json{{"finished", false}, {"note", "Check search_progress, then get_results."}, {"still_running", true}},
  });
  // Second of three steps: metadata_find sets the current search, this sets its replacement, and
  // open_process_window lets the user apply it. The replace member is required even though it may
  // be empty, since an empty text is a real request to remove what was found.
  t.push_back({
      .name = "metadata_prepare_replace",
      .title = "Prepare a replacement",
      .effect = kReads,
      .description = "Set the replacement text for the current metadata search and preview before \u2192 after on "
                     "samples. Nothing is written: to apply, call open_process_window so the user can review and "
                     "confirm.",
      .input_schema = object({{"replace", text("The replacement (empty removes the found text)")}}, {"replace"}),
  });
  // The last step the assistant can take towards processing, as the confirmation is the user's
  // click in that window. It works on the results already there, so there is nothing to pass and
  // an empty object is sent.
  t.push_back({
      .name = "open_process_window",
      .title = "Open the Process window",
      .effect = kChanges,
      .description = "Open Orvane's Process Records window (or Replace Metadata, after a metadata search) with the "
                     "current results, so the user can review the summary and options and confirm. The assistant "
                     "can't confirm: only the user's click there processes anything.",
      .input_schema = object({}),
      .sends_arguments = false,
  });
  // The dialog waits for a person, so running out of time is an ordinary outcome here. If the user
  // clicks after 90 seconds, the call has already returned at 50 with offered and waiting_for_user
  // both true, and what the user chose is not in that answer.
  t.push_back({
      .name = "offer_1x_cleanup",
      .title = "Offer the 1.x cleanup",
      .effect = kChanges,
      .description = "Orvane 1.x added columns to Soundminer databases that can cause problems in Soundminer "
                     "(open_database reports them). This shows Orvane's own cleanup dialog for the open database "
                     "(scope this) or every database in its folder (scope all); the user's click there decides. "
                     "Returns what happened.",
      .input_schema = object({{"scope", one_of({"this", "all"}, "Default: this")}}),
      .window_wait = 50s,
      .on_timeout = json{{"note", "The cleanup dialog is open in Orvane; ask the user to answer it."},
                         {"offered", true},
                         {"waiting_for_user", true}},
  });
  // The in_bridge value is for the stdio bridge; run() does not look at it and calls the body as
  // usual. Without needs_state the documentation can be asked for before the application state
  // exists.
  t.push_back({
      .name = "help",
      .title = "Documentation",
      .effect = kReads,
      .description = "Orvane's documentation. Without a topic: the list of sections. With a topic (e.g. \"Common "
                     "Duplicate Suffixes\", \"Always Safe\"): the matching sections.",
      .input_schema = object({{"topic", text()}}),
      .body = Bodies::template body<read_help>,
      .in_bridge = InBridge::AnswerFromManual,
  });
  // The databases come from the paths argument and not from the open one, so the row does not ask
  // for state. The range of 2 to 12 is part of a description and not a rule of the schema, so the
  // body has to hold to it.
  t.push_back({
      .name = "compare_databases",
      .title = "Compare databases",
      .effect = kReads,
      .description = "Profile several Soundminer databases at once (paths from list_databases): records in each, "
                     "how much each pair overlaps (same files by path, same sounds by name and length), which one "
                     "is mostly contained in another, and shared libraries. Reads only.",
      .input_schema = object({{"paths", list_of("string", "2 to 12 .sqlite paths")}}, {"paths"}),
      .body = Bodies::template body<compare_catalogues>,
  });
  // Its answer supplies the colour keys that set_theme accepts, so a key changed in the window
  // must change for both tools.
  t.push_back({
      .name = "get_theme",
      .title = "Theme",
      .effect = kReads,
      .description = "The app's current colours (what each is for), and the saved colour schemes.",
      .input_schema = object({}),
      .sends_arguments = false,
  });
  // The schema of colors is a free map of texts and names no keys, which is why the description
  // points to get_theme. Leaving out the name applies the colours without saving them as a scheme
  // of their own.
  t.push_back({
      .name = "set_theme",
      .title = "Apply a theme",
      .effect = kChanges,
      .description = "Apply colours (any of the keys get_theme lists, as #RRGGBB), optionally saving them as a "
                     "named scheme. Applies at once; the previous colours are saved as the scheme \"Before AI "
                     "Theme\" so the user can switch back in Preferences \u203a Colors.",
      .input_schema = object({{"colors", text_map()}, {"name", text("Save as a scheme with this name")}}, {"colors"}),
  });
  // Gives the action names that set_shortcuts takes as keys, as get_theme does for set_theme.
  t.push_back({
      .name = "list_shortcuts",
      .title = "Keyboard shortcuts",
      .effect = kReads,
      .description = "Every keyboard shortcut and mouse modifier: action and keys.",
      .input_schema = object({}),
      .sends_arguments = false,
  });
  // Again a free map, so an unknown action or a badly written key passes the dispatcher and is
  // left to the window to judge.
  t.push_back({
      .name = "set_shortcuts",
      .title = "Change shortcuts",
      .effect = kChanges,
      .description = "Change shortcuts, as {action: keys} with keys like \"CmdOrCtrl+Shift+D\" (actions as "
                     "list_shortcuts names them). Checked for clashes first: a clashing change is refused and "
                     "reported. Applies at once; Reset All in Preferences \u203a Hotkeys restores the defaults.",
      .input_schema = object({{"shortcuts", text_map()}}, {"shortcuts"}),
  });
  // Marked as reading because it changes no records or settings. Its in_bridge value differs from
  // the other rows', as this is the call meant to bring the window to the front, where other tools
  // open the application in the background.
  t.push_back({
      .name = "open_app",
      .title = "Open Orvane",
      .effect = kReads,
      .description = "Open Orvane and bring its window to the front. Other tools open it on their own (in the "
                     "background) when it isn't running, so this is only needed when the user wants to see it.",
      .input_schema = object({}),
      .body = Bodies::template body<open_app>,
      .in_bridge = InBridge::ForwardInFront,
  });
  // The body runs inside the application it ends, so the answer has to go out first;
  // ToolEnv::quit_soon ends it a moment later for that reason. The in_bridge value gives the
  // bridge a case of its own for when the application is not running, as starting it just to quit
  // it would be pointless.
  t.push_back({
      .name = "quit_app",
      .title = "Quit Orvane",
      .effect = kChanges,
      .description = "Quit Orvane, e.g. when the user is done with it. Refused while a search or processing is "
                     "running. Results on screen are lost (the next search finds them again). Any tool opens it "
                     "again.",
      .input_schema = object({}),
      .body = Bodies::template body<quit_app>,
      .in_bridge = InBridge::AnswerWhenNotThere,
  });
  // Each call builds a new vector. A caller that hands out pointers to rows must keep the vector
  // alive, as runnable_tools() does with its static one.
  return t;
}

}  // namespace orvane::mcp
