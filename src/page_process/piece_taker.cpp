/*
 * Puts a function on the window object of an app page's main frame through which the page asks for
 * a piece of a large answer. A call travels from take_piece to the window as a message, and
 * on_answer later turns the reply into bytes or a reason and gives either to the page's callback
 * through call_done. A Request carries references to the page and the callback across that wait.
 * The signal handler must be connected before a page's window object is cleared, or that page goes
 * without the function.
 */
#include "page_process/piece_taker.h"

#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "page_process/piece_channel.h"

namespace orvane::page_process {

namespace {

// Searching backwards from position 0 can match only at the start, so this is a prefix test. A
// page without an address is no app page.
bool is_app_page(WebKitWebPage* page) {
  const char* uri = webkit_web_page_get_uri(page);
  return uri && std::string_view(uri).rfind(kAppPagePrefix, 0) == 0;
}

// One request on its way to the window: the page and its callback.
struct Request {
  // Both are owned references, taken in take_piece and dropped at the end of on_answer.
  WebKitWebPage* page;
  JSCValue* done;
};

void call_done(JSCValue* done, JSCValue* bytes, const char* reason) {
  JSCContext* context = jsc_value_get_context(done);
  JSCValue* result = bytes ? jsc_value_function_call(done, JSC_TYPE_VALUE, bytes, G_TYPE_NONE)
                           : jsc_value_function_call(done, JSC_TYPE_VALUE, jsc_value_new_null(context), G_TYPE_STRING,
                                                     reason, G_TYPE_NONE);
  if (result) g_object_unref(result);
  // An exception thrown by the page's own callback stays the page's.
  jsc_context_clear_exception(context);
}

// The piece's bytes in a new Uint8Array of `context`, copied from the
// window's memory file (the page's engine keeps array buffers in memory of
// its own). Null with `reason` set when the file is not what the answer says.
JSCValue* piece_bytes(JSCContext* context, WebKitUserMessage* answer, std::string& reason) {
  GVariant* params = webkit_user_message_get_parameters(answer);
  GUnixFDList* files = webkit_user_message_get_fd_list(answer);
  // The type is checked before the number is read, as g_variant_get_uint64 accepts nothing but a
  // uint64.
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE_UINT64) || !files ||
      g_unix_fd_list_get_length(files) != 1) {
    reason = "the window's answer is malformed";
    return nullptr;
  }
  const guint64 size = g_variant_get_uint64(params);
  // The list hands out a duplicate descriptor and keeps its own, so each path below has to close
  // fd itself.
  int fd = g_unix_fd_list_get(files, 0, nullptr);
  struct stat st {};
  // The sizes must agree exactly: 4096 announced with a file of 4000 bytes is refused. The
  // negative check comes before the cast, which would turn -1 into a huge count.
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<guint64>(st.st_size) != size) {
    if (fd >= 0) ::close(fd);
    reason = "the piece's memory file is not of its announced size";
    return nullptr;
  }
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
  // mmap rejects a length of 0, so an empty piece skips the mapping and comes back as an empty
  // array.
  if (size > 0) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
      ::close(fd);
      g_object_unref(array);
      reason = "the piece's memory file cannot be mapped";
      return nullptr;
    }
    gsize length = 0;
    void* data = jsc_value_typed_array_get_data(array, &length);
    std::memcpy(data, mapped, length < size ? length : size);
    ::munmap(mapped, size);
  }
  ::close(fd);
  return array;
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<Request*>(data);
  GError* error = nullptr;
  WebKitUserMessage* answer = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!answer) {
    std::string reason = std::string("the window did not answer: ") + (error ? error->message : "no reason");
    call_done(request->done, nullptr, reason.c_str());
  } else {
    const char* name = webkit_user_message_get_name(answer);
    // This default stands for an unknown message name and for a refusal that carries no string;
    // piece_bytes overwrites it when it fails.
    std::string reason = "the window refused the piece";
    JSCValue* bytes = nullptr;
    if (name && std::string_view(name) == kPieceMessage) {
      bytes = piece_bytes(jsc_value_get_context(request->done), answer, reason);
    } else if (name && std::string_view(name) == kPieceRefusedMessage) {
      GVariant* params = webkit_user_message_get_parameters(answer);
      if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) reason = g_variant_get_string(params, nullptr);
    }
    call_done(request->done, bytes, bytes ? nullptr : reason.c_str());
    if (bytes) g_object_unref(bytes);
    g_object_unref(answer);
  }
  if (error) g_error_free(error);
  g_object_unref(request->done);
  g_object_unref(request->page);
  delete request;
}

// The page's function: asks the window for the piece at `address` and
// hands it to `done` once it is there.
void take_piece(JSCValue* address, JSCValue* done, gpointer data) {
  auto* page = WEBKIT_WEB_PAGE(data);
  JSCContext* context = jsc_context_get_current();
  // Bad arguments throw in the calling script, and done is then not called at all.
  if (!jsc_value_is_string(address) || !jsc_value_is_function(done)) {
    jsc_context_throw(context, "__orvaneTakePiece(address, done): an address and a function");
    return;
  }
  // Tested again at each call, against the address the page has now and not the one it had when
  // the function was installed.
  if (!is_app_page(page)) {
    jsc_context_throw(context, "__orvaneTakePiece: not an app page");
    return;
  }
  gchar* text = jsc_value_to_string(address);
  WebKitUserMessage* message = webkit_user_message_new(kTakePieceMessage, g_variant_new_string(text));
  g_free(text);
  // The extra references keep the page and the callback alive after this function returns, until
  // the answer arrives.
  auto* request = new Request{WEBKIT_WEB_PAGE(g_object_ref(page)), JSC_VALUE(g_object_ref(done))};
  webkit_web_page_send_message_to_view(page, message, nullptr, &on_answer, request);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  // Subframes are left out even inside an app page, so embedded content doesn't get the function.
  if (!webkit_frame_is_main_frame(frame) || !is_app_page(page)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(context, kTakePieceFunction, G_CALLBACK(&take_piece), page, nullptr,
                                              G_TYPE_NONE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* window = jsc_context_get_global_object(context);
  jsc_value_object_set_property(window, kTakePieceFunction, function);
  g_object_unref(window);
  // The window object holds its own reference to the function by now, so dropping ours doesn't
  // remove it.
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

void install_piece_taker(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(&on_window_object_cleared),
                   nullptr);
}

}  // namespace orvane::page_process
