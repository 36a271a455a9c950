/*
 * Asks the user where to save and hands the path, or nothing, to a callback. The portal is tried
 * first when the application has a bus connection; GTK's native dialog takes over without one, or
 * when the call's error shows that the portal is absent. One `Question` is shared by the method
 * call and the signal subscription, which can finish in either order, and its `answered` flag lets
 * the first conclusive result win. Cancelling and failing look the same to the caller: no path.
 */
#include "platform/gtk.save_dialog.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <memory>
#include <utility>

#include "platform/gobject_ptr.h"
#include "platform/gtk.portal_parent.h"

namespace quorvi::platform {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRequestPath = "/org/freedesktop/portal/desktop/request/";

// One question to the user, until it is answered. Shared by the portal call
// and the subscription to its answer, whichever ends last.
struct Question {
  GObjectPtr<GtkWidget> window;
  std::string title;
  std::string suggested_name;
  SaveChoice done;
  GDBusConnection* bus = nullptr;  // the application's, which outlives it
  // Belongs to `request_path`; the two change together in wait_for_response.
  guint subscription = 0;
  std::string request_path;
  // Set before `done` runs, so that the call's result and the Response signal cannot both deliver
  // an answer.
  bool answered = false;
};

using SharedQuestion = std::shared_ptr<Question>;

// Separates an absent portal, where GTK's dialog can still ask, from a call that failed for
// another reason, such as a timeout, where the question ends without a path.
bool is_missing_portal(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
}

// GTK's own dialog, for desktops without the portal.
void on_native_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes over the holder made in ask_with_gtk; the question itself lives on until its last
  // shared_ptr goes.
  const std::unique_ptr<SharedQuestion> question(static_cast<SharedQuestion*>(data));
  const GObjectPtr<GtkNativeDialog> owned(dialog);  // the reference ask_with_gtk took
  // Stays empty for a cancel, a closed dialog or a chosen file that has no local path.
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
#if GTK_CHECK_VERSION(4, 0, 0)
    // GTK 4 returns a new GFile reference, and g_file_get_path gives null for a location that is
    // not local.
    const GObjectPtr<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    const GCharPtr name(file ? g_file_get_path(file.get()) : nullptr);
#else
    const GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
#endif
    if (name) path = name.get();
  }
  (*question)->done(std::move(path));
}

void ask_with_gtk(const SharedQuestion& question) {
  // The native dialog is not kept alive by its parent window. The reference returned here is held
  // until on_native_response drops it.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(question->title.c_str(), GTK_WINDOW(question->window.get()),
                                  GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
#if !GTK_CHECK_VERSION(4, 0, 0)
  // GTK 3 replaces an existing file without asking unless told otherwise; GTK 4 has no such
  // setter.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
#endif
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), question->suggested_name.c_str());
  // A C callback carries one plain pointer, so the shared_ptr is copied to the heap and its
  // address passed on.
  g_signal_connect(dialog, "response", G_CALLBACK(on_native_response),
                   std::make_unique<SharedQuestion>(question).release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The request's Response: 0 with the chosen file's URI, 1 cancelled by the
// user, anything else failed.
void on_portal_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer data) {
  // A copy and not a reference: unsubscribing below gives up the holder behind `data`, while
  // `question` is still needed for `done`.
  const SharedQuestion question = *static_cast<SharedQuestion*>(data);
  if (question->answered) return;
  question->answered = true;
  guint32 response = 2;
  GVariant* raw_results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response, &raw_results);
  const GVariantPtr results(raw_results);
  std::optional<std::string> path;
  const char** uris = nullptr;
  // `^a&s` allocates the array but borrows its strings from `results`. That is why only the array
  // is freed, and why `results` must outlive the reading.
  if (response == 0 && results && g_variant_lookup(results.get(), "uris", "^a&s", &uris)) {
    if (uris != nullptr && uris[0] != nullptr) {
      const GCharPtr name(g_filename_from_uri(uris[0], nullptr, nullptr));
      if (name) path = name.get();
    }
    g_free(static_cast<gpointer>(uris));
  }
  // Precedes `done`, so the subscription is already ended when the caller's code runs.
  g_dbus_connection_signal_unsubscribe(question->bus, question->subscription);
  question->done(std::move(path));
}

void delete_subscriber(gpointer data) {
  std::unique_ptr<SharedQuestion>(static_cast<SharedQuestion*>(data));
}

// Replaces the stored path and id without cancelling an earlier subscription, so a caller that
// switches paths must unsubscribe first. The subscription gets a holder of its own, released
// through delete_subscriber.
void wait_for_response(const SharedQuestion& question, const std::string& path) {
  question->request_path = path;
  question->subscription = g_dbus_connection_signal_subscribe(
      question->bus, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_portal_response,
      std::make_unique<SharedQuestion>(question).release(), delete_subscriber);
}

void called_portal(GObject* source, GAsyncResult* result, gpointer data) {
  // The call's own share of the question; it stays valid to the end of the function, even after
  // the subscription has let go of its share.
  const std::unique_ptr<SharedQuestion> call(static_cast<SharedQuestion*>(data));
  const SharedQuestion& question = *call;
  GError* raw = nullptr;
  const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  const GErrorPtr error(raw);
  // The signal came before the reply was handled, so `done` has already run and the subscription
  // is gone.
  if (question->answered) return;
  if (reply) {
    // A portal older than handle tokens names a request path of its own.
    const char* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    if (question->request_path != path) {
      // Done while `subscription` still holds the old id, because wait_for_response overwrites it.
      g_dbus_connection_signal_unsubscribe(question->bus, question->subscription);
      wait_for_response(question, path);
    }
    return;  // the Response signal tells the rest
  }
  // The call failed, so no Response is expected. Marking the question first makes
  // on_portal_response ignore a signal that arrives anyway.
  question->answered = true;
  g_dbus_connection_signal_unsubscribe(question->bus, question->subscription);
  if (is_missing_portal(error.get())) {
    // The question is open again, now for GTK's dialog, which makes its own copy of the shared_ptr
    // before `call` is destroyed.
    question->answered = false;
    ask_with_gtk(question);
    return;
  }
  // The error's text is not passed on; the caller sees the same result as for a cancel.
  question->done(std::nullopt);
}

// The request's object path is known before the call (its handle token and
// our bus name), so the answer cannot come before the subscription.
void ask_with_portal(const SharedQuestion& question, const std::string& parent) {
  const GCharPtr uuid(g_uuid_string_random());
  std::string token = std::string("quorvi_") + uuid.get();
  // Dashes are not allowed in an object path element, so a token like "quorvi_1b4e-28ba" becomes
  // "quorvi_1b4e_28ba".
  for (char& c : token) {
    if (c == '-') c = '_';
  }
  // The path needs the bus name in the portal's spelling: ":1.7" turns into "1_7".
  std::string sender = g_dbus_connection_get_unique_name(question->bus) + 1;  // without ':'
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  wait_for_response(question, kRequestPath + sender + "/" + token);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // Must be the same token as in the subscribed path, since it makes the portal answer there.
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
  // Only proposes a name; the path that counts is the one in the Response.
  g_variant_builder_add(&options, "{sv}", "current_name",
                        g_variant_new_string(question->suggested_name.c_str()));
  // No time limit: the user takes as long as they like.
  g_dbus_connection_call(
      question->bus, kPortalName, kPortalPath, "org.freedesktop.portal.FileChooser", "SaveFile",
      g_variant_new("(ssa{sv})", parent.c_str(), question->title.c_str(), &options),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, called_portal,
      std::make_unique<SharedQuestion>(question).release());
}

}  // namespace

void ask_save_path(GtkWidget* window, const std::string& title, const std::string& suggested_name,
                   SaveChoice done) {
  auto question = std::make_shared<Question>();
  // Holds the window until the question is over, as the dialog and the parent handle both need it
  // after this function has returned.
  question->window = GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(window)));
  question->title = title;
  question->suggested_name = suggested_name;
  question->done = std::move(done);
  GtkApplication* application = gtk_window_get_application(GTK_WINDOW(window));
  // Null without an application or without its bus connection; both lead straight to GTK's dialog.
  question->bus = application != nullptr
                      ? g_application_get_dbus_connection(G_APPLICATION(application))
                      : nullptr;
  if (question->bus != nullptr) {
    // The dialog belongs to the window, named the way the display allows.
    portal_parent(question->window.get(),
                  [question](const std::string& parent) { ask_with_portal(question, parent); });
  } else {
    ask_with_gtk(question);
  }
}

}  // namespace quorvi::platform
