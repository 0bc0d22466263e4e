/*
 * Wraps the clicked item's id in JSON and emits it.
 */
#include "shell/menu_click.h"

#include <string>

namespace orvane::shell {

void forward_menu_click(const core::AppHandle& app, std::string_view id) {
  app.emit(kMenuClickEvent, nlohmann::json(std::string(id)));
}

}  // namespace orvane::shell
