# Installs the build into a fresh prefix and checks what a desktop needs to
# list the program in its menu and start it: the entry, the icon it names and
# the program its Exec line runs.
# cmake -DBUILD=<build dir> -DPREFIX=<empty prefix> -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc})")
endif()

set(entry "${PREFIX}/share/applications/velnote.desktop")
foreach(file "${entry}" "${PREFIX}/share/icons/hicolor/scalable/apps/velnote.svg" "${PREFIX}/bin/velnote")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

file(STRINGS "${entry}" lines)
foreach(expected "Type=Application" "Name=Velnote" "Exec=velnote" "Icon=velnote")
  list(FIND lines "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${entry} lacks the line ${expected}")
  endif()
endforeach()

find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR out MATCHES "error")
    message(FATAL_ERROR "desktop-file-validate: ${out}")
  endif()
endif()
