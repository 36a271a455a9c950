#pragma once

#include <string>

#include "router.h"
#include "service_context.h"

namespace notesvc {

// The six endpoints the Quorvi client calls and the QR image.
void register_api(Router& server, ServiceContext& context);

// Path of the QR image for a ticket, and of the page that approves it.
std::string qr_code_path(const std::string& ticket);
std::string approval_path(const std::string& ticket);

}  // namespace notesvc
