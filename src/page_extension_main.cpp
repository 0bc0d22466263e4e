// The module the window's web view loads into its page's process.
#include <gmodule.h>

#include "page_process/piece_taker.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  orvane::page_process::install_piece_taker(extension);
}
