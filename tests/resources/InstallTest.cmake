# Installs the build into prefixes chosen here (not the configured one) and checks what was installed:
# the desktop entries of the app and the widget host (desktop-file-validate, and an Exec line that
# even a launcher splitting it on spaces can start), the AppStream metainfo (appstreamcli), the
# icons in the hicolor theme, that GIO finds Tallimo as the handler of tallimo:// links, that the
# installed widget host loads the installed widget extension (also under umask 002, and installed
# by a user who can only read the build folder), and that the list the install keeps in the prefix
# names every installed file, so that the README's removal leaves none behind.
# Run by CTest as `cmake -DBUILD_DIR=… -DWORK_DIR=… -P InstallTest.cmake`.
cmake_minimum_required(VERSION 3.25)

set(id "org.pelmark.tallimo")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# check(<message> <condition>...): stops with the message unless the condition holds.
macro(check message)
  if(NOT (${ARGN}))
    message(FATAL_ERROR "${message}")
  endif()
endmacro()

# check_install_list(<prefix>): the prefix's list names exactly the files the install put there
# (the desktop's MIME cache, which update-desktop-database keeps, aside), the paper helper among them.
function(check_install_list prefix)
  set(list "${prefix}/lib/tallimo/install_manifest.txt")
  check("the install kept no list of its files in ${list}" EXISTS "${list}")
  file(STRINGS "${list}" listed)
  file(GLOB_RECURSE found LIST_DIRECTORIES false "${prefix}/*")
  list(FILTER found EXCLUDE REGEX "/share/applications/mimeinfo\\.cache$")
  list(SORT listed)
  list(SORT found)
  check("the list in ${list} is not what was installed:\n${listed}\nfound:\n${found}" listed STREQUAL found)
  check("the paper helper is not installed" "${prefix}/bin/tallimo-paper" IN_LIST listed)
endfunction()

# remove_as_readme(<prefix> <runner>...): the README's removal, run as `runner` (a command prefix
# that may be empty); every listed file is gone after it.
function(remove_as_readme prefix)
  set(list "${prefix}/lib/tallimo/install_manifest.txt")
  file(STRINGS "${list}" listed)
  execute_process(COMMAND ${ARGN} sh -c "xargs -d '\\n' rm -f < \"$1\"" sh "${list}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  check("the README's removal failed:\n${output}" result EQUAL 0)
  foreach(file IN LISTS listed)
    check("the README's removal left ${file}" NOT EXISTS "${file}")
  endforeach()
endfunction()

# (Re)makes the scratch session's folders: a home with its XDG folders, and a runtime folder.
macro(fresh_session)
  file(REMOVE_RECURSE "${home}" "${runtime}")
  file(MAKE_DIRECTORY "${home}" "${runtime}")
  file(CHMOD "${runtime}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endmacro()

# A plain prefix, and one with a space and a percent sign that the Exec line must carry through
# the desktop's escaping rules.
# cmake --install rewrites the build folder's install_manifest.txt, which lists the user's own last
# install: it is put back right after each of these installs, so no failure later in the test leaves
# the manifest of a test prefix behind.
set(manifest "${BUILD_DIR}/install_manifest.txt")
set(savedManifest "${WORK_DIR}/install_manifest.user.txt")
# install_into(<prefix> <runner>...): `cmake --install` into the prefix, started through `runner` (a
# command and its arguments that start the rest); sets `result` and `output`.
macro(install_into prefix)
  if(EXISTS "${manifest}")
    file(COPY_FILE "${manifest}" "${savedManifest}")
  else()
    file(REMOVE "${savedManifest}")
  endif()
  execute_process(COMMAND ${ARGN} "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(EXISTS "${savedManifest}")
    file(RENAME "${savedManifest}" "${manifest}")
  else()
    file(REMOVE "${manifest}")
  endif()
endmacro()
foreach(prefix "${WORK_DIR}/plain" "${WORK_DIR}/install test 100%")
  # Every program below runs in a session of its own, with a scratch home and XDG folders that
  # find only this prefix: run by hand, the test leaves nothing in the caller's home.
  set(home "${WORK_DIR}/home")
  set(runtime "${WORK_DIR}/runtime")
  fresh_session()
  set(session "HOME=${home}" "XDG_RUNTIME_DIR=${runtime}" "XDG_DATA_HOME=${home}/data"
              "XDG_CONFIG_HOME=${home}/config" "XDG_CONFIG_DIRS=${home}/config" "XDG_CACHE_HOME=${home}/cache"
              "XDG_STATE_HOME=${home}/state" "XDG_DATA_DIRS=${prefix}/share" QT_QPA_PLATFORM=offscreen
              ASAN_OPTIONS=detect_leaks=0 --unset=XDG_CURRENT_DESKTOP --unset=DESKTOP_SESSION
              --unset=KDE_FULL_SESSION --unset=GNOME_DESKTOP_SESSION_ID --unset=BROWSER)
  set(inSession "${CMAKE_COMMAND}" -E env ${session})

  install_into("${prefix}" ${inSession})
  check("cmake --install failed:\n${output}" result EQUAL 0)

  check_install_list("${prefix}")
  # Nothing of the install is written into the build folder but CMake's own list.
  file(GLOB entriesInBuild "${BUILD_DIR}/resources/*.desktop")
  check("the install wrote into the build folder: ${entriesInBuild}" NOT entriesInBuild)

  set(program "${prefix}/bin/tallimo")
  set(host "${prefix}/bin/tallimo-widgets")
  set(entry "${prefix}/share/applications/${id}.desktop")
  set(hostEntry "${prefix}/share/applications/${id}.widgets.desktop")
  set(metainfo "${prefix}/share/metainfo/${id}.metainfo.xml")
  foreach(file "${program}" "${host}" "${entry}" "${hostEntry}" "${metainfo}"
               "${prefix}/share/icons/hicolor/scalable/apps/${id}.svg" "${prefix}/lib/tallimo/quorvel.so"
               "${prefix}/lib/tallimo/receipt-audio.so")
    check("not installed: ${file}" EXISTS "${file}")
  endforeach()
  check("the program is a folder" NOT IS_DIRECTORY "${program}")
  execute_process(COMMAND ${inSession} test -x "${program}" RESULT_VARIABLE result)
  check("the program is not executable" result EQUAL 0)

  # Every PNG size, and each file really is that size (width and height from the PNG header).
  foreach(size 16 22 24 32 48 64 128 256 512)
    set(png "${prefix}/share/icons/hicolor/${size}x${size}/apps/${id}.png")
    check("no ${size}px icon" EXISTS "${png}")
    file(READ "${png}" header LIMIT 24 HEX)
    string(SUBSTRING "${header}" 0 16 signature)
    check("${png} is not a PNG" signature STREQUAL "89504e470d0a1a0a")
    string(SUBSTRING "${header}" 32 8 widthHex)
    string(SUBSTRING "${header}" 40 8 heightHex)
    math(EXPR width "0x${widthHex}")
    math(EXPR height "0x${heightHex}")
    check("${png} is ${width}x${height}" width EQUAL size AND height EQUAL size)
  endforeach()

  # The desktop entry: valid, the handler of tallimo:// links, and starting the installed program
  # with the link.
  file(READ "${entry}" contents)
  string(FIND "${contents}" "\nMimeType=x-scheme-handler/tallimo;\n" at)
  check("the desktop entry does not handle tallimo:// links:\n${contents}" NOT at EQUAL -1)
  string(REPLACE "%" "%%" escapedPrefix "${prefix}")
  if(prefix MATCHES "%")
    set(exec "/usr/bin/env \"${escapedPrefix}/bin/tallimo\" %u")
  elseif(prefix MATCHES " ")
    set(exec "\"${prefix}/bin/tallimo\" %u")
  else()
    # Unquoted: launchers that split Exec on spaces themselves take quotes as part of the name.
    set(exec "${prefix}/bin/tallimo %u")
  endif()
  string(FIND "${contents}" "\nExec=${exec}\n" at)
  check("the Exec line does not start the installed program with the link:\n${contents}" NOT at EQUAL -1)
  string(FIND "${contents}" "\nIcon=${id}\n" at)
  check("the desktop entry does not name our icon" NOT at EQUAL -1)

  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
  check("desktop-file-validate is missing (scripts/setup installs desktop-file-utils)" DESKTOP_FILE_VALIDATE)
  foreach(file "${entry}" "${hostEntry}")
    execute_process(COMMAND ${inSession} "${DESKTOP_FILE_VALIDATE}" "${file}" RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    check("desktop-file-validate refused ${file}:\n${output}" result EQUAL 0)
  endforeach()

  # The widget host's entry: in the menu with the app's icon, starting the installed host.
  file(READ "${hostEntry}" hostContents)
  foreach(line "Name=Tallimo Widgets" "Icon=${id}" "Type=Application")
    string(FIND "${hostContents}" "\n${line}\n" at)
    check("the widget host's entry lacks ${line}:\n${hostContents}" NOT at EQUAL -1)
  endforeach()

  # Where the prefix needs no quoting, each Exec line split on spaces alone (as xdg-open does
  # without a known desktop) gives the installed program, then only the link's field code.
  if(NOT prefix MATCHES "[ %]")
    foreach(pair "${entry}|${program}|%u" "${hostEntry}|${host}|")
      string(REPLACE "|" ";" pair "${pair}")
      list(GET pair 0 file)
      list(GET pair 1 expectedProgram)
      list(GET pair 2 expectedRest)
      file(STRINGS "${file}" execLines REGEX "^Exec=")
      check("${file} has not one Exec line" execLines MATCHES "^Exec=[^;]*$")
      string(REGEX REPLACE "^Exec=" "" words "${execLines}")
      string(REPLACE " " ";" words "${words}")
      list(POP_FRONT words first)
      list(JOIN words " " rest)
      check("${file}: the first word of Exec is ${first}, not ${expectedProgram}" first STREQUAL expectedProgram)
      check("${file}: after the program Exec holds '${rest}'" rest STREQUAL expectedRest)
      execute_process(COMMAND ${inSession} test -x "${first}" RESULT_VARIABLE result)
      check("${file}: ${first} is not an executable" result EQUAL 0)
    endforeach()

    # The installed host finds the installed extension from where it runs, in a prefix the build
    # was not configured for.
    execute_process(COMMAND ${inSession} "${host}" --check-extension
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    check("the installed widget host does not load its extension:\n${output}" result EQUAL 0)
    string(FIND "${output}" "from ${prefix}/lib/tallimo/quorvel.so" at)
    check("the widget host loaded its extension from elsewhere:\n${output}" NOT at EQUAL -1)

    # The installed entry started by real launchers with a link: GIO as desktops do, and xdg-open
    # outside any known desktop, where it reads Exec itself. The started app hands the link to the
    # running instance (here the catcher, listening on its socket) and ends.
    if(LINK_CATCHER)
      fresh_session()
      set(link "tallimo://provider/deepseek")
      set(launchers)
      if(GIO)
        list(APPEND launchers "gio|${GIO}|launch|${entry}|${link}")
      endif()
      find_program(XDG_OPEN xdg-open)
      if(XDG_OPEN)
        # xdg-open wants a display to exist before it looks for a link handler; the app runs offscreen.
        list(APPEND launchers "xdg-open|${CMAKE_COMMAND}|-E|env|DISPLAY=:0|${XDG_OPEN}|${link}")
      else()
        message(STATUS "xdg-open is not installed (scripts/setup installs xdg-utils); its start is not checked")
      endif()
      foreach(launcher IN LISTS launchers)
        string(REPLACE "|" ";" launcher "${launcher}")
        list(POP_FRONT launcher name)
        execute_process(COMMAND ${inSession} "${LINK_CATCHER}" 60 ${launcher}
                        TIMEOUT 120 RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
        check("${name} did not start the installed app with the link (${result}):\n${output}${errors}"
              result EQUAL 0 AND output STREQUAL "${link}\n")
      endforeach()
    endif()
  endif()

  find_program(APPSTREAMCLI appstreamcli)
  check("appstreamcli is missing (scripts/setup installs appstream)" APPSTREAMCLI)
  execute_process(COMMAND ${inSession} "${APPSTREAMCLI}" validate --no-net --explain "${metainfo}" RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  check("appstreamcli refused the metainfo:\n${output}" result EQUAL 0)

  # GIO, as the desktop asks it, finds the installed entry as the handler of tallimo:// links.
  find_program(GIO gio)
  if(GIO)
    # In a fresh home: the handler comes from the prefix, not from what a launcher above left.
    fresh_session()
    execute_process(COMMAND ${inSession} "${GIO}" mime x-scheme-handler/tallimo
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(FIND "${output}" "${id}.desktop" at)
    check("gio finds no handler for tallimo:// links:\n${output}" NOT at EQUAL -1)
  else()
    message(STATUS "gio is not installed; the link handler lookup is not checked")
  endif()

  remove_as_readme("${prefix}")
endforeach()

# Under umask 002, where each user has a group of their own, the install's folders are writable by
# that group: the installed widget host still loads its extension from them.
set(prefix "${WORK_DIR}/umask 002")
install_into("${prefix}" sh -c "umask 002 && exec \"$@\"" sh ${inSession})
check("cmake --install under umask 002 failed:\n${output}" result EQUAL 0)
execute_process(COMMAND stat -c %a "${prefix}/lib/tallimo" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
check("under umask 002 the plug-in folder is ${mode}, not writable by its group" mode STREQUAL "775")
execute_process(COMMAND ${inSession} "${prefix}/bin/tallimo-widgets" --check-extension
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
check("under umask 002 the installed widget host does not load its extension:\n${output}" result EQUAL 0)
check_install_list("${prefix}")
remove_as_readme("${prefix}")

# Installed by a user who can only read the build folder (here nobody, when the test runs as root):
# everything is installed and listed in the prefix; CMake's own list cannot go into the build folder.
find_program(SETPRIV setpriv)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0" AND SETPRIV)
  set(asNobody "${SETPRIV}" --reuid=65534 --regid=65534 --clear-groups)
  execute_process(COMMAND ${asNobody} test -r "${BUILD_DIR}/cmake_install.cmake" RESULT_VARIABLE readable)
  execute_process(COMMAND ${asNobody} test -w "${BUILD_DIR}" RESULT_VARIABLE writable)
  if(readable EQUAL 0 AND NOT writable EQUAL 0)
    set(owned "${WORK_DIR}/nobody")
    set(prefix "${owned}/prefix")
    file(MAKE_DIRECTORY "${owned}/home")
    execute_process(COMMAND chown -R 65534:65534 "${owned}")
    file(TIMESTAMP "${manifest}" manifestBefore)
    execute_process(COMMAND ${asNobody} "${CMAKE_COMMAND}" -E env "HOME=${owned}/home" --unset=XDG_RUNTIME_DIR
                            "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    # Its one complaint is CMake's own list, after everything else.
    string(REGEX MATCHALL "CMake Error[^\n]*" errors "${output}")
    list(LENGTH errors errorCount)
    string(FIND "${output}" "${BUILD_DIR}/install_manifest.txt" at)
    check("the install from a build folder its user cannot write stopped elsewhere:\n${output}"
          errorCount EQUAL 1 AND NOT at EQUAL -1)
    file(TIMESTAMP "${manifest}" manifestAfter)
    # Prefixed: a build folder with no list yet (a fresh build) has an empty time on both sides.
    check("the install changed the build folder's list" "at ${manifestBefore}" STREQUAL "at ${manifestAfter}")
    check_install_list("${prefix}")
    execute_process(COMMAND ${asNobody} "${CMAKE_COMMAND}" -E env "HOME=${owned}/home" --unset=XDG_RUNTIME_DIR
                            QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "${prefix}/bin/tallimo-widgets"
                            --check-extension
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    check("installed by another user, the widget host does not load its extension:\n${output}" result EQUAL 0)
    remove_as_readme("${prefix}" ${asNobody})
  else()
    message(STATUS "nobody cannot read this build folder (or may write it): the install by such a user is not checked")
  endif()
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
