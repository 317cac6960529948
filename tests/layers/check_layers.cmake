# cmake -DSOURCE_DIR=<tree> -P check_layers.cmake: fails when a file of src/,
# tools/, sim/ or tests/support/ under <tree> includes what its layer may
# not, or tests the system with #if outside a posix/ or win32/ folder.
#
# Each part lists its levels, bottom to top. A unit is a folder (with its
# subfolders) or a file, and blanks join several into one unit; a file
# belongs to the longest unit that holds it. A file includes the files of
# its own unit and those of units on lower levels; units on one line,
# separated by commas, are one level and may not include each other. Of
# what lies outside its part, a file includes only what the part's open
# list names. Nothing in a posix/ folder includes a win32/ one, or the other
# way round. Includes are looked up as the compiler does: beside the file,
# then in the part's include folders.

# The library, bottom to top. Headers in include/ are the public ones, open
# to every layer.
set(src_levels
  "src/core"
  "src/platform"
  "src/net,src/can"
  "src/ftsensor,src/iocard,src/gripper"
  "src/interface")
set(src_search src include)
set(src_open include)

# The command-line host: its platform code below the commands. It is a host
# like any other, so of the library only the public headers, its reading of
# a typed address, and, for the listening channel of the gripper monitor
# and the doctor, its binding of the CAN interface library with the channel
# routines and the log line of a frame (with the error record and the time
# of day those take); of the simulators the clock the card stamps with and
# the plan of their addresses, which the demo starts them at, and the text
# of the recordings they replay.
set(tools_levels
  "tools/orvane/platform"
  "tools/orvane")
set(tools_search tools/orvane include src sim sim/platform)
set(tools_open include src/net/address_text.h src/ftsensor/datagrams.h src/can/interface_library.h src/can/can_channel.h
  src/gripper/message_log.h src/platform/local_time.h src/core/error_record.h sim/platform/send_clock.h
  sim/addresses.env sim/replay)

# The simulators and the stand-in: the texts of their command lines and
# protocols, their platform layer, what every simulator program shares, the
# stand-in's bus and hub, the devices (the gripper a node on that bus), and
# the stand-in's entry points, which attach a gripper. Nothing outside sim/.
set(sim_levels
  "sim/sim_text.h sim/hex_text.h sim/addresses.env"
  "sim/replay"
  "sim/platform"
  "sim/datagrams.h sim/sim_socket.h sim/sim_program.h sim/replay_file.h"
  "sim/ntcan"
  "sim/ftsensor,sim/iocard,sim/gripper"
  "sim/ntcan/exports.cpp")
set(sim_search sim sim/platform sim/ntcan sim/gripper)
set(sim_open "")

# The tests' helpers: their platform code below them. They may take the
# library's internals and the simulators'.
set(support_levels
  "tests/support/platform"
  "tests/support")
set(support_search tests include src sim sim/platform sim/ntcan)
set(support_open include src sim)

# Headers the build writes, by the file they are written from.
set(generated_from_sim_addresses.h sim/addresses.env)

set(parts src tools sim support)
set(src_root src)
set(tools_root tools)
set(sim_root sim)
set(support_root tests/support)

# The conditionals that test the system rather than the compiler or the build.
set(system_macros "_?WIN32|_?WIN64|__linux__|__unix__|__APPLE__|__MINGW32__|__MINGW64__|__CYGWIN__|_MSC_VER")
set(system_test "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif|elifdef|elifndef)[^A-Za-z0-9_](.*[^A-Za-z0-9_])?(${system_macros})([^A-Za-z0-9_].*)?$")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> -P check_layers.cmake")
endif()

# Sets `${out}` to the unit of `path` (relative to SOURCE_DIR) among the
# part's units, or "" when none holds it.
function(unit_of path out)
  set(best "")
  set(best_length -1)
  foreach(unit IN LISTS units)
    foreach(unit_path IN LISTS unit_${unit}_paths)
      string(LENGTH "${unit_path}/" length)
      string(SUBSTRING "${path}/" 0 ${length} head)
      if(head STREQUAL "${unit_path}/" AND length GREATER best_length)
        set(best ${unit})
        set(best_length ${length})
      endif()
    endforeach()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Sets `${out}` to the file that `#include "${text}"` in a file of the folder
# `from_dir` names (relative to SOURCE_DIR), or "" when there is none.
function(resolve from_dir text out)
  if(DEFINED generated_from_${text})
    set(${out} "${generated_from_${text}}" PARENT_SCOPE)
    return()
  endif()
  foreach(dir IN ITEMS "${from_dir}" ${search})
    if(EXISTS "${SOURCE_DIR}/${dir}/${text}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${dir}/${text}")
      cmake_path(SET found NORMALIZE "${dir}/${text}")
      set(${out} "${found}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Sets `${out}` to posix or win32 when `path` lies in such a folder, or "".
function(system_of path out)
  if(path MATCHES "(^|/)(posix|win32)/")
    set(${out} ${CMAKE_MATCH_2} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Whether `path` is one of the `open` entries or lies under one.
function(is_open path out)
  foreach(entry IN LISTS open)
    string(LENGTH "${entry}/" length)
    string(SUBSTRING "${path}/" 0 ${length} head)
    if(head STREQUAL "${entry}/")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

set(faults "")
foreach(part IN LISTS parts)
  set(root ${${part}_root})
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${root}")
    continue()
  endif()
  set(search ${${part}_search})
  set(open ${${part}_open})

  # The units, numbered, each with its paths and level.
  set(units "")
  set(level 0)
  foreach(line IN LISTS ${part}_levels)
    string(REPLACE "," ";" line_units "${line}")
    foreach(unit_text IN LISTS line_units)
      list(LENGTH units unit)
      list(APPEND units ${unit})
      string(REPLACE " " ";" unit_${unit}_paths "${unit_text}")
      string(REPLACE " " " and " unit_${unit}_name "${unit_text}")
      set(unit_${unit}_level ${level})
    endforeach()
    math(EXPR level "${level} + 1")
  endforeach()

  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${root}/*.h" "${SOURCE_DIR}/${root}/*.cpp")
  foreach(file IN LISTS files)
    unit_of("${file}" from)
    if(from STREQUAL "")
      list(APPEND faults "${file}: in no layer of ${root}/")
      continue()
    endif()
    system_of("${file}" from_system)
    if(from_system STREQUAL "")
      file(STRINGS "${SOURCE_DIR}/${file}" tests REGEX "${system_test}")
      foreach(line IN LISTS tests)
        string(STRIP "${line}" line)
        list(APPEND faults "${file}: '${line}' tests the system outside posix/ and win32/")
      endforeach()
    endif()

    get_filename_component(from_dir "${file}" DIRECTORY)
    file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
      resolve("${from_dir}" "${included}" to_file)
      if(to_file STREQUAL "")
        list(APPEND faults "${file} includes ${included}: found nowhere ${root}/ looks")
        continue()
      endif()
      system_of("${to_file}" to_system)
      if(NOT from_system STREQUAL "" AND NOT to_system STREQUAL "" AND NOT from_system STREQUAL to_system)
        list(APPEND faults "${file} includes ${included}: ${from_system}/ never includes ${to_system}/")
      endif()
      string(LENGTH "${root}/" root_length)
      string(SUBSTRING "${to_file}" 0 ${root_length} to_head)
      if(NOT to_head STREQUAL "${root}/")
        is_open("${to_file}" open_to_part)
        if(NOT open_to_part)
          list(APPEND faults "${file} includes ${included}: ${to_file} is not open to ${root}/")
        endif()
        continue()
      endif()
      unit_of("${to_file}" to)
      if(to STREQUAL "" OR to STREQUAL from)
        continue() # a file in no layer is reported as such
      endif()
      if(NOT unit_${to}_level LESS unit_${from}_level)
        list(APPEND faults "${file} includes ${included}: ${unit_${to}_name} is not below ${unit_${from}_name}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "against the layers:\n  ${text}")
endif()
