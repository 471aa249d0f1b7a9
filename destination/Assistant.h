// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace pb {

// The supported assistants.
enum class Assistant { chatGPT, claude, gemini };

}  // namespace pb
