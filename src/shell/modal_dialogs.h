// The modal dialogs the shell runs (message boxes, choosers, the About box),
// each in a nested event loop: they are known here so that quitting can
// close them with the answer that changes nothing, since the application's
// own loop cannot end while one of them runs over it. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace orvane::shell {

// Runs the dialog until it is answered. `closing_response` is its answer
// when the application quits meanwhile, and at once when it is quitting
// already (the dialog is then not shown).
// `tag`, when not empty, names the dialog for `dismiss_modal`.
int run_modal(GtkDialog* dialog, int closing_response, const std::string& tag = {});

// Answers the running dialogs named `tag` with their closing response (the
// page that opened one learns that what it asked about is gone); whether
// one was running.
bool dismiss_modal(const std::string& tag);

// Answers every dialog now running with its closing response; later ones
// are not shown. Called when the application quits.
void close_open_modals();

// Dialogs show again (a new shell starts).
void allow_modals();

// How many dialogs run now.
int open_modal_count();

}  // namespace orvane::shell
