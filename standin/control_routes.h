// The control port: the same controls as the Standin class, over HTTP, plus a page for a person.
#pragma once

#include <httplib.h>

#include "standin/standin.h"

namespace lanling::standin {

void AddControlRoutes(httplib::Server& server, Standin& standin);

}  // namespace lanling::standin
