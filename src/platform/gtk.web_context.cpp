#include "platform/gtk.web_context.h"

#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

namespace quorvi::platform {

namespace {

// WebKit would create these with the process umask; local storage holds the
// session token, so create them ourselves, readable by the user alone.
std::string private_directory(const char* base, const std::string& identifier) {
  std::string path = (std::filesystem::path(base) / identifier).string();
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
    throw StartupError("cannot create " + path + ": " + std::strerror(errno));
  }
  if (g_chmod(path.c_str(), 0700) != 0) {
    throw StartupError("cannot restrict " + path + ": " + std::strerror(errno));
  }
  return path;
}

void answer_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& hooks = *static_cast<const PageHooks*>(data);
  assets::PageResponse page;
  // Nothing may unwind into WebKit: a fault answers this one request.
  try {
    page = hooks.serve_page(webkit_uri_scheme_request_get_uri(request));
  } catch (const std::exception& error) {
    GError* failure = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, error.what());
    webkit_uri_scheme_request_finish_error(request, failure);
    g_error_free(failure);
    return;
  }

  GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  auto response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(page.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page.status), nullptr);
  if (!page.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), page.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

GObjectPtr<WebKitWebContext> create_web_context(const std::string& identifier,
                                                const PageHooks& hooks) {
  const std::string data_dir = private_directory(g_get_user_data_dir(), identifier);
  const std::string cache_dir = private_directory(g_get_user_cache_dir(), identifier);

  auto manager = adopt(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                   "base-cache-directory", cache_dir.c_str(), nullptr)));
  auto context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  // Every page file comes from the executable and there is one document:
  // WebKit's memory and page caches would only hold copies.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  webkit_web_context_register_uri_scheme(context.get(), hooks.page_scheme.c_str(),
                                         answer_page_request, const_cast<PageHooks*>(&hooks),
                                         nullptr);
  return context;
}

}  // namespace quorvi::platform
