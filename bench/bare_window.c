/* The yardstick of the start-up benchmark: a bare GTK window with a WebKitGTK view that loads an
 * empty page. When the load has finished it looks up the path given as its argument, the same
 * kind of file-system probe that marks the program's first bridge call. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char *marker;

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    (void)data;
    if (event == WEBKIT_LOAD_FINISHED) g_file_test(marker, G_FILE_TEST_EXISTS);
}

int main(int argc, char **argv) {
    marker = argc > 1 ? argv[1] : "/nonexistent";
    gtk_init(NULL, NULL);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 900);
    GtkWidget *view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
