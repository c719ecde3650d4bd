// Text limits as the records state them: lengths in Unicode scalar values (what a reader counts
// as characters, not UTF-8 bytes), and "non-blank" as text that is not empty once Unicode
// White_Space is trimmed from both ends. Where a record says bytes, compare `text.size()`.
// The text is UTF-8 already checked by the JSON reader.
#pragma once

#include <cstddef>
#include <string_view>

namespace trelvo {

// The number of Unicode scalar values in `text`.
std::size_t scalar_count(std::string_view text);

// True when the scalar count is within [min, max].
bool scalar_count_within(std::string_view text, std::size_t min, std::size_t max);

// `text` without the Unicode White_Space characters at its two ends.
std::string_view trim_white_space(std::string_view text);

// True when something other than White_Space is left after trimming.
bool is_non_blank(std::string_view text);

}  // namespace trelvo
