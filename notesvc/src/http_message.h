#pragma once

#include <map>
#include <string>
#include <string_view>

namespace notesvc {

// Header names compare without regard to case, as HTTP wants.
struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

using HttpHeaders = std::multimap<std::string, std::string, CaseInsensitiveLess>;
using HttpParams = std::multimap<std::string, std::string>;

// One request as the endpoints see it, whatever server library read it.
// Member names follow cpp-httplib's, so endpoint code reads the same.
struct HttpRequest {
  std::string method;
  std::string path;  // decoded, without the query
  HttpHeaders headers;
  // Query parameters, and the fields of a form-encoded body.
  HttpParams params;
  std::string body;
  // The client's address: the peer's, or the one a trusted proxy forwarded.
  std::string remote_addr;

  bool has_header(std::string_view name) const;
  // The first value, or "" when the header is absent.
  std::string get_header_value(std::string_view name) const;
  bool has_param(const std::string& name) const;
  std::string get_param_value(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;

  void set_header(const std::string& name, const std::string& value);
  void set_content(std::string content, const std::string& content_type);
  std::string get_header_value(std::string_view name) const;
};

// Percent-decoding of a URL part; `plus_is_space` for query and form fields.
std::string decode_url_part(std::string_view text, bool plus_is_space);

// Adds the name=value pairs of a query or form body to `params`.
void parse_query(std::string_view text, HttpParams& params);

}  // namespace notesvc
