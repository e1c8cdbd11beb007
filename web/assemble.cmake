# Puts the page together: index.html with the style sheet, the page's script,
# the zip library, and the worker's script (web/worker.js followed by the
# compiled tool) written into it; the keyword list and the example script
# for the worker's warm-up are written into the scripts.
#   cmake -DWEB_DIR=web -DTOOL_JS=rivoreriruru.js -DFFLATE_JS=fflate/umd/index.js
#         -DHELLO=examples/hello.b -DOUT=index.html -P assemble.cmake
file(READ ${WEB_DIR}/index.html page)
file(READ ${WEB_DIR}/page.css style)
file(READ ${WEB_DIR}/page.js script)
file(READ ${WEB_DIR}/worker.js worker)
file(READ ${TOOL_JS} tool)
file(READ ${FFLATE_JS} fflate)
file(READ ${HELLO} hello HEX)

# web/keywords.txt as [word, glued] pairs.
file(STRINGS ${WEB_DIR}/keywords.txt keyword_lines REGEX "^[0-9]")
set(keywords "")
foreach(line IN LISTS keyword_lines)
  string(REGEX MATCH "^([0-9]+) ([A-Za-z]+)( glued)?$" matched "${line}")
  if(NOT matched)
    message(FATAL_ERROR "keywords.txt: can't read the line \"${line}\"")
  endif()
  if(CMAKE_MATCH_3)
    set(glued true)
  else()
    set(glued false)
  endif()
  string(APPEND keywords "[\"${CMAKE_MATCH_2}\", ${glued}], ")
endforeach()

string(REPLACE "/*@HELLO_HEX@*/" "${hello}" worker "${worker}")
string(REPLACE "/*@KEYWORDS@*/" "${keywords}" script "${script}")
string(APPEND worker "\n" "${tool}")
foreach(part script worker fflate)
  string(FIND "${${part}}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "the ${part} holds </script and can't stand inside the page")
  endif()
endforeach()
# Placeholders replaced one after the other; no part holds another's name.
string(REPLACE "/*@STYLE@*/" "${style}" page "${page}")
string(REPLACE "/*@FFLATE@*/" "${fflate}" page "${page}")
string(REPLACE "/*@WORKER@*/" "${worker}" page "${page}")
string(REPLACE "/*@SCRIPT@*/" "${script}" page "${page}")
file(WRITE ${OUT} "${page}")
file(SIZE ${OUT} size)
math(EXPR kib "(${size} + 1023) / 1024")
message(STATUS "index.html: ${size} bytes (${kib} KiB)")
