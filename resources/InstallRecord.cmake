# Writes <prefix>/<libdir>/tallimo/install_manifest.txt: every file this install copied (itself
# included), one a line, as CMake's own install_manifest.txt lists them. Run last by `cmake --install`.
set(folder "${TALLIMO_RECORD_FOLDER}")
if(NOT IS_ABSOLUTE "${folder}")
  set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
endif()
set(record "${folder}/install_manifest.txt")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${record}")
list(REMOVE_DUPLICATES CMAKE_INSTALL_MANIFEST_FILES)
string(REPLACE ";" "\n" contents "${CMAKE_INSTALL_MANIFEST_FILES}")
message(STATUS "Installing: $ENV{DESTDIR}${record}")
file(WRITE "$ENV{DESTDIR}${record}" "${contents}\n")
file(CHMOD "$ENV{DESTDIR}${record}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
