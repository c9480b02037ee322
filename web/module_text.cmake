# Writes OUT, a script that keeps the whole text of the script IN (a
# program's module, or the worker's own script) as a string under
# d88Modules[NAME]. The page's worker is made from such texts as they are,
# so it needs nothing of how a module is written inside.
# Usage: cmake -DIN=... -DOUT=... -DNAME=... -P module_text.cmake
file(READ "${IN}" text)
string(REPLACE "\\" "\\\\" text "${text}")
string(REPLACE "\"" "\\\"" text "${text}")
string(REPLACE "\r" "\\r" text "${text}")
string(REPLACE "\n" "\\n" text "${text}")
file(WRITE "${OUT}.tmp"
  "// ${NAME}, as the text the page's worker runs.\n"
  "(self.d88Modules = self.d88Modules || {})[\"${NAME}\"] = \"${text}\";\n")
file(RENAME "${OUT}.tmp" "${OUT}")
