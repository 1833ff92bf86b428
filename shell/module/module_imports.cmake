# Writes the dynamic list of the symbols that the window module takes from the executable that
# opens it: every symbol the module leaves undefined, except those bound to a versioned library
# (the C and C++ runtimes). The player exports exactly these (see src/CMakeLists.txt), instead of
# all of its symbols.
#   cmake -DNM=<nm> -DMODULE=<module.so> -DOUTPUT=<list> -P module_imports.cmake
# The list is rewritten only when it changes, so that a module rebuilt with the same imports does
# not relink the player.
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${MODULE}
                OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${symbols}")
set(list "{\n")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+" name "${line}")
  if(name AND NOT name MATCHES "@")
    string(APPEND list "  ${name};\n")
  endif()
endforeach()
string(APPEND list "};\n")
set(previous "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
endif()
if(NOT previous STREQUAL list)
  file(WRITE ${OUTPUT} "${list}")
endif()
