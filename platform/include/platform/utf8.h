// UTF-8 validation for texts from outside (the camera library, file names, network replies).
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

/// The length (1 to 4) of the UTF-8 sequence that starts at `text[at]`, or 0 when none does: a
/// stray continuation byte, a sequence cut short, an overlong form, a surrogate (U+D800 to
/// U+DFFF) or a value past U+10FFFF. 0 too when `at` is past the end.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

/// True when the whole of `text` is valid UTF-8 (an empty text is).
bool isValidUtf8(std::string_view text);

}  // namespace platform
