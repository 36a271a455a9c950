#pragma once

#include <httplib.h>

#include <string>

#include "service_context.h"

namespace notesvc {

// The six endpoints the Quorvi client calls, the QR image, and the JSON
// envelope for every error httplib raises on its own.
void register_api(httplib::Server& server, ServiceContext& context);

// Path of the QR image for a ticket, and of the page that approves it.
std::string qr_code_path(const std::string& ticket);
std::string approval_path(const std::string& ticket);

}  // namespace notesvc
