// orvane doctor and the communication tests: why a device does not answer,
// and how well its link does.
#pragma once

#include "host.h"

namespace orvane::cli {

// `argv` to run the program anew, as the gripper commands may when they
// choose the CAN interface library.
int doctor_command(OrvaneLibrary& lib, const Arguments& args, char** argv);
// "10.77.0.2"
[[nodiscard]] std::string dotted_address(std::uint32_t address);
extern const char* const doctor_usage;

// orvane sensor test and orvane card test, reached through their commands.
extern const OptionSet link_test_options;
int sensor_test_command(const Arguments& args);
int card_test_command(const Arguments& args);
extern const char* const sensor_test_usage;
extern const char* const card_test_usage;

} // namespace orvane::cli
