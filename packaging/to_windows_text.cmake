# Writes IN to OUT as Windows Notepad expects text: UTF-8 with a byte-order
# mark, and CR LF line ends, its links pointing at the ZIP's own files.
# Usage: cmake -DIN=README.md -DOUT=README-en.txt -P to_windows_text.cmake
string(ASCII 239 187 191 bom)
file(READ "${IN}" text)
# The two READMEs link to each other under their names in the ZIP.
string(REPLACE "README.ja.md" "README-ja.txt" text "${text}")
string(REPLACE "README.md" "README-en.txt" text "${text}")
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${bom}${text}")
