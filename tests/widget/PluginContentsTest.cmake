# Fails when the widget extension defines a symbol of the application's own core (its model,
# catalog, sync, sign-in or updater): the plug-in must carry only the layers it shares with the app.
# Usage: cmake -DPLUGIN=<quorvel-symbols.so, the plug-in before stripping> -DAPPCORE=<libtallimo_appcore.a>
#        -P PluginContentsTest.cmake
cmake_policy(SET CMP0057 NEW)
find_program(NM nm REQUIRED)
function(strong_symbols file types out)
  execute_process(COMMAND ${NM} -C --defined-only ${file} OUTPUT_VARIABLE listing RESULT_VARIABLE failed
                  ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "nm could not read ${file}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(names)
  foreach(line IN LISTS lines)
    # Code, data and read-only data that one object file defines (weak, inline and template
    # symbols may legitimately be in both). The plug-in hides what it links from static
    # libraries, so its copies show as local symbols (lower case).
    if(line MATCHES "^[0-9a-f]+ [${types}] (tallimo::.*)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

strong_symbols(${APPCORE} TDBR appcore)
strong_symbols(${PLUGIN} TDBRtdbr plugin)
list(LENGTH appcore appcore_count)
if(appcore_count EQUAL 0)
  message(FATAL_ERROR "no symbols read from ${APPCORE}")
endif()
# The plug-in always holds code of the shared layers: none read means a stripped file, which could
# hide anything.
list(LENGTH plugin plugin_count)
if(plugin_count EQUAL 0)
  message(FATAL_ERROR "no symbols read from ${PLUGIN}: it is stripped, so the test would prove nothing")
endif()
set(found)
foreach(name IN LISTS plugin)
  if(name IN_LIST appcore)
    list(APPEND found "${name}")
  endif()
endforeach()
if(found)
  list(LENGTH found count)
  list(SUBLIST found 0 10 first)
  string(REPLACE ";" "\n  " first "${first}")
  message(FATAL_ERROR "The widget extension defines ${count} symbols of the app core, among them:\n  ${first}")
endif()
message(STATUS "The widget extension's ${plugin_count} symbols hold none of the ${appcore_count} of the app core.")
