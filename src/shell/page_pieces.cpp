// The pieces of a large answer handed to the page's process as sealed memory
// files, one message each, instead of over the app's URI scheme: WebKit
// reads a scheme's response 8 KiB at a time, each read a turn of this
// thread's loop and a block of shared memory mapped and unmapped, some 2,300
// for a million-record answer; a piece message is one turn. The page asks
// for a piece by the address it would fetch, with the same rights: once, for
// its own window, while the piece waits.
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/log.h"
#include "page_process/piece_channel.h"
#include "platform/program_files.h"
#include "platform/sealed_memory_file.h"
#include "shell/background_release.h"
#include "shell/main_thread.h"
#include "shell/reply_transport.h"
#include "shell/shell_core.h"

namespace orvane::shell {

namespace {

constexpr std::string_view kTarget = "orvan_lib::shell";
constexpr const char* kPageModuleFile = "orvane-page.so";

void refuse(WebKitUserMessage* message, const char* reason) {
  webkit_user_message_send_reply(
      message, webkit_user_message_new(page_process::kPieceRefusedMessage, g_variant_new_string(reason)));
}

// Answers `message` with the piece in memory file `fd` (taken) of `size` bytes.
void hand_over(WebKitUserMessage* message, int fd, std::size_t size) {
  GUnixFDList* files = g_unix_fd_list_new_from_array(&fd, 1);
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(page_process::kPieceMessage,
                                                    g_variant_new_uint64(static_cast<guint64>(size)), files));
  g_object_unref(files);
}

}  // namespace

void ShellCore::load_page_module() {
  namespace fs = std::filesystem;
  fs::path folder = config_.page_module_folder.empty()
                        ? fs::path(platform::own_program_folder()) / platform::kPageModuleFolderName
                        : fs::path(config_.page_module_folder);
  std::error_code error;
  if (!fs::is_regular_file(folder / kPageModuleFile, error)) {
    core::log::info(kTarget, "No page module in {}: pages fetch large answers over the app's scheme", folder.string());
    return;
  }
  webkit_web_context_set_web_extensions_directory(context_, folder.c_str());
}

bool ShellCore::serve_page_message(WebKitWebView* view, WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  if (!name || std::string_view(name) != page_process::kTakePieceMessage) return false;
  GVariant* params = webkit_user_message_get_parameters(message);
  std::string_view address =
      params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING) ? g_variant_get_string(params, nullptr) : "";
  const std::string prefix = stored_reply_url("");
  std::shared_ptr<PendingBody> pending;
  if (address.rfind(prefix, 0) == 0) pending = take_waiting_answer(view, address.substr(prefix.size()));
  if (!pending) {
    refuse(message, "no such answer is waiting for this page");
    return true;
  }
  // A piece still being compressed is handed over once it is made: its
  // memory file is written on the thread that made it, and the message goes
  // out from the main thread.
  g_object_ref(message);
  pending->when_ready([message](std::shared_ptr<const std::string> body) {
    int fd = -1;
    std::size_t size = body ? body->size() : 0;
    if (!body) {
      core::log::error(kTarget, "A piece of a large answer could not be made; the page's request for it fails");
    } else {
      try {
        fd = platform::sealed_memory_file("orvane-answer-piece", *body);
      } catch (const std::exception& e) {
        core::log::error(kTarget, "A piece of a large answer could not be handed to the page: {}", e.what());
      }
      release_in_background(std::move(body));
    }
    auto answer = [message, fd, size] {
      if (fd >= 0)
        hand_over(message, fd, size);
      else
        refuse(message, "the piece could not be made");
      g_object_unref(message);
    };
    if (!run_on_main(answer)) {
      if (fd >= 0) ::close(fd);  // the window shell is ending
      g_object_unref(message);
    }
  });
  return true;
}

}  // namespace orvane::shell
