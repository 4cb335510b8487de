// GTK's native file chooser in folder mode. GTK lives on the main thread: the blocking-pool job
// hands the dialog over to the default main context and waits until it closes, so the window's
// event loop stays free and every Browse gets a dialog of its own.
#include <gtk/gtk.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/folder_dialog.h"

namespace tessarine::platform {
namespace {

struct Request {
  const FolderDialog* dialog;  // owned by the waiting caller
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::optional<Path> chosen;
};

void finish(Request* req, std::optional<Path> chosen) {
  std::lock_guard lock(req->m);
  req->chosen = std::move(chosen);
  req->done = true;
  req->cv.notify_all();
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::optional<Path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
      chosen = Path(file);
      g_free(file);
    }
  }
  g_object_unref(native);
  finish(static_cast<Request*>(data), std::move(chosen));
}

gboolean open_dialog(gpointer data) {
  auto* req = static_cast<Request*>(data);
  if (gdk_display_get_default() == nullptr) {  // GTK is not up: no dialog can be shown
    finish(req, std::nullopt);
    return G_SOURCE_REMOVE;
  }
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      req->dialog->title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (req->dialog->directory) {
    std::error_code ec;
    auto dir = std::filesystem::absolute(*req->dialog->directory, ec);
    if (ec) dir = *req->dialog->directory;
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(native), dir.c_str());
  }
  g_signal_connect(native, "response", G_CALLBACK(on_response), req);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<Path> folder_dialog_pick_folder(const FolderDialog& dialog) {
  Request req;
  req.dialog = &dialog;
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) {
    // Called on the main thread itself: keep its loop turning until the dialog closes.
    open_dialog(&req);
    while (!req.done) g_main_context_iteration(main, TRUE);
    return std::move(req.chosen);
  }
  // Always queued on the main context, never run here, even while no loop owns the context.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, open_dialog, &req, nullptr);
  g_source_attach(source, main);
  g_source_unref(source);
  std::unique_lock lock(req.m);
  req.cv.wait(lock, [&] { return req.done; });
  return std::move(req.chosen);
}

}  // namespace tessarine::platform
