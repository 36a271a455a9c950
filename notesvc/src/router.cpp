/*
 * Finds a handler by exact path and then by method, so dispatch can tell an unknown path from a
 * known one asked with the wrong method; in both cases the response is left untouched.
 */
#include "router.h"

namespace notesvc {

void Router::Get(const std::string& path, HttpHandler handler) {
  routes_[path]["GET"] = std::move(handler);
}

void Router::Post(const std::string& path, HttpHandler handler) {
  routes_[path]["POST"] = std::move(handler);
}

Router::Outcome Router::dispatch(const HttpRequest& req, HttpResponse& res) const {
  const auto path = routes_.find(req.path);
  if (path == routes_.end()) return Outcome::kUnknownPath;
  // The conditional yields a temporary string, which the const reference keeps alive until the
  // function returns.
  const std::string& method = req.method == "HEAD" ? std::string("GET") : req.method;
  const auto handler = path->second.find(method);
  if (handler == path->second.end()) return Outcome::kWrongMethod;
  handler->second(req, res);
  return Outcome::kHandled;
}

}  // namespace notesvc
