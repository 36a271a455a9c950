#include "platform/wkg.web_context.h"

#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>

#include "platform/shell.h"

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
  const auto& serve = *static_cast<const SchemeHandler*>(data);
  SchemeResponse page;
  // Nothing may unwind into WebKit: a fault answers this one request.
  try {
    page = serve(webkit_uri_scheme_request_get_uri(request));
  } catch (const std::exception& error) {
    const GErrorPtr failure(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, error.what()));
    webkit_uri_scheme_request_finish_error(request, failure.get());
    return;
  }

  const GBytesPtr bytes(g_bytes_new(page.body.data(), page.body.size()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));

  auto response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(page.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page.status), nullptr);
  if (!page.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), page.content_type.c_str());
  }
  Handle<SoupMessageHeaders, soup_message_headers_unref> headers(
      soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  for (const auto& [name, value] : page.headers) {
    soup_message_headers_append(headers.get(), name.c_str(), value.c_str());
  }
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void delete_handler(gpointer data) {
  std::unique_ptr<SchemeHandler>(static_cast<SchemeHandler*>(data));
}

}  // namespace

WebContext create_web_context(const std::string& identifier, const std::string& scheme,
                              SchemeHandler serve) {
  const std::string data_dir = private_directory(g_get_user_data_dir(), identifier);
  const std::string cache_dir = private_directory(g_get_user_cache_dir(), identifier);

#if GTK_MAJOR_VERSION >= 4
  WebContext web{
      .context = adopt(webkit_web_context_new()),
      .network_session = adopt(webkit_network_session_new(data_dir.c_str(), cache_dir.c_str()))};
#else
  auto manager = adopt(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                   "base-cache-directory", cache_dir.c_str(), nullptr)));
  WebContext web{.context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()))};
#endif
  WebKitWebContext* context = web.context.get();
  // Every page file comes from the executable and there is one document:
  // WebKit's memory and page caches would only hold copies.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // The context owns the handler: WebKit may answer requests for as long as
  // the context lives, which a view can stretch past the shell.
  auto handler = std::make_unique<SchemeHandler>(std::move(serve));
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_page_request,
                                         handler.release(), delete_handler);
  return web;
}

}  // namespace quorvi::platform
