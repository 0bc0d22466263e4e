/*
 * Keeps a list of the dialogs now in a nested loop so that other code can answer them. run_modal
 * adds an entry before its loop and removes it afterwards, while a closing flag makes later
 * dialogs return unshown until allow_modals clears it.
 */
#include "shell/modal_dialogs.h"

#include <algorithm>
#include <vector>

namespace orvane::shell {

namespace {

struct OpenModal {
  GtkDialog* dialog;
  int closing_response;
  std::string tag;
};

std::vector<OpenModal>& open_modals() {
  static std::vector<OpenModal> list;
  return list;
}

bool g_closing = false;

}  // namespace

int run_modal(GtkDialog* dialog, int closing_response, const std::string& tag) {
  if (g_closing) return closing_response;
  open_modals().push_back({dialog, closing_response, tag});
  int response = gtk_dialog_run(dialog);
  auto& list = open_modals();
  list.erase(std::remove_if(list.begin(), list.end(), [dialog](const OpenModal& m) { return m.dialog == dialog; }),
             list.end());
  // Once quitting has begun the closing response wins, even over an answer the user has just
  // given.
  return g_closing ? closing_response : response;
}

void close_open_modals() {
  g_closing = true;
  // Innermost first: each answer ends that dialog's loop once the ones
  // above it have ended theirs.
  auto list = open_modals();
  for (auto it = list.rbegin(); it != list.rend(); ++it) gtk_dialog_response(it->dialog, it->closing_response);
}

bool dismiss_modal(const std::string& tag) {
  if (tag.empty()) return false;
  bool found = false;
  // A copy, so that sending a response cannot disturb the iteration.
  auto list = open_modals();
  for (const auto& m : list) {
    if (m.tag != tag) continue;
    gtk_dialog_response(m.dialog, m.closing_response);
    found = true;
  }
  return found;
}

void allow_modals() { g_closing = false; }

int open_modal_count() { return static_cast<int>(open_modals().size()); }

}  // namespace orvane::shell
