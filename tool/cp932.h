// Code page 932 (Shift_JIS as Windows has it): where its printable
// characters start and end in a string of bytes.
#ifndef D88CUT_TOOL_CP932_H
#define D88CUT_TOOL_CP932_H

#include <cstddef>

namespace cp932 {

// The length (1 or 2) of the printable character that starts at `p`, of
// which `left` bytes remain; 0 when none starts there: a control byte, a
// lead byte without its trail byte, or a byte or pair that decodes to
// nothing printable.
std::size_t PrintableLength(const unsigned char* p, std::size_t left);

}  // namespace cp932

#endif
