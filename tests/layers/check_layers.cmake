# cmake -DSOURCE_DIR=<tree> -P check_layers.cmake: fails when a file under
# <tree>/src includes a header of its own layer's level or above from another
# folder. Layers, bottom to top; folders on one line are one level and may
# not include each other. Headers without a folder are the public ones in
# include/, open to every layer.
set(levels
  "core"
  "platform"
  "net,can"
  "ftsensor,iocard,gripper"
  "interface")

set(level 0)
foreach(folders IN LISTS levels)
  string(REPLACE "," ";" folders "${folders}")
  foreach(folder IN LISTS folders)
    set(level_of_${folder} ${level})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> -P check_layers.cmake")
endif()
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
set(faults "")
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" from "${file}")
  if(from STREQUAL file)
    continue() # a file at the top of src/ belongs to no layer
  endif()
  if(NOT DEFINED level_of_${from})
    list(APPEND faults "${file}: the folder ${from}/ is in no layer")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
    string(REGEX MATCH "^[^/]+" to "${included}")
    if(to STREQUAL included OR to STREQUAL from)
      continue()
    endif()
    if(NOT DEFINED level_of_${to} OR NOT level_of_${to} LESS level_of_${from})
      list(APPEND faults "${file} includes ${included}: ${to}/ is not below ${from}/")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes against the layers:\n  ${text}")
endif()
