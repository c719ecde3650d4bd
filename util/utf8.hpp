// UTF-8 as RFC 3629 allows it: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trelvo {

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when none does.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);

// The text with every ill-formed part replaced by U+FFFD, one per maximal ill-formed subpart
// (a lead byte with the continuation bytes that could still have completed it).
std::string replace_invalid_utf8(std::string_view s);

}  // namespace trelvo
