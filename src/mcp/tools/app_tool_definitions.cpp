/*
 * Builds the JSON array of tool definitions that an assistant reads to choose a tool and fill in
 * its arguments. Each entry joins a name, a title, an effect, a description and an argument
 * schema; the long schema of run_search comes from a function of its own. The array is built anew
 * on each call and no state is kept. Descriptions carry rules the schemas don't express, such as
 * which option belongs to which search type or which tool to call next, so a change of wording can
 * change how the tools are used.
 */
#include "mcp/tools/tool_catalogue.h"
#include "mcp/tools/tool_schema.h"

namespace orvane::mcp {

using namespace schema;

namespace {

// The options of all four search types share one flat object in which only "type" is required. The
// schema doesn't tie an option to its type, so descriptions open with the type or mode where an
// option has one. For example, "audiosuite_tags" sent with type "cleanup" still fits the schema,
// although it concerns duplicates.
json run_search_schema() {
  // Built by hand, with a description and no "type" key, because the value may be a number, the
  // text "digital" or null. A schema without a type accepts all three, whereas a number type would
  // refuse the last two. The range of -120 to -40 is therefore only stated in words.
  json silent{{"description",
               "audio silent: mark files whose loudest moment is at or below this level in dBFS (-120 to -40; "
               "above -60 very quiet room tone can be caught; \"digital\" or null: only files with no signal at "
               "all). A single sound surrounded by silence is never marked."}};
  // The numbers in the descriptions depend on each other and must be changed together. With the
  // default trim_padding of 0.5 seconds, trim_gaps leaves twice that, 1 second, between sounds.
  // For downsample, a 192 kHz file with sound up to 30 kHz goes to 96 kHz, because 48 kHz holds
  // only 24 kHz. The values dual_mono, silent and trim stay listed in audio_mode although they
  // belong to deep_mode now; dropping them would make calls that still use them break the schema.
  return object(
      {
          {"type", one_of({"duplicates", "audio", "compare", "cleanup"})},
          {"common_suffixes",
           flag("duplicates: also match names with common duplicate suffixes (.1, copy, -01\u2026)")},
          {"audiosuite_tags",
           flag("duplicates: also match AudioSuite-processed copies (names with an AudioSuite tag)")},
          {"similar_mode",
           one_of({"fast", "careful"},
                  "audio similar: fast (default; every copy 95% alike or closer, most processed ones, about 5 "
                  "times faster) or careful (also heavily processed copies, 80\u201390% alike, that fast can "
                  "miss)")},
          {"deep_mode",
           one_of({"dual_mono", "dead_air", "trim_ends", "trim_gaps", "downsample"},
                  "cleanup: run Deep (reads the audio) with this one check instead of the Basic checks: dual "
                  "mono files; dead air (nothing louder than silent_below_db); silence to trim at the ends, or "
                  "at the ends and between sounds (trim_padding); downsample: files above 48 kHz with no sound "
                  "above what a lower rate holds (24 kHz for 48k, 48 kHz for 96k, 96 kHz for 192k), each shown "
                  "with the rate it would go to (never below 48 kHz). Downsample files are kept; processing (the "
                  "user's Process window) converts them. Omit for Basic.")},
          {"downsample_level",
           number("downsample: dBFS level; anything above what a lower rate holds that is louder than this is "
                  "sound and keeps the file at a rate that holds it (default -80, -120 to -60; lower finds fewer "
                  "files, higher more)")},
          {"trim_padding",
           number("audio trim: seconds of silence to leave before the first sound and after the last (default "
                  "0.5). Silence is below silent_below_db.")},
          {"trim_gaps",
           flag("audio trim: also shorten silences between sounds to twice the padding (Ends + gaps). Trim "
                "files are kept; processing (the user's Process window) trims them.")},
          {"silent_below_db", std::move(silent)},
          {"audio_mode",
           one_of({"exact", "similar", "subset", "dual_mono", "silent", "trim"},
                  "audio (matching; dual_mono, silent and trim are now cleanup deep_mode and are mapped there): "
                  "exact (identical audio, matched by checksum; MP3, resampled or level-changed copies need "
                  "similar at 95%, which is what exact matched before checksums), similar audio, clips inside "
                  "longer files (subset), dual mono files, or silent files (nothing louder than silent_below_db; "
                  "default -60)")},
          {"other_database", text("compare: full path to the other .sqlite database")},
          {"other_folders",
           list_of("string", "compare: compare against these folders' audio files instead of another database")},
          {"compare_mode",
           one_of({"in_other", "not_in_other"},
                  "compare: mark records that are also in the other database or folders, or missing from them")},
          {"missing_files", flag("cleanup: records whose file is gone")},
          {"shorter_than", number("cleanup: mark files shorter than this many seconds (0 or absent: off)")},
          {"longer_than", number("cleanup: mark files longer than this many seconds (0 or absent: off)")},
          {"name_contains",
           list_of("string", "cleanup: mark files whose name contains any of these words (replaces the list)")},
          {"folders", list_of("string", "Search these folders' audio files instead of the open database")},
          {"saved_audio_data",
           one_of({"connect", "start_new", "without_saving"},
                  "audio: if saved audio data (fingerprints, dual mono results) is on a drive that isn't "
                  "connected. connect (default): don't search, report it so you can ask the user; start_new: "
                  "create new saved audio data in Orvane's own folder (the drive's data stays where it is); "
                  "without_saving: search anyway, reading every file again and keeping nothing. Only pass "
                  "start_new or without_saving after the user chooses.")},
          {"offline_files",
           one_of({"keep", "mark"},
                  "Files on drives that aren't connected can't be checked. keep (default): leave them unmarked "
                  "and report them; mark: mark them for processing (only if the user says the drive is gone for "
                  "good). In the app this is a question after the search; here it's decided up front.")},
      },
      {"type"});
}

}  // namespace

json app_tool_definitions() {
  // The effect concerns more than the screen: run_search, metadata_find and open_app are read-only
  // although they change what is shown. A tool has one effect for all its actions, so always_safe
  // counts as a change even when it only lists.
  const auto R = Effect::ReadOnly;
  const auto C = Effect::Changes;
  // Starts as an array and not as null, so the result would have the same type even without
  // entries. Tools appear in the order they are added.
  json out = json::array();
  // The argument is optional, and list_catalogues takes anything but a true boolean as false, so
  // the slower look at drives happens only on request. The paths returned are what open_database
  // and compare_databases expect.
  out.push_back(definition(
      "list_databases", "List databases", R,
      "Soundminer databases: recently opened in Orvane, and those in Soundminer's Databases folder, with size, "
      "record count and last modified. With search_drives, also looks on connected drives (slower).",
      object({{"search_drives",
               flag("Also look for .sqlite databases on connected drives (a few folders deep)")}})));
  // The key must stay "path", because open_database_file looks it up by that name. Under another
  // spelling the path would count as empty and the call would fail before the window is asked.
  out.push_back(definition(
      "open_database", "Open a database", C,
      "Open a Soundminer database (.sqlite path, as list_databases gives it) in Orvane, replacing the open one. "
      "Clears the results on screen.",
      object({{"path", text("Full path to the .sqlite file")}}, {"path"})));
  // A search can outlast the call's wait. The assistant is then told by kRunSearchStillRunningNote
  // to follow it with search_progress, so the two tools have to keep their names in step with that
  // text.
  out.push_back(definition(
      "run_search", "Run a search", R,
      "Run a search on the open database (or on folders) and wait for it to finish; returns a results summary. "
      "Searching only reads. Types: duplicates (records that match on the match criteria), audio (same audio: "
      "exact, similar, clips inside longer files, or dual mono files), compare (records also in, or missing "
      "from, another database or set of folders; either side can be folders), cleanup (missing files, too short "
      "or long, names containing words). Options not given keep the user's current choices. No dialogs appear: "
      "questions Orvane would ask after a search are answered by the options (see offline_files).",
      run_search_schema()));
  // A tool without arguments still gets an object schema, since the protocol expects one as every
  // tool's input.
  out.push_back(definition("search_progress", "Search progress", R,
                           "Whether a search is running, and how far along it is.", object({})));
  // Needs no search id: cancel_search ignores its arguments and sets flags that apply to whatever
  // is running.
  out.push_back(definition("cancel_search", "Cancel the search", C, "Stop the running search.", object({})));
  // The filters are all optional, and "marked" has three states: true, false, and absent for both
  // kinds. The limit of 100 is stated only in words, so longer results are read in pages: 250 rows
  // take three calls with limit 100 and offsets 0, 100 and 200. The recid of a row is what
  // set_checked takes to address it.
  out.push_back(definition(
      "get_results", "Results", R,
      "Records from the results on screen, filtered by reason, marked or kept, drive, path text, or the rows "
      "the user selected: recid (Soundminer record ID), full path, whether it's marked for processing, and the "
      "Why text. Use results_summary for counts (including how many rows are selected).",
      object({
          {"selected", flag("true: only the rows the user selected (highlighted) in the results, e.g. for "
                            "\"these\" or \"the ones I selected\"")},
          {"reason", text("A reason as results_summary lists it")},
          {"marked", flag("true: only marked for processing; false: only kept")},
          {"drive", text()},
          {"path_contains", text()},
          {"limit", integer("Default 20, at most 100")},
          {"offset", integer()},
      })));
  // Only "checked" is required, so a call can't leave open whether rows are marked or unmarked;
  // the rows can be chosen in several ways, so no single selector can be demanded. As the first
  // copy always stays, checking all three rows of a group marks two at most, and the count
  // returned can be lower than the number of rows asked for.
  out.push_back(definition(
      "set_checked", "Check or uncheck rows", C,
      "Check (mark for processing) or uncheck rows in the results, by recid, reason, drive, path text or the "
      "user's selection, e.g. \"unmark everything in /Masters\". Only changes marks on screen; nothing is "
      "processed until the user does it. Checking only marks rows in a duplicate group or with a reason (not "
      "unique files listed with the results), and never marks every copy in a group: the first copy stays. "
      "Returns how many rows changed and what was left unmarked.",
      object(
          {
              {"checked", flag()},
              {"selected", flag("true: the rows the user selected in the results")},
              {"recids", list_of("integer")},
              {"reason", text()},
              {"drive", text()},
              {"path_contains", text()},
          },
          {"checked"})));
  // The paths can't be required because "list" has none; that "add" and "remove" need them is said
  // only in their description. Adding "/SFX" while "/SFX/Old" is on the list leaves just "/SFX",
  // so removing "/SFX" later doesn't bring the older entry back.
  out.push_back(definition(
      "always_safe", "Always Safe list", C,
      "List, add to or remove from the Always Safe list: folders and files that every search leaves out, so "
      "nothing in them is ever marked or processed (Preferences \u203a Always Safe). Adding unchecks the covered "
      "rows on screen; the next search leaves them out. A new folder replaces entries inside it. Remove takes "
      "exact entries as list shows them. Returns the list.",
      object({{"action", one_of({"list", "add", "remove"})},
              {"paths", list_of("string", "add, remove: full paths of folders or files")}},
             {"action"})));
  // Leaving out manual_checks means "keep", the choice that loses none of the user's own marks;
  // "replace" has to be asked for by name.
  out.push_back(definition(
      "update_results", "Update Results", C,
      "Re-rank the results on screen with the current Keep Order (the Update Results button), without searching "
      "again: each group's keeper is chosen again and the marks follow. Use after the Keep Order changes. Rows "
      "checked or unchecked by hand stay as they are unless manual_checks is \"replace\". Only changes marks on "
      "screen; nothing is processed. If a rule uses a column the search didn't read, it says to search again. "
      "Returns the new results summary.",
      object({{"manual_checks",
               one_of({"keep", "replace"}, "Rows checked or unchecked by hand since the search: keep them "
                                           "(default) or let the Keep Order decide them too")}})));
  // Rows on screen were matched under the earlier criteria, which is why the description asks for
  // a new search afterwards. Leaving out ignore_filetype is allowed; leaving out the columns is
  // not.
  out.push_back(definition(
      "set_match_criteria", "Change match criteria", C,
      "Change which columns must match for records to count as duplicates (and whether file extensions are "
      "ignored). Applies at once; tell the user what changed. Search again afterwards.",
      object({{"columns", list_of("string")}, {"ignore_filetype", flag()}}, {"columns"})));
  // First of three steps: this finds the records, metadata_prepare_replace sets the new text, and
  // open_process_window lets the user confirm. The first two write nothing, hence their read-only
  // effect.
  out.push_back(definition(
      "metadata_find", "Find metadata", R,
      "Metadata search: find records whose column contains the text. Shows them in Orvane; returns the count "
      "and samples.",
      object({{"find", text()},
              {"column", text("A database column, e.g. Description")},
              {"case_sensitive", flag()}},
             {"find", "column"})));
  // Takes no search text or column, because it works on the current metadata search; metadata_find
  // has to come first. The replacement is required even though it may be empty, so that removing
  // text is told apart from a forgotten argument: with "old " found in "old door", an empty
  // replacement previews "door".
  out.push_back(definition(
      "metadata_prepare_replace", "Prepare a replacement", R,
      "Set the replacement text for the current metadata search and preview before \u2192 after on samples. "
      "Nothing is written: to apply, call open_process_window so the user can review and confirm.",
      object({{"replace", text("The replacement (empty removes the found text)")}}, {"replace"})));
  // Which of the two windows opens depends on what was done before and not on an argument. The
  // schema offers no way to confirm, which keeps the final step with the user.
  out.push_back(definition(
      "open_process_window", "Open the Process window", C,
      "Open Orvane's Process Records window (or Replace Metadata, after a metadata search) with the current "
      "results, so the user can review the summary and options and confirm. The assistant can't confirm: only "
      "the user's click there processes anything.",
      object({})));
  // Without a scope only the open database is covered, the narrower of the two choices; the whole
  // folder has to be named explicitly.
  out.push_back(definition(
      "offer_1x_cleanup", "Offer the 1.x cleanup", C,
      "Orvane 1.x added columns to Soundminer databases that can cause problems in Soundminer (open_database "
      "reports them). This shows Orvane's own cleanup dialog for the open database (scope this) or every "
      "database in its folder (scope all); the user's click there decides. Returns what happened.",
      object({{"scope", one_of({"this", "all"}, "Default: this")}})));
  // The topic is optional because its absence has a meaning of its own: read_help passes on no
  // value, which asks for the list of sections. An empty string is passed on as a topic.
  out.push_back(definition(
      "help", "Documentation", R,
      "Orvane's documentation. Without a topic: the list of sections. With a topic (e.g. \"Common Duplicate "
      "Suffixes\", \"Always Safe\"): the matching sections.",
      object({{"topic", text()}})));
  // The bounds of 2 and 12 are given in words only, so the schema alone doesn't refuse other
  // counts. Each pair is compared: 2 paths make 1 pair, 12 make 66.
  out.push_back(definition(
      "compare_databases", "Compare databases", R,
      "Profile several Soundminer databases at once (paths from list_databases): records in each, how much each "
      "pair overlaps (same files by path, same sounds by name and length), which one is mostly contained in "
      "another, and shared libraries. Reads only.",
      object({{"paths", list_of("string", "2 to 12 .sqlite paths")}}, {"paths"})));
  // Comes before set_theme in use, since its answer holds the colour keys that set_theme accepts.
  out.push_back(definition("get_theme", "Theme", R,
                           "The app's current colours (what each is for), and the saved colour schemes.",
                           object({})));
  // The colours are a free map of texts, because the valid keys come from get_theme and aren't
  // repeated here. An unknown key or a value not in #RRGGBB form is therefore not described as
  // wrong by this schema. The name is optional: without it the colours are applied but not saved
  // as a named scheme.
  out.push_back(definition(
      "set_theme", "Apply a theme", C,
      "Apply colours (any of the keys get_theme lists, as #RRGGBB), optionally saving them as a named scheme. "
      "Applies at once; the previous colours are saved as the scheme \"Before AI Theme\" so the user can switch "
      "back in Preferences \u203a Colors.",
      object({{"colors", text_map()}, {"name", text("Save as a scheme with this name")}}, {"colors"})));
  // Supplies the action names that serve as keys in set_shortcuts, so the spelling has to agree
  // between the two.
  out.push_back(definition("list_shortcuts", "Keyboard shortcuts", R,
                           "Every keyboard shortcut and mouse modifier: action and keys.", object({})));
  // Action names are the map's keys and the shortcuts its values, so one call can change several
  // at once. The schema doesn't list the actions, and a misspelt one still fits it.
  out.push_back(definition(
      "set_shortcuts", "Change shortcuts", C,
      "Change shortcuts, as {action: keys} with keys like \"CmdOrCtrl+Shift+D\" (actions as list_shortcuts names "
      "them). Checked for clashes first: a clashing change is refused and reported. Applies at once; Reset All "
      "in Preferences \u203a Hotkeys restores the defaults.",
      object({{"shortcuts", text_map()}}, {"shortcuts"})));
  // Read-only because showing the window alters no data or settings. The description says that
  // other tools open the application themselves, to keep the assistant from calling this before
  // each of them.
  out.push_back(definition(
      "open_app", "Open Orvane", R,
      "Open Orvane and bring its window to the front. Other tools open it on their own (in the background) when "
      "it isn't running, so this is only needed when the user wants to see it.",
      object({})));
  // Counts as a change because the results on screen are lost. The refusal comes from the window
  // that quit_app asks first, and reaches the assistant as that tool's failure.
  out.push_back(definition(
      "quit_app", "Quit Orvane", C,
      "Quit Orvane, e.g. when the user is done with it. Refused while a search or processing is running. "
      "Results on screen are lost (the next search finds them again). Any tool opens it again.",
      object({})));
  return out;
}

}  // namespace orvane::mcp
