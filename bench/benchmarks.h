// The benchmarks of each device, registered with Google Benchmark in the
// order they run; each adds its rows to the closing table.
#pragma once

namespace orvane::bench {

void register_sensor_round_trip();
void register_frame_benchmarks();
void register_heap_calls();
void register_time_limits();
void register_card_time_limits();
void register_sensor_loop();
void register_gripper_benchmarks();
void register_memory_benchmark();

// Heap calls per readFTSensor call with an incoming error, once measured.
[[nodiscard]] double incoming_error_heap_calls();

} // namespace orvane::bench
