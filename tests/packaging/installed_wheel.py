"""The installed wheel as its user meets it, beside a simulated sensor.

    python installed_wheel.py VERSION SENSOR_ADDRESS

Run by the interpreter of a venv that has the wheel installed, with no
ORVANE_LIBRARY and no PYTHONPATH: the package must load the library it
carries, say the version, and read the sensor.
"""

import os
import sys
import time

import orvane


def answered_read(sensor):
    """One read the sensor answered: on a loaded machine one may miss its 1 ms limit."""
    for _ in range(10):
        try:
            return sensor.read()
        except orvane.DeviceTimeoutError:
            time.sleep(0.02)
    return sensor.read()


def main():
    version, address = sys.argv[1:3]
    problems = []
    if "ORVANE_LIBRARY" in os.environ:
        problems.append("ORVANE_LIBRARY is set")
    if orvane.__version__ != version:
        problems.append(f"orvane.__version__ is {orvane.__version__}, not {version}")
    library = orvane.load_library()
    package_folder = os.path.dirname(os.path.abspath(orvane.__file__))
    if not os.path.isfile(os.path.join(package_folder, "py.typed")):
        problems.append("the package does not say it carries its types (no py.typed)")
    if os.path.dirname(library.path) != package_folder:
        problems.append(f"loaded {library.path}, not the library in {package_folder}")
    ready, text = library.status()
    if not ready or text != f"Orvane {version} ready":
        problems.append(f"LVDLLStatus says {text!r}")
    if problems:
        sys.exit("the installed wheel: " + "; ".join(problems))
    with orvane.Sensor(address) as sensor:
        reading = answered_read(sensor)
        samples = sensor.read_many(100, rate_hz=1000)
    if len(samples) != 100 or samples.time_outs == 100:
        sys.exit(f"the installed wheel: read_many(100) gave {samples!r}")
    print(f"orvane {orvane.__version__} from {library.path}: {text}")
    print(f"sample {reading.rdt_sequence}: forces {reading.forces} N, torques {reading.torques} N·m")
    print(f"read_many(100) at 1 kHz: {samples!r}")


if __name__ == "__main__":
    main()
