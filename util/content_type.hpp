// The one table from a file name's extension to its media type, shared by the embedded pages, the
// playback cache and the local stand-in's static files.
#pragma once

#include <string>
#include <string_view>

namespace trelvo {

enum class Charset { Omitted, Utf8 };

// The media type for the extension after the name's last dot, compared without regard to case;
// "application/octet-stream" for any other name. With Charset::Utf8 the text types carry
// "; charset=utf-8".
std::string content_type_for(std::string_view name, Charset charset = Charset::Omitted);

}  // namespace trelvo
