/*
 * Lets the user pick database files or folders in GTK choosers and hands the paths back as a JSON
 * array, or as null when nothing was picked. The command handler posts a closure to the main
 * thread and waits on a future; the closure runs the choosers and fulfils the promise behind that
 * future. The file chooser comes first, and its extra button swaps it for a folder chooser that
 * opens where the user had browsed to.
 */
#include "shell/source_picker.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <future>

#include "core/path_form.h"
#include "shell/main_thread.h"
#include "shell/modal_dialogs.h"
#include "shell/shell_commands.h"
#include "shell/shell_core.h"

namespace orvane::shell {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// GTK's predefined response codes are negative, so a positive one cannot collide with Cancel or
// Accept.
constexpr int kChooseFolders = 1;

// Returns a dialog that has not been run yet; the caller runs it and must destroy it.
GtkWidget* chooser_dialog(GtkFileChooserAction action, const std::string& message, bool offer_folders) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      action == GTK_FILE_CHOOSER_ACTION_OPEN ? "Open Database or Folders" : "Choose Folders", nullptr, action,
      "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
  if (offer_folders) gtk_dialog_add_button(GTK_DIALOG(dialog), "Choose _Folders…", kChooseFolders);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Open", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!message.empty()) {
    GtkWidget* label = gtk_label_new(message.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_widget_show(label);
    gtk_file_chooser_set_extra_widget(chooser, label);
  }
  return dialog;
}

// GTK hands over both the list and its strings, so each name is freed once converted and the list
// nodes last. The chooser must still exist here.
std::vector<std::string> chosen(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* l = names; l; l = l->next) {
    // The path's bytes as they are, in the text form the page hands back.
    out.push_back(core::path_form::to_text(static_cast<char*>(l->data)));
    g_free(l->data);
  }
  g_slist_free(names);
  return out;
}
}  // namespace

std::optional<std::vector<std::string>> run_source_picker(const std::optional<std::string>& start,
                                                          const std::optional<std::string>& message) {
  std::string text = message ? *message : kDefaultPickerMessage;
  GtkWidget* files = chooser_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, text, true);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Soundminer database");
  gtk_file_filter_add_pattern(filter, any_case_pattern("sqlite").c_str());
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(files), filter);
  // Without a folder of its own the chooser would open on Recent, where Choose
  // Folders… has no folder to offer: start from the user's home instead.
  std::error_code ec;
  // The error_code overload reports a failed check as false instead of throwing, so a missing or
  // unreadable start folder falls back to home.
  if (start && !start->empty() && fs::is_directory(fs::path(*start), ec))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(files), start->c_str());
  else
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(files), g_get_home_dir());

  std::optional<std::vector<std::string>> result;
  int response = run_modal(GTK_DIALOG(files), GTK_RESPONSE_CANCEL);
  if (response == GTK_RESPONSE_ACCEPT) {
    result = chosen(GTK_FILE_CHOOSER(files));
  } else if (response == kChooseFolders) {
    // Has to be read before the file chooser is destroyed. GTK returns a new string or null, hence
    // the fallback to home; g_free accepts null.
    gchar* where = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(files));
    GtkWidget* folders = chooser_dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, text, false);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(folders), where ? where : g_get_home_dir());
    g_free(where);
    gtk_widget_destroy(files);
    // Keeps the clean-up at the end from destroying this dialog a second time.
    files = nullptr;
    if (run_modal(GTK_DIALOG(folders), GTK_RESPONSE_CANCEL) == GTK_RESPONSE_ACCEPT) result = chosen(GTK_FILE_CHOOSER(folders));
    gtk_widget_destroy(folders);
  }
  if (files) gtk_widget_destroy(files);
  // An accepted dialog that yields no names counts as a cancel, so callers never get an empty
  // list.
  if (result && result->empty()) result.reset();
  return result;
}

void register_source_picker(core::CommandTable& table) {
  table.add("pick_search_source", core::CommandMode::Task, [](const core::AppHandle&, const core::CommandArgs& a) -> json {
    auto start = a.opt_text("start");
    auto message = a.opt_text("message");
    using Result = std::optional<std::vector<std::string>>;
    // A promise cannot be copied; the shared pointer lets the closure be copied and keeps the
    // promise alive until it has run.
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    bool posted = post_to_main([promise, start, message] {
      try {
        promise->set_value(run_source_picker(start, message));
      } catch (...) {
        // Carries the exception to the waiting task, where get() rethrows it.
        promise->set_exception(std::current_exception());
      }
    });
    if (!posted) throw core::CommandError("the window shell is not running");
    Result result;
    try {
      result = answer.get();
    } catch (const std::future_error&) {
      throw core::CommandError("channel closed");
    }
    if (!result) return nullptr;
    return json(*result);
  });
}

}  // namespace orvane::shell
