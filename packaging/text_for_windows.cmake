# A text file for the Windows zip, with CR LF line ends so that Notepad shows
# its lines:
#   cmake -DIN=README.md -DOUT=README.txt -P text_for_windows.cmake
#   cmake -DMAN=page.1 -DGROFF=/usr/bin/groff -DOUT=page.txt -P text_for_windows.cmake
# With MAN, the manual page is rendered as plain ASCII: no bold, underline or
# overstrike sequences, no escape codes.
if(DEFINED MAN)
  execute_process(
    COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-o -P-u ${MAN}
    OUTPUT_VARIABLE text
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "groff failed on ${MAN} (${status}):\n${errors}")
  endif()
  # groff leaves blank lines below the page header and above its footer.
  string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
else()
  file(READ ${IN} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
