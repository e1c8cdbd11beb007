# Puts the page together: index.html with the style sheet, the page's script,
# and the worker's script (web/worker.js followed by the compiled tool)
# written into it.
#   cmake -DWEB_DIR=web -DTOOL_JS=rivoreriruru.js -DOUT=index.html -P assemble.cmake
file(READ ${WEB_DIR}/index.html page)
file(READ ${WEB_DIR}/page.css style)
file(READ ${WEB_DIR}/page.js script)
file(READ ${WEB_DIR}/worker.js worker)
file(READ ${TOOL_JS} tool)
string(APPEND worker "\n" "${tool}")
foreach(part script worker)
  string(FIND "${${part}}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "the ${part} holds </script and can't stand inside the page")
  endif()
endforeach()
# Placeholders replaced one after the other; no part holds another's name.
string(REPLACE "/*@STYLE@*/" "${style}" page "${page}")
string(REPLACE "/*@WORKER@*/" "${worker}" page "${page}")
string(REPLACE "/*@SCRIPT@*/" "${script}" page "${page}")
file(WRITE ${OUT} "${page}")
file(SIZE ${OUT} size)
math(EXPR kib "(${size} + 1023) / 1024")
message(STATUS "index.html: ${size} bytes (${kib} KiB)")
