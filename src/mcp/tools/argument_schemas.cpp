/*
 * Builds the JSON schemas that tell a caller which arguments a list of Keep Order rules or a
 * search takes. Both functions put their schema together afresh from the small builders of the
 * schema namespace and return it by value, so they share no state and may be called in any order.
 * No argument is checked or applied here: defaults, ranges and the search type an option belongs
 * to stand in the description texts. The option names and listed values are what a caller sends,
 * so they have to agree with the code that reads them.
 */
#include "mcp/tools/argument_schemas.h"

#include "mcp/tools/tool_schema.h"

namespace orvane::mcp {

using namespace schema;

// A rule's rank is its place in the array and not a field of its own, so a caller who reorders the
// array changes the Keep Order.
json keep_order_rules_schema() {
  // The second list names column and operator but not variable, because some operators take no
  // text: a rule with Contains needs all three fields to mean something, one with Largest just
  // two.
  json item = object(
      {
          {"column", text("A database column, as get_settings lists them")},
          {"operator", one_of({"Largest", "Smallest", "Contains", "DoesNotContain", "Is", "IsNot", "IsEmpty",
                               "IsNotEmpty", "Interleaved", "SplitMono"})},
          {"variable", text("The text for Contains, DoesNotContain, Is, IsNot; empty otherwise")},
      },
      {"column", "operator"});
  // The schema sets no minimum or maximum length, so an empty array of rules fits it too.
  json s{{"type", "array"}, {"description", "Keep Order rules, most important first"}};
  s["items"] = std::move(item);
  return s;
}

// One flat object serves all four search types. Where an option belongs to one type, its
// description starts with that type, and the schema itself doesn't stop a cleanup option from
// being sent with a duplicates search.
json run_search_schema() {
  // Put together by hand without a "type" entry, since the value may be a number, the word
  // "digital" or null, and a single type would turn the other two away. The range is given in the
  // text alone.
  json silent{{"description",
               "audio silent: mark files whose loudest moment is at or below this level in dBFS (-120 to -40; "
               "above -60 very quiet room tone can be caught; \"digital\" or null: only files with no signal at "
               "all). A single sound surrounded by silence is never marked."}};
  // Only "type" is in the second list, so a search can be asked for with nothing else. Some
  // options depend on others: trim_gaps takes its length from trim_padding, so the default 0.5
  // seconds leaves 1 second between sounds, and the trim options take their idea of silence from
  // silent_below_db. For downsample, a 192 kHz file with no sound above 24 kHz would go to 48 kHz,
  // one with sound up to 40 kHz to 96 kHz.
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

}  // namespace orvane::mcp
