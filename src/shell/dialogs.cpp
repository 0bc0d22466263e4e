// Message boxes and file choosers for the pages, modal over their window.
#include <fmt/format.h>

#include <filesystem>

#include "shell/modal_dialogs.h"
#include "shell/shell_commands.h"
#include "shell/shell_core.h"

namespace orvane::shell {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Text under `key`, or an empty string when `args` is no object, the key is absent or its value is
// not a string. Callers therefore treat a missing option and an empty one alike.
std::string opt_text(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return {};
  return args[key].get<std::string>();
}

}  // namespace

// "*.[sS][qQ][lL][iI][tT][eE]": extensions match in any letter case.
std::string any_case_pattern(const std::string& extension) {
  // Letters become two-case brackets, other characters stay as they are, and glob characters are
  // dropped so that an extension cannot widen the pattern: "db3" gives "*.[dD][bB]3".
  std::string p = "*.";
  // Read as unsigned char because std::isalpha is undefined for the negative values a plain char
  // can hold.
  for (unsigned char c : extension) {
    if (std::isalpha(c))
      p += fmt::format("[{}{}]", static_cast<char>(std::tolower(c)), static_cast<char>(std::toupper(c)));
    else if (c == '*' || c == '?' || c == '[' || c == ']')
      continue;
    else
      p += static_cast<char>(c);
  }
  return p;
}

namespace {

// Adds one filter per object in `filters`, in order. Anything but an array adds none, and entries
// that are not objects are skipped.
void add_filters(GtkFileChooser* chooser, const json& filters) {
  if (!filters.is_array()) return;
  for (const auto& f : filters) {
    if (!f.is_object()) continue;
    // The new filter has a floating reference, which the chooser takes over when it is added
    // below, so nothing here unrefs it.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", "Files").c_str());
    for (const auto& e : f.value("extensions", json::array()))
      if (e.is_string()) gtk_file_filter_add_pattern(filter, any_case_pattern(e.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Points the chooser at `path`. An existing folder is opened as it is; otherwise its parent is
// opened, if that exists, and the last component becomes the file. Saving to "/data/out.csv" with
// "/data" present opens "/data" with "out.csv" typed in.
void set_start(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  // With an error code the filesystem checks answer false on failure, such as a folder that may
  // not be read, where the other overloads would throw.
  std::error_code ec;
  fs::path p(path);
  if (fs::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  // A name to save under need not exist yet, so it is typed in as text; when opening, only a file
  // that exists can be selected.
  if (saving && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  else if (fs::exists(p, ec)) gtk_file_chooser_set_filename(chooser, p.c_str());
}

// With `multiple` the result is an array, possibly empty; without it, the first path, or null when
// there is none.
json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  json out = json::array();
  for (GSList* l = names; l; l = l->next) {
    out.push_back(path_text(fs::path(static_cast<char*>(l->data))));
    g_free(l->data);
  }
  // Frees the list's nodes only; the strings they pointed to, also owned here, were freed in the
  // loop.
  g_slist_free(names);
  if (multiple) return out;
  return out.empty() ? json(nullptr) : out[0];
}

}  // namespace

namespace {

// Never returns an empty list, which lets callers index the default button unchecked. Entries that
// are not strings are dropped before numbering, so in ["Yes", 5, "No"] the "No" has index 1.
std::vector<std::string> message_buttons(const json& args) {
  std::vector<std::string> buttons;
  if (args.is_object() && args.contains("buttons") && args["buttons"].is_array())
    for (const auto& b : args["buttons"])
      if (b.is_string()) buttons.push_back(b.get<std::string>());
  if (buttons.empty()) buttons.push_back("OK");
  return buttons;
}

// Index of the button Return takes: `defaultButton` when it names one of the
// buttons (a box whose other answer removes or changes something defaults to
// the one that does not), else the first.
std::size_t default_index(const json& args, const std::vector<std::string>& buttons) {
  // An empty `wanted` matches nothing, not even a button with an empty label, and so falls to
  // index 0.
  std::string wanted = opt_text(args, "defaultButton");
  for (std::size_t i = 0; i < buttons.size(); ++i)
    if (!wanted.empty() && buttons[i] == wanted) return i;
  return 0;
}

}  // namespace

// Shows no box: it goes through the same button list and default rule as run_message_dialog, so
// both agree on what Return answers.
std::string default_message_button(const json& args) {
  auto buttons = message_buttons(args);
  return buttons[default_index(args, buttons)];
}

// Returns the label of the button pressed, or none. Buttons get their index plus one as response,
// which keeps them apart from GTK's own responses, all negative.
std::optional<std::string> run_message_dialog(GtkWindow* parent, const json& args) {
  std::string kind = opt_text(args, "kind");
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                        : kind == "error" ? GTK_MESSAGE_ERROR
                                          : GTK_MESSAGE_INFO;
  // The message goes in through "%s" so that a percent sign in it is shown and not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_NONE, "%s", opt_text(args, "message").c_str());
  std::string title = opt_text(args, "title");
  gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? "Orvane" : title.c_str());
  std::string cancel = opt_text(args, "cancelLabel");
  // This button answers nothing, like Escape: its response is negative and fails the range check
  // at the end.
  if (!cancel.empty()) gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
  auto buttons = message_buttons(args);
  // The first button rightmost, the others to its left in order (a cancel
  // button, given last, leftmost).
  for (std::size_t i = buttons.size(); i-- > 0;)
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i) + 1);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<int>(default_index(args, buttons)) + 1);
  // Escape, closing the box and quitting the application answer nothing.
  int response = run_modal(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT, opt_text(args, "tag"));
  gtk_widget_destroy(dialog);
  // Of two buttons, response 2 gives buttons[1]. The test for at least 1 comes first, since a
  // negative response cast to size_t would turn huge.
  if (response >= 1 && static_cast<std::size_t>(response) <= buttons.size()) return buttons[response - 1];
  return std::nullopt;
}

// `args` must be a JSON object, as json::value throws on other types. The result is null when
// cancelled, else a path, or an array of paths with `multiple`.
json run_open_dialog(GtkWindow* parent, const json& args) {
  bool directory = args.value("directory", false);
  bool multiple = args.value("multiple", false);
  std::string title = opt_text(args, "title");
  if (title.empty()) title = directory ? "Choose Folder" : "Open";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), parent, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, directory ? "_Choose" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!directory) add_filters(chooser, args.value("filters", json::array()));
  set_start(chooser, opt_text(args, "defaultPath"), false);
  json result = nullptr;
  // The paths are read before the dialog is destroyed, since the chooser is that same widget.
  if (run_modal(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL) == GTK_RESPONSE_ACCEPT) result = chosen_paths(chooser, multiple);
  gtk_widget_destroy(dialog);
  return result;
}

namespace {

// Asked when the chosen name is taken. GTK's own question takes Replace on
// Return; this one takes Cancel, as every box that would overwrite does.
GtkFileChooserConfirmation confirm_replace(GtkFileChooser* chooser, gpointer) {
  gchar* chosen = gtk_file_chooser_get_filename(chooser);
  // The filename can be null, which std::string must not be built from. The name is a copy, so
  // `chosen` can be freed before the question is shown.
  std::string name = chosen ? fs::path(chosen).filename().string() : std::string();
  g_free(chosen);
  GtkWidget* ask = gtk_message_dialog_new(GTK_WINDOW(chooser), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                          "A file named “%s” already exists. Replace it?", name.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(ask), "Its content is lost when it is replaced.");
  gtk_dialog_add_button(GTK_DIALOG(ask), "Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(ask), "Replace", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(ask), GTK_RESPONSE_CANCEL);
  // Runs inside the save dialog's own run_modal, from its signal. Anything but Replace sends the
  // user back to the still open chooser to pick another name.
  int response = run_modal(GTK_DIALOG(ask), GTK_RESPONSE_CANCEL);
  gtk_widget_destroy(ask);
  return response == GTK_RESPONSE_ACCEPT ? GTK_FILE_CHOOSER_CONFIRMATION_ACCEPT_FILENAME
                                         : GTK_FILE_CHOOSER_CONFIRMATION_SELECT_AGAIN;
}

}  // namespace

json run_save_dialog(GtkWindow* parent, const json& args) {
  std::string title = opt_text(args, "title");
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.empty() ? "Save" : title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // GTK emits "confirm-overwrite" only with this set; without it confirm_replace would never run
  // and an existing file would be accepted unasked.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  g_signal_connect(chooser, "confirm-overwrite", G_CALLBACK(confirm_replace), nullptr);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, args.value("filters", json::array()));
  set_start(chooser, opt_text(args, "defaultPath"), true);
  json result = nullptr;
  if (run_modal(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL) == GTK_RESPONSE_ACCEPT) result = chosen_paths(chooser, false);
  gtk_widget_destroy(dialog);
  return result;
}

}  // namespace orvane::shell
