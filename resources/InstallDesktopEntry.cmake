# Writes the desktop entries of the app and of the widget host with their programs' installed paths
# into the prefix, listed in the install manifest as installed files are; run by `cmake --install`,
# where CMAKE_INSTALL_PREFIX is the prefix given there. Nothing is written into the build folder.
set(bindir "${TALLIMO_INSTALL_BINDIR}")
if(NOT IS_ABSOLUTE "${bindir}")
  set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
endif()
set(applications "${CMAKE_INSTALL_PREFIX}/${TALLIMO_INSTALL_DATADIR}/applications")

# The Exec value that starts `program` for every launcher. A path of plain characters is written as
# it is: launchers that split Exec on spaces themselves (xdg-open without a known desktop, for one)
# take quotes as part of the name. Other paths need the desktop's quoting, read in three steps
# (string escapes, field codes "%%", quoting of arguments), each applied here in reverse order so the
# path reads back as itself; only launchers that follow the rules can start those.
function(tallimo_desktop_exec program out)
  if(program MATCHES "^[A-Za-z0-9_/.,+:@=-]+$")
    set(${out} "${program}" PARENT_SCOPE)
    return()
  endif()
  message(STATUS "The install path ${program} needs quoting in desktop entries; "
                 "launchers that split Exec on spaces cannot start it (install into a path without spaces)")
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
  set(${out} "${program}" PARENT_SCOPE)
endfunction()

# <desktop file id>:<program>
foreach(entry "${TALLIMO_APP_ID}:tallimo" "${TALLIMO_APP_ID}.widgets:tallimo-widgets")
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 id)
  list(GET entry 1 name)
  tallimo_desktop_exec("${bindir}/${name}" TALLIMO_DESKTOP_EXEC)
  set(installed "${applications}/${id}.desktop")
  message(STATUS "Installing: $ENV{DESTDIR}${installed}")
  configure_file("${TALLIMO_DESKTOP_SOURCE_DIR}/${id}.desktop.in" "$ENV{DESTDIR}${installed}" @ONLY)
  file(CHMOD "$ENV{DESTDIR}${installed}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed}")
endforeach()

# Desktops look up link handlers in the folder's MIME cache. Packages refresh it with a trigger
# (they install with DESTDIR); an install straight into a prefix refreshes it here.
find_program(TALLIMO_UPDATE_DESKTOP_DATABASE update-desktop-database)
if(TALLIMO_UPDATE_DESKTOP_DATABASE AND "$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND "${TALLIMO_UPDATE_DESKTOP_DATABASE}" --quiet "${applications}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(WARNING "update-desktop-database failed; tallimo:// links may not find Tallimo until it runs")
  endif()
endif()
