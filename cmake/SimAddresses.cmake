# The simulated devices' addresses and ports (sim/addresses.env) for CMake and
# C++: each KEY=VALUE as the variable ORVANE_SIM_<KEY>, and as a constant of
# the header sim_addresses.h that the interface target orvane_sim_addresses
# puts on the include path (key in lower case; _PORT keys std::uint16_t,
# other numbers int, the rest text; a dotted IPv4 address FOO_ADDRESS also as
# the number foo_ipv4, in host order).
set(orvane_sim_addresses_file ${PROJECT_SOURCE_DIR}/sim/addresses.env)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${orvane_sim_addresses_file})

file(STRINGS ${orvane_sim_addresses_file} orvane_sim_address_lines REGEX "^[A-Z][A-Z0-9_]*=")
set(orvane_sim_address_constants "")
foreach(line IN LISTS orvane_sim_address_lines)
  string(REGEX MATCH "^([A-Z0-9_]+)=([^ \t]+)$" matched "${line}")
  if(NOT matched)
    message(FATAL_ERROR "${orvane_sim_addresses_file}: not KEY=VALUE: ${line}")
  endif()
  set(key ${CMAKE_MATCH_1})
  set(value ${CMAKE_MATCH_2})
  set(ORVANE_SIM_${key} ${value})
  string(TOLOWER ${key} name)
  if(key MATCHES "_PORT$")
    set(declaration "inline constexpr std::uint16_t ${name} = ${value};")
  elseif(value MATCHES "^[0-9]+$")
    set(declaration "inline constexpr int ${name} = ${value};")
  elseif(value MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    math(EXPR number "(${CMAKE_MATCH_1} << 24) | (${CMAKE_MATCH_2} << 16) | (${CMAKE_MATCH_3} << 8) | ${CMAKE_MATCH_4}"
         OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "_address$" "" base ${name})
    set(declaration "inline constexpr char ${name}[] = \"${value}\";\n")
    string(APPEND declaration "inline constexpr std::uint32_t ${base}_ipv4 = ${number}; // host order")
  else()
    set(declaration "inline constexpr char ${name}[] = \"${value}\";")
  endif()
  string(APPEND orvane_sim_address_constants "${declaration}\n")
endforeach()

file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/sim_addresses.h @ONLY CONTENT
     "// Written by CMake from sim/addresses.env: edit that file, not this one.
#pragma once

#include <cstdint>

namespace orvane::sim_addresses {

@orvane_sim_address_constants@
} // namespace orvane::sim_addresses
")
add_library(orvane_sim_addresses INTERFACE)
target_include_directories(orvane_sim_addresses INTERFACE ${CMAKE_BINARY_DIR}/generated)
