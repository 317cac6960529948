# The public headers compile warning-free in one mode a host may build in:
# orvane.h alone, and both headers with every helper used.
#   cmake -DCOMPILER=<cc or c++> -DMODE=<c89 c99 c11 c++98 c++17> -DINCLUDE=<include/>
#         -DSOURCES=<this folder> -DOUT=<folder> -DPOSIX=<bool> -P check_headers.cmake
cmake_minimum_required(VERSION 3.22)
set(flags -std=${MODE} -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Wcast-qual -Wundef -Werror)
if(MODE MATCHES "^c[0-9]")
  list(APPEND flags -x c -Wstrict-prototypes -Wmissing-prototypes)
else()
  list(APPEND flags -x c++)
endif()
file(MAKE_DIRECTORY ${OUT})

function(compile source)
  execute_process(COMMAND ${COMPILER} ${flags} ${ARGN} -I${INCLUDE} -c ${SOURCES}/${source} -o ${OUT}/${MODE}-${source}.o
                  RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed OR NOT output STREQUAL "")
    message(FATAL_ERROR "${source} as ${MODE} ${ARGN}:\n${output}")
  endif()
endfunction()

compile(orvane_h_alone.c)
# On Linux the loader calls readlink and snprintf, which a strict ISO C mode
# declares only for POSIX.1-2001 or later (what orvane_loader.h says).
if(POSIX AND MODE MATCHES "^c[0-9]")
  compile(host_includes.c -D_POSIX_C_SOURCE=200112L)
else()
  compile(host_includes.c)
endif()
