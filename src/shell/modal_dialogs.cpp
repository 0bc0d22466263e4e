#include "shell/modal_dialogs.h"

#include <algorithm>
#include <vector>

namespace orvane::shell {

namespace {

struct OpenModal {
  GtkDialog* dialog;
  int closing_response;
};

std::vector<OpenModal>& open_modals() {
  static std::vector<OpenModal> list;
  return list;
}

bool g_closing = false;

}  // namespace

int run_modal(GtkDialog* dialog, int closing_response) {
  if (g_closing) return closing_response;
  open_modals().push_back({dialog, closing_response});
  int response = gtk_dialog_run(dialog);
  auto& list = open_modals();
  list.erase(std::remove_if(list.begin(), list.end(), [dialog](const OpenModal& m) { return m.dialog == dialog; }),
             list.end());
  return g_closing ? closing_response : response;
}

void close_open_modals() {
  g_closing = true;
  // Innermost first: each answer ends that dialog's loop once the ones
  // above it have ended theirs.
  auto list = open_modals();
  for (auto it = list.rbegin(); it != list.rend(); ++it) gtk_dialog_response(it->dialog, it->closing_response);
}

void allow_modals() { g_closing = false; }

int open_modal_count() { return static_cast<int>(open_modals().size()); }

}  // namespace orvane::shell
