#include "platform/wkg.download.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/gobject_ptr.h"
#include "platform/gtk.main_loop.h"
#include "platform/gtk.save_dialog.h"
#include "platform/signal_connection.h"

namespace quorvi::platform {

struct PageDownloads::State : std::enable_shared_from_this<PageDownloads::State> {
  std::string page_origin;
  ExportHooks hooks;
  TellPage tell_page;
  // The window's view and the window, null once gone (weak pointers).
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  bool asking = false;    // a save dialog is open
  bool starting = false;  // inside webkit_web_view_download_uri
  std::vector<SignalConnection> connections;
};

namespace {

constexpr const char* kOursKey = "quorvi-export-download";

// One download of the page's notes, from its start to its end.
struct Transfer {
  std::shared_ptr<PageDownloads::State> state;
  DownloadPlan plan;
  std::optional<std::string> failure;
  GObjectPtr<WebKitDownload> download;
  std::vector<SignalConnection> connections;
};

gboolean on_decide_destination(WebKitDownload* download, const char*, gpointer data) {
  const auto& transfer = *static_cast<Transfer*>(data);
  // The place was decided when the download started: the temporary file in
  // the folder the user chose, which this download replaces.
  webkit_download_set_allow_overwrite(download, TRUE);
#if GTK_CHECK_VERSION(4, 0, 0)
  webkit_download_set_destination(download, transfer.plan.destination.c_str());
#else
  const GCharPtr uri(g_filename_to_uri(transfer.plan.destination.c_str(), nullptr, nullptr));
  webkit_download_set_destination(download, uri.get());
#endif
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto& transfer = *static_cast<Transfer*>(data);
  transfer.failure = error != nullptr ? error->message : "下载失败";
}

// Comes after "failed" too.
void on_finished(WebKitDownload*, gpointer data) {
  std::unique_ptr<Transfer> transfer(static_cast<Transfer*>(data));
  const std::string script = transfer->plan.finish(std::move(transfer->failure));
  transfer->state->tell_page(script);
}

void save(const std::shared_ptr<PageDownloads::State>& state, DownloadPlan plan) {
  if (state->view == nullptr) {
    plan.finish(std::string("窗口已关闭"));  // removes what the plan prepared
    return;
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->state = state;
  state->starting = true;
  transfer->download = adopt(webkit_web_view_download_uri(state->view, plan.uri.c_str()));
  state->starting = false;
  transfer->plan = std::move(plan);
  WebKitDownload* download = transfer->download.get();
  g_object_set_data(G_OBJECT(download), kOursKey, transfer.get());
  Transfer* data = transfer.get();
  data->connections.emplace_back(download, "decide-destination", G_CALLBACK(on_decide_destination),
                                 data);
  data->connections.emplace_back(download, "failed", G_CALLBACK(on_failed), data);
  data->connections.emplace_back(download, "finished", G_CALLBACK(on_finished), data);
  transfer.release();  // ends in on_finished
}

void ask(const std::shared_ptr<PageDownloads::State>& state) {
  // One dialog at a time: another request while it is open changes nothing.
  if (state->asking || state->window == nullptr) return;
  state->asking = true;
  ask_save_path(state->window, state->hooks.dialog_title, state->hooks.suggested_name(),
                [state](std::optional<std::string> path) {
                  state->asking = false;
                  state->tell_page(state->hooks.chosen(std::move(path)));
                });
}

void handle(const std::shared_ptr<PageDownloads::State>& state, const char* uri) {
  if (!state->hooks.plan) return;
  DownloadPlan plan = state->hooks.plan(uri);
  switch (plan.kind) {
    case DownloadPlan::Kind::kSave:
      save(state, std::move(plan));
      return;
    case DownloadPlan::Kind::kRefuse:
      state->tell_page(plan.script);
      return;
    case DownloadPlan::Kind::kAsk:
      ask(state);
      return;
  }
}

gboolean refuse_destination(WebKitDownload* download, const char*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

// A download that is not one of ours never gets a place to write to; one of
// the page's Blob URLs still counts as the page's request.
void on_download_started(GObject*, WebKitDownload* download, gpointer data) {
  auto& state = *static_cast<PageDownloads::State*>(data);
  if (state.starting || g_object_get_data(G_OBJECT(download), kOursKey) != nullptr) return;
  g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const std::string uri = request != nullptr ? webkit_uri_request_get_uri(request) : "";
  webkit_download_cancel(download);
  if (is_page_blob_uri(state.page_origin, uri.c_str())) {
    // Not from inside WebKit's signal: the answer may start a download.
    post_to_main_loop([state = state.shared_from_this(), uri] { handle(state, uri.c_str()); });
  }
}

void watch(gpointer object, gpointer* slot) {
  if (*slot != nullptr) g_object_remove_weak_pointer(G_OBJECT(*slot), slot);
  *slot = object;
  if (object != nullptr) g_object_add_weak_pointer(G_OBJECT(object), slot);
}

}  // namespace

bool is_page_blob_uri(const std::string& origin, const char* uri) {
  const std::string prefix = "blob:" + origin + "/";
  return uri != nullptr && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

PageDownloads::PageDownloads(std::string page_origin, ExportHooks hooks, TellPage tell_page)
    : state_(std::make_shared<State>()) {
  state_->page_origin = std::move(page_origin);
  state_->hooks = std::move(hooks);
  state_->tell_page = std::move(tell_page);
}

PageDownloads::~PageDownloads() {
  state_->connections.clear();
  watch(nullptr, reinterpret_cast<gpointer*>(&state_->view));
  watch(nullptr, reinterpret_cast<gpointer*>(&state_->window));
}

void PageDownloads::guard(WebKitWebView* view, GtkWidget* window) {
  watch(view, reinterpret_cast<gpointer*>(&state_->view));
  watch(window, reinterpret_cast<gpointer*>(&state_->window));
  state_->connections.clear();
#if GTK_CHECK_VERSION(4, 0, 0)
  gpointer source = webkit_web_view_get_network_session(view);
#else
  gpointer source = webkit_web_view_get_context(view);
#endif
  state_->connections.emplace_back(source, "download-started", G_CALLBACK(on_download_started),
                                   state_.get());
}

void PageDownloads::request(const char* uri) { handle(state_, uri); }

}  // namespace quorvi::platform
