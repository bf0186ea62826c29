// How the system spells a control character inside a text meant for people (a merge warning's
// quoted key, the tool's output): "\u{", the code point in lower-case hex without leading zeros,
// and "}", so U+001B reads \u{1b} and U+0007 reads \u{7}; and a byte that is not UTF-8. Pure;
// any thread.
#pragma once

#include <string>

namespace tavra {

// Appends the spelling of `codePoint` to `out`.
void appendControlEscape(std::string& out, char32_t codePoint);

// Appends the spelling of a byte that is no part of any UTF-8 character: "\x{", its two
// lower-case hex digits and "}", so 0x9B reads \x{9b}.
void appendByteEscape(std::string& out, unsigned char byte);

}  // namespace tavra
