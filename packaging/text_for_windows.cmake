cmake_minimum_required(VERSION 3.25)
# The texts of the Windows zip, with CR LF line ends so that Notepad shows
# their lines:
#   cmake -DIN=LICENSE -DOUT=LICENSE.txt -P text_for_windows.cmake
#   cmake -DMAN=page.1 -DGROFF=/usr/bin/groff -DOUT=page.txt -P text_for_windows.cmake
#   cmake -DTEMPLATE=README.txt.in -DMAN=page.1 -DGROFF=/usr/bin/groff -DLICENSE=LICENSE
#         -DVERSION=1.0.0 -DOUT=README.txt -P text_for_windows.cmake
# With MAN, the manual page is rendered as plain ASCII: no bold, underline or
# overstrike sequences, no escape codes. With TEMPLATE, the README for the
# zip is the template with the manual page's DIAGNOSTICS section (the
# messages), the license and the version filled in.

function(render_manual_page page result)
  execute_process(
    COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-o -P-u ${page}
    OUTPUT_VARIABLE text
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "groff failed on ${page} (${status}):\n${errors}")
  endif()
  # groff leaves blank lines below the page header and above its footer.
  string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

if(DEFINED TEMPLATE)
  render_manual_page(${MAN} page)
  # The section's body: from below its heading to the next heading.
  string(REGEX MATCH "\nDIAGNOSTICS\n(.*)\nFILES\n" section "${page}")
  if(NOT section)
    message(FATAL_ERROR "no DIAGNOSTICS section in ${MAN}")
  endif()
  string(REGEX REPLACE "\n+$" "" messages "${CMAKE_MATCH_1}")
  file(READ ${LICENSE} license)
  file(READ ${TEMPLATE} text)
  string(REPLACE "@MESSAGES@" "${messages}" text "${text}")
  string(REPLACE "@LICENSE@" "${license}" text "${text}")
  string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
elseif(DEFINED MAN)
  render_manual_page(${MAN} text)
else()
  file(READ ${IN} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
