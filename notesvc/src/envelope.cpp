/*
 * Builds the JSON bodies the API answers with, and maps a bare HTTP status to the ApiError that
 * describes it.
 */
#include "envelope.h"

namespace notesvc {

nlohmann::json success_envelope(nlohmann::json data) {
  return {{"code", 0}, {"message", "ok"}, {"data", std::move(data)}};
}

nlohmann::json failure_envelope(const ApiError& error) {
  return {{"code", error.code}, {"message", error.message}, {"data", nullptr}};
}

ApiError error_for_status(int http_status) {
  switch (http_status) {
    case 404:
      return api_errors::kUnknownPath;
    case 405:
      return api_errors::kMethodNotAllowed;
    case 413:
      return api_errors::kBodyTooLarge;
    case 501:
      return api_errors::kNotImplemented;
    case 503:
      return api_errors::kBusy;
    default:
      // An unlisted client error keeps its status: 418 becomes code 41800 with the bad-request
      // text. Other unlisted statuses, 502 for one, turn into a 500.
      if (http_status >= 400 && http_status < 500) {
        return ApiError{http_status, http_status * 100, api_errors::kBadRequest.message};
      }
      return api_errors::kInternal;
  }
}

}  // namespace notesvc
