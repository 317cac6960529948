# Warnings for the project's own targets (not for third-party sources built alongside).
# Errors only when asked for: ./run and CI ask, so that no warning lands; a
# consumer building from source with another compiler gets warnings, not a
# failed build.
option(ORVANE_WERROR "Treat the project's warnings as errors" OFF)
add_library(orvane_warnings INTERFACE)
target_compile_options(orvane_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wformat=2)
if(ORVANE_WERROR)
  target_compile_options(orvane_warnings INTERFACE -Werror)
endif()
# Clang (the fuzz build) also checks the public C header's casts, which must stay C.
target_compile_options(orvane_warnings INTERFACE $<$<CXX_COMPILER_ID:Clang>:-Wno-old-style-cast>)
