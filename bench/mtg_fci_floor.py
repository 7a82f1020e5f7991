#!/usr/bin/env python3
"""The floor of bench_mtg_fci_cycle: a plain decode of a cycle's chunks with h5py and our
JPEG-LS filter (run with HDF5_PLUGIN_PATH=<build>/hdf5-plugins), every channel's counts read
once. Prints the CPU seconds and the counts read; /usr/bin/time -v gives the peak memory.

usage: mtg_fci_floor.py CYCLE_FOLDER
"""
import os
import resource
import sys

import h5py


def main():
    folder = sys.argv[1]
    pixels = 0
    for name in sorted(os.listdir(folder)):
        with h5py.File(os.path.join(folder, name), "r") as chunk:
            data = chunk.get("data")
            if data is None:
                continue
            for channel in data.values():
                counts = channel["measured/effective_radiance"][...]
                pixels += counts.size
    usage = resource.getrusage(resource.RUSAGE_SELF)
    print(f"cpu_s {usage.ru_utime + usage.ru_stime:.2f} counts {pixels}")


if __name__ == "__main__":
    main()
