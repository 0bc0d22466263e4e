// The part of the window that runs inside its web view's page process: it
// gives the app's own pages a way to take a large answer's pieces from the
// window as shared memory, instead of fetching them over the app's URI
// scheme (which WebKit reads 8 KiB at a time, each read a turn of the
// window's main loop).
#pragma once

#include <webkit2/webkit-web-extension.h>

namespace orvane::page_process {

// Gives every app page of this page process the piece-taking function.
void install_piece_taker(WebKitWebExtension* extension);

}  // namespace orvane::page_process
