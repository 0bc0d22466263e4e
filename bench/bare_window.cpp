// The reference for app-start: a bare WebKitGTK 4.1 window of our own that
// loads an empty page and quits once it has loaded, as little as a window
// application showing a web page can do.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("bare_window: cannot open the display\n", stderr);
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) gtk_main_quit();
                   }),
                   nullptr);
  webkit_web_view_load_html(view, "<!doctype html><title>empty</title>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  gtk_widget_destroy(window);
  return 0;
}
