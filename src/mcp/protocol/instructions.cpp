/*
 * Holds two long texts as compile-time constants and hands them out through two accessor
 * functions. Nothing is built at run time: the compiler joins adjacent string literals, so a line
 * of text ends only where a piece carries "\n", and the space at the end of the other pieces is
 * what keeps words apart. Tool, option, column and menu names inside the texts are plain words to
 * the compiler, so renaming one elsewhere leaves these sentences as they were until they are
 * edited by hand. No state is kept, so the accessors can be called in any order.
 */
#include "mcp/protocol/instructions.h"

namespace orvane::mcp {

namespace {

// Fourteen lines in four blocks, joined by single line feeds.
constexpr std::string_view kInstructions =
    "Orvane finds and removes duplicate records in Soundminer sound-effects databases. For every group of "
    "duplicates it keeps one copy, chosen by the user's Keep Order: their preservation priority, rules applied "
    "top to bottom, where the first rule that tells two copies apart decides. Before the rules, a copy flagged "
    "by another check, a numbered or renamed copy, or an AudioSuite copy always loses.\n"
    "\n"
    "To build a Keep Order with the user: learn how the library is organised (library_profile), see what "
    "actually differs between duplicate copies (duplicate_differences), try rules with preview_keep_order (a dry "
    "run that saves nothing) and show the user sample groups, then call propose_keep_order, which asks the user "
    "in Orvane. Only the user can approve; never claim a change was made unless the tool says so. If a tool call "
    "times out while the user is answering a dialog, check get_settings afterwards: their click still counts.\n"
    "Conventions users rely on:\n"
    "- Build on the user's existing rules. A rule that decides nothing in one search is a safety net for their "
    "other databases (and a rule on a match-criteria column starts deciding once the criteria change): keep it "
    "unless the user asks you to remove it.\n"
    "- Keep ScannedDate last: users build curated databases by scanning their keepers in first, so the earliest "
    "scan is the copy they chose.\n"
    "- Protect mid-side recordings: keep the MS copy over its L/R version, since MS decodes back to L/R. MS "
    "files show up as ChannelLayout \"M/S\", ixmlTrackLayout \"M (1),S (2)\", or a folder named MS (Pathname "
    "contains \"/MS\"). The default Keep Order has these rules just before ScannedDate; check the library's own "
    "markings with library_profile and suggest rules for any others.\n"
    "- Files on drives that aren't connected can't be checked: they are kept unless the user says the drive is "
    "gone for good.\n"
    "\n"
    "The tools cover the whole application: find and open databases, run any search type, read and check "
    "results, find and replace metadata, compare against another database or folders, offer the Orvane 1.x data "
    "cleanup, read the documentation (help), and change the theme or keyboard shortcuts. Nothing pops up while "
    "you drive: decide dialog answers up front with each tool's options (e.g. run_search offline_files). The one "
    "thing you can't do is process: removing records, deleting files and writing metadata happen only in "
    "Orvane's Process window, which open_process_window opens for the user to review and confirm.\n"
    "Orvane doesn't need to be running: any tool (except help) opens it in the background, open_app brings it "
    "to the front, and quit_app closes it when the user is done.\n"
    "\n"
    "Record ids (recid) are Soundminer record IDs and paths are full file paths. When Soundminer's own MCP "
    "server is also connected, use its tools to double-check results: get_records or get_metadata for a "
    "record's full metadata (after checking with get_current_database that Soundminer has the same database "
    "open), play to audition a keeper against a removal, find_similar or quick_search for near-duplicates the "
    "settings missed; do so whenever the user asks to verify a group.\n"
    "Soundminer accepts one MCP connection at a time. When Orvane set up the assistant's Soundminer connector "
    "(Help > Connect AI Assistant), that connection runs through Orvane and is shared with its \"Add to / Set "
    "Soundminer RAM Database\" menu items, whether or not Orvane is open. Otherwise the assistant holds the "
    "connection until its own app quits, and those menu items show \"Soundminer Is In Use\": then suggest Help > "
    "Connect AI Assistant, and meanwhile send results to Soundminer directly: take paths from get_results "
    "(selected: true for the rows the user selected) or get_groups, call Soundminer's add_to_ram_database "
    "(clear_first only when the user wants to replace what is in the RAM database), then switch_database to "
    "the RAM database and search_audio with an empty query.";

// Written in the user's own voice ("my library", "Ask me") because answer_mcp_method sends it as a
// message with the role "user", while kInstructions speaks of the user in the third person. The
// steps follow what each one needs: search results exist before duplicate copies are compared,
// drafts are previewed before samples are shown, and the proposal comes last because it asks for
// approval. The mid-side rule in step 3 and the safety-net rule in step 5 are also stated in
// kInstructions, so a change to either convention belongs in both texts.
constexpr std::string_view kKeepOrderPrompt =
    "Help me build my Keep Order in Orvane.\n"
    "1. Call get_settings and library_profile to see how my library is organised. If there are no search "
    "results yet, run a Duplicates search (run_search).\n"
    "2. Call duplicate_differences to see what actually differs between my duplicate copies.\n"
    "3. Check for mid-side recordings (library_profile on ChannelLayout and ixmlTrackLayout, folders named MS) "
    "so MS copies are kept over L/R.\n"
    "4. Ask me a few short questions based on what you found (for example which drive holds my masters, whether "
    "I prefer originals or edited versions, higher sample rates, files with fuller metadata).\n"
    "5. Starting from my current rules, draft changes and check them with preview_keep_order. Show me sample "
    "groups where the keeper changes, and point out ties. Keep my existing rules unless I ask to remove them: "
    "ones that decide nothing here are safety nets.\n"
    "6. If Soundminer's MCP is connected, audition a few keepers against their removals to double-check.\n"
    "7. Refine until I'm happy, then call propose_keep_order so I can approve it in Orvane.";

}  // namespace

// The view points into a string literal, which lives as long as the program, so it stays valid
// however long a caller holds it. initialize_result still makes a std::string of it, since the
// JSON value needs its own copy. The text ends without a line feed.
std::string_view instructions_text() { return kInstructions; }
// Has the same lifetime as the view from instructions_text. In answer_mcp_method the "prompts/get"
// answer carries this text as its one message, while "prompts/list" gives only the prompt's name,
// title and description, which are written out there; editing the steps here does not change that
// listing.
std::string_view keep_order_prompt_text() { return kKeepOrderPrompt; }

}  // namespace orvane::mcp
