# Writes the dynamic list of the symbols that a module takes from the executable that opens it:
# every symbol the module leaves undefined, except those bound to a versioned library (the C and C++
# runtimes). The player exports exactly these (see src/CMakeLists.txt), instead of all of its symbols.
#   cmake -DNM=<nm> -DMODULE=<module.so> -DOUTPUT=<list> [-DLIBRARIES=<lib.so;...> -DUNDEFINED=<file>]
#         -P module_imports.cmake
# With UNDEFINED, it also writes the compiler options (-Wl,--undefined=<symbol>, one a line, for an
# @file argument) that make the executable's link take each of those symbols from the static archives,
# where nothing else in the executable calls it: all but the weak ones and those that LIBRARIES, the
# module's own shared libraries, define.
# Each file is rewritten only when it changes, so that a module rebuilt with the same imports does
# not relink the player.
cmake_policy(SET CMP0057 NEW)
function(write_if_changed file text)
  set(previous "")
  if(EXISTS ${file})
    file(READ ${file} previous)
  endif()
  if(NOT previous STREQUAL text)
    file(WRITE ${file} "${text}")
  endif()
endfunction()

execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${MODULE}
                OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
set(own "")
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND ${NM} -D --defined-only --format=posix ${library}
                  OUTPUT_VARIABLE defined COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "(^|\n)[^ @\n]+" names "${defined}")
  list(TRANSFORM names STRIP)
  list(APPEND own ${names})
endforeach()
string(REPLACE "\n" ";" lines "${symbols}")
set(list "{\n")
set(undefined "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) ([A-Za-z])")
    set(name ${CMAKE_MATCH_1})
    set(type ${CMAKE_MATCH_2})
    if(NOT name MATCHES "@")
      string(APPEND list "  ${name};\n")
      if(type STREQUAL "U" AND NOT name IN_LIST own)
        string(APPEND undefined "-Wl,--undefined=${name}\n")
      endif()
    endif()
  endif()
endforeach()
string(APPEND list "};\n")
write_if_changed(${OUTPUT} "${list}")
if(UNDEFINED)
  write_if_changed(${UNDEFINED} "${undefined}")
endif()
