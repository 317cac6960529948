// A recording a simulator replays: read from its file, parsed, and checked to
// be of this simulator's device; the program ends with usage's status when
// it is not.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "replay/recording.h"

namespace orvane::sim {

inline recording::Recording load_recording(std::string_view program, const std::string& path, recording::Device device)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::string why;
    std::optional<recording::Recording> loaded;
    if (!file)
        why = "cannot be read";
    else
        loaded = recording::parse(text.str(), why);
    if (loaded && loaded->device != device)
        why = "a recording of a " + std::string(recording::device_name(loaded->device)) + ", not of a " +
              std::string(recording::device_name(device));
    if (!why.empty()) {
        std::cerr << program << ": --replay " << path << ": " << why << '\n';
        std::exit(2);
    }
    return std::move(*loaded);
}

} // namespace orvane::sim
