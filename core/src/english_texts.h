// The English texts of the keys that are names rather than English words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvalis_core {

// The English text of `key`, or nothing when the key is not a name the table
// knows (a key that is itself English text is shown as it is). A key with one
// part in braces ("rel-mouse-exit-{Cmd+G}-tip") is looked up with the braces
// emptied, and the text gets that part where its own "{}" stands.
std::optional<std::string> english_text(std::string_view key);

}  // namespace corvalis_core
