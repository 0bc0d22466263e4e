/*
 * Builds the list that tells a caller which tools exist, giving each data tool a name, a title, an
 * effect, a description and an argument schema. tool_definitions is the full list: it takes the
 * data tools first and appends the app tools. The arrays are built anew on each call and hold no
 * link to the code that runs a tool. That link is the name string alone, so renaming a tool here
 * means renaming it where calls are dispatched.
 */
#include "mcp/tools/tool_catalogue.h"
#include "mcp/tools/tool_schema.h"

namespace orvane::mcp {

using namespace schema;

// Used by the preview, get_groups and propose definitions below, so rules tried in one of them can
// be passed to the others unchanged.
json keep_order_rules_schema() {
  // The variable field stays out of the second list because operators such as IsEmpty compare with
  // no text.
  json item = object(
      {
          {"column", text("A database column, as get_settings lists them")},
          {"operator", one_of({"Largest", "Smallest", "Contains", "DoesNotContain", "Is", "IsNot", "IsEmpty",
                               "IsNotEmpty", "Interleaved", "SplitMono"})},
          {"variable", text("The text for Contains, DoesNotContain, Is, IsNot; empty otherwise")},
      },
      {"column", "operator"});
  json s{{"type", "array"}, {"description", "Keep Order rules, most important first"}};
  s["items"] = std::move(item);
  return s;
}

// The array keeps the order of the push_back calls.
json data_tool_definitions() {
  json out = json::array();
  // Takes no arguments, hence the empty object. The columns and operators it reports are the ones
  // a rule may name.
  out.push_back(definition(
      "get_settings", "Settings", Effect::ReadOnly,
      "The open database, its columns, the match criteria, the current Keep Order, the rule operators, and "
      "whether a search's results are ready to analyse. Start here.",
      object({})));
  // Columns named here take the place of the default ones, and leaving them out is allowed.
  out.push_back(definition(
      "library_profile", "Library profile", Effect::ReadOnly,
      "How the open database is organised: record count; for key columns (or the ones you name) how full each "
      "is and its most common values; the drives and top folders with record counts. Use it to learn the "
      "library before asking the user questions.",
      object({{"columns", list_of("string", "Columns to profile (default: common ones such as Library, "
                                            "Manufacturer, SampleRate, BitDepth, plus the Keep Order's)")}})));
  out.push_back(definition(
      "results_summary", "Results summary", Effect::ReadOnly,
      "The results on screen: the search type, how many records are marked for removal, how many rows the user "
      "has selected, counts by reason, and marked records by drive.",
      object({})));
  // Here the named columns are added to the common ones, unlike in library_profile, where they
  // replace the default.
  out.push_back(definition(
      "duplicate_differences", "What differs between copies", Effect::ReadOnly,
      "Across the last Duplicates or Similarity search's groups: which columns differ between copies, and in "
      "what share of groups, with an example. Columns that differ are where new rules can make a difference.",
      object({{"columns", list_of("string", "Extra database columns to compare (common ones are always "
                                            "included)")}})));
  // Rules are required, because a preview compares them with the current Keep Order.
  out.push_back(definition(
      "preview_keep_order", "Preview a Keep Order", Effect::ReadOnly,
      "Dry run: re-rank the last search's duplicate groups with these rules, without saving anything. Reports "
      "which rule decided how many groups (rules that decide nothing here are still worth keeping as safety "
      "nets), ties (copies no rule tells apart, so the keeper is arbitrary), how many groups would keep a "
      "different file than the current Keep Order, removals by drive and folder, and sample groups with the "
      "reason for each file.",
      object({{"rules", keep_order_rules_schema()}}, {"rules"})));
  // No field is required: a call without arguments asks for the first ten groups under the current
  // Keep Order. The decided_by text has to be a reason as preview_keep_order words it, so that
  // tool is best called first.
  out.push_back(definition(
      "get_groups", "Duplicate groups", Effect::ReadOnly,
      "Duplicate groups from the last search, ranked with the given rules (default: the current Keep Order), "
      "filtered by deciding rule (\"Rule 2\", \"Tie\"), drive, path text, or only groups whose keeper differs "
      "from the current Keep Order. Each copy has its recid (Soundminer record ID), full path, whether it's "
      "kept, why, and its values for the rules' columns; after a Similar audio search, also similarity_to_kept "
      "(percent alike to the kept copy, 100 = identical).",
      object({
          {"rules", keep_order_rules_schema()},
          {"decided_by", text("\"Rule N\", \"Tie\", or another reason as preview_keep_order lists it")},
          {"drive", text("Only groups with a copy on this drive (name or path)")},
          {"path_contains", text("Only groups with a copy whose path contains this text")},
          {"changed_only", flag("Only groups whose keeper differs from the current Keep Order")},
          {"limit", integer("Groups to return (default 10, at most 50)")},
          {"offset", integer()},
      })));
  // The one definition in this function marked Changes, since a Save by the user replaces the
  // stored rules. The reason is required along with the rules because it is text meant for the
  // user.
  out.push_back(definition(
      "propose_keep_order", "Propose a Keep Order", Effect::Changes,
      "Ask the user to adopt this Keep Order. Orvane shows its own dialog with the current and suggested rules "
      "and the preview numbers; nothing changes unless the user clicks Save there. Returns what the user chose: "
      "saved_and_updated (saved and the results re-ranked), saved, or declined.",
      object({{"rules", keep_order_rules_schema()},
              {"reason", text("One or two sentences for the user: what this order does and why")}},
             {"rules", "reason"})));
  return out;
}

json tool_definitions() {
  json out = data_tool_definitions();
  // Each app tool definition is moved, not copied, into the combined array.
  for (auto& d : app_tool_definitions()) out.push_back(std::move(d));
  return out;
}

}  // namespace orvane::mcp
