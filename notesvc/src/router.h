#pragma once

#include <functional>
#include <map>
#include <string>

#include "http_message.h"

namespace notesvc {

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

// Exact paths to handlers, per method (Get/Post named as in cpp-httplib). HEAD is answered by the
// GET handler (the server leaves the body out).
class Router {
 public:
  void Get(const std::string& path, HttpHandler handler);
  void Post(const std::string& path, HttpHandler handler);

  enum class Outcome { kHandled, kUnknownPath, kWrongMethod };
  Outcome dispatch(const HttpRequest& req, HttpResponse& res) const;

 private:
  // path -> method -> handler
  std::map<std::string, std::map<std::string, HttpHandler>, std::less<>> routes_;
};

}  // namespace notesvc
