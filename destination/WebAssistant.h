// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>

#include "destination/Assistant.h"
#include "destination/Url.h"

namespace pb {

// The assistant whose web application is served at `url`, only for a trusted
// origin: https, default port, no user information, and exactly one of the
// assistants' hosts. Path, query and fragment play no part.
std::optional<Assistant> webAssistant(const Url& url);

}  // namespace pb
