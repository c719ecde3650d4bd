// Text as people count it: lengths and cuts in Unicode scalar values (what a reader counts as
// characters, not UTF-8 bytes), and trimming of the Unicode White_Space property at both ends.
// "Non-blank" is text that is not empty once trimmed. Where a rule says bytes, compare `size()`.
//
// The text is expected to be valid UTF-8 (the JSON readers check it); a stray byte counts as one
// scalar of its own, so nothing here loops or reads past the end on other input.
#pragma once

#include <cstddef>
#include <string_view>

namespace trelvo {

// The scalar at s[i] and, in `length`, its byte length (1 and U+FFFD for a stray
// byte, so a stray 0xA0 is never taken for a no-break space).
char32_t decode_scalar(std::string_view s, std::size_t i, std::size_t& length);

// The Unicode White_Space property (PropList.txt).
bool is_white_space(char32_t c);

// The number of Unicode scalar values in `text`.
std::size_t scalar_count(std::string_view text);

// True when the scalar count is within [min, max].
bool scalar_count_within(std::string_view text, std::size_t min, std::size_t max);

// The first `count` scalar values of `text` (all of it when it is shorter).
std::string_view scalar_prefix(std::string_view text, std::size_t count);

// The longest prefix of whole scalar values that is at most `max_bytes` long.
std::string_view scalar_prefix_within_bytes(std::string_view text, std::size_t max_bytes);

// `text` without the Unicode White_Space characters at its two ends.
std::string_view trim_white_space(std::string_view text);

// True when something other than White_Space is left after trimming.
bool is_non_blank(std::string_view text);

}  // namespace trelvo
