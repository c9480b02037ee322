# Writes IN to OUT as Windows Notepad expects text: UTF-8 with a byte-order
# mark, and CR LF line ends.
# Usage: cmake -DIN=README.md -DOUT=README-en.txt -P to_windows_text.cmake
string(ASCII 239 187 191 bom)
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${bom}${text}")
