# Writes the desktop entry with the program's installed path and installs it; run by
# `cmake --install`, where CMAKE_INSTALL_PREFIX is the prefix given there.
set(bindir "${TALLIMO_INSTALL_BINDIR}")
if(NOT IS_ABSOLUTE "${bindir}")
  set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
endif()
set(program "${bindir}/tallimo")

# The desktop reads Exec in three steps: string escapes, field codes ("%%"), then the quoting of
# arguments. Each is applied here in the reverse order, so any prefix reads back as itself.
string(REPLACE "\\" "\\\\" program "${program}")
string(REPLACE "\"" "\\\"" program "${program}")
string(REPLACE "`" "\\`" program "${program}")
string(REPLACE "$" "\\$" program "${program}")
set(program "\"${program}\"")
if(program MATCHES "%")
  # Written "%%" as the rules say, but GLib looks for the program before expanding "%%" and would
  # refuse the entry; env always exists and gets the expanded path (as the autostart entry does).
  if(program MATCHES "=")
    message(FATAL_ERROR "An install prefix with both % and = cannot be started from a desktop entry")
  endif()
  set(program "/usr/bin/env ${program}")
endif()
string(REPLACE "%" "%%" program "${program}")
string(REPLACE "\\" "\\\\" program "${program}")
if(program MATCHES "[\n\r\t]")
  message(FATAL_ERROR "The install prefix holds a control character a desktop entry cannot carry")
endif()

set(TALLIMO_DESKTOP_EXEC "${program}")
configure_file("${TALLIMO_DESKTOP_TEMPLATE}" "${TALLIMO_DESKTOP_OUTPUT}" @ONLY)
file(INSTALL "${TALLIMO_DESKTOP_OUTPUT}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${TALLIMO_INSTALL_DATADIR}/applications")

# Desktops look up link handlers in the folder's MIME cache. Packages refresh it with a trigger
# (they install with DESTDIR); an install straight into a prefix refreshes it here.
find_program(TALLIMO_UPDATE_DESKTOP_DATABASE update-desktop-database)
if(TALLIMO_UPDATE_DESKTOP_DATABASE AND "$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND "${TALLIMO_UPDATE_DESKTOP_DATABASE}" --quiet
                          "${CMAKE_INSTALL_PREFIX}/${TALLIMO_INSTALL_DATADIR}/applications"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(WARNING "update-desktop-database failed; tallimo:// links may not find Tallimo until it runs")
  endif()
endif()
