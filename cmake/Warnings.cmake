# Warnings for the project's own targets (not for third-party sources built alongside).
add_library(orvane_warnings INTERFACE)
target_compile_options(orvane_warnings INTERFACE
  -Wall -Wextra -Werror -Wshadow -Wconversion -Wno-sign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wformat=2)
# Clang (the fuzz build) also checks the public C header's casts, which must stay C.
target_compile_options(orvane_warnings INTERFACE $<$<CXX_COMPILER_ID:Clang>:-Wno-old-style-cast>)
