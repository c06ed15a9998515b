#!/usr/bin/env python3
"""What libgit2, oneTBB and RE2 add to a start of qor_shell before main() runs.

Builds programs whose main() returns at once, all linked against the libraries qor_shell needs
(read from its dynamic section), without the three libraries and with each of them added, and
starts them in alternating rounds. Per program it prints the dynamic loader's own figures
(LD_DEBUG=statistics: loader time in cycles, relocations, objects loaded) and the median processor
time from spawn to exit, which also holds the libraries' static constructors. The figures that
count are the differences to the program without the three, measured in the same run.

Usage: bench/link_cost.py [path/to/qor_shell] [rounds]  (scripts/bench runs it)
"""

import os
import re
import statistics
import subprocess
import sys
import tempfile

# The libraries in question, by the start of their soname, and the link flag that adds them.
CANDIDATES = {
    "libgit2": ("libgit2.so", "-lgit2"),
    "oneTBB": ("libtbb.so", "-ltbb"),
    "RE2": ("libre2.so", "-lre2"),
}


def needed(binary):
    """The sonames in the binary's dynamic section, in order."""
    out = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True, check=True)
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out.stdout)


def link_flag(soname):
    """`-l:libfoo.so.1` links exactly the soname the program itself was linked with."""
    return "-l:" + soname


def build(directory, name, flags):
    source = os.path.join(directory, "empty.cpp")
    if not os.path.exists(source):
        with open(source, "w") as f:
            f.write("int main() { return 0; }\n")
    program = os.path.join(directory, name)
    subprocess.run(["g++", "-O2", source, "-o", program, "-Wl,--no-as-needed", *flags],
                   check=True)
    return program


def loader_statistics(program):
    """The loader's start-up figures for one run of `program`."""
    env = dict(os.environ, LD_DEBUG="statistics")
    run = subprocess.run([program], env=env, capture_output=True, text=True)
    text = run.stderr
    figures = {}
    for key, pattern in (("cycles", r"total startup time in dynamic loader: (\d+)"),
                         ("relocations", r"\s number of relocations: (\d+)"),
                         ("relative", r"number of relative relocations: (\d+)")):
        match = re.search(pattern, text)
        figures[key] = int(match.group(1)) if match else 0
    return figures


def objects(program):
    """The names of the shared objects a start of `program` loads."""
    out = subprocess.run(["ldd", program], capture_output=True, text=True, check=True)
    return {line.split()[0] for line in out.stdout.splitlines() if line.strip()}


def cpu_ms(program):
    """User and system time of one run: steadier than wall time on a machine other work shares."""
    pid = os.posix_spawn(program, [program], os.environ)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{program} failed")
    return (usage.ru_utime + usage.ru_stime) * 1000


def main():
    shell = sys.argv[1] if len(sys.argv) > 1 else "build/release/shell/qor_shell"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 41
    sonames = needed(shell)
    present = {name: next((s for s in sonames if s.startswith(prefix)), None)
               for name, (prefix, _) in CANDIDATES.items()}
    others = [s for s in sonames if s not in present.values()]
    print(f"{shell}: {len(sonames)} libraries needed; " +
          ", ".join(f"{name} {'linked' if soname else 'not linked'}"
                    for name, soname in present.items()))
    print(f"load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")

    with tempfile.TemporaryDirectory(prefix="qor-link-cost-") as directory:
        base_flags = [link_flag(s) for s in others]
        programs = {"without the three": build(directory, "base", base_flags)}
        for name, (_, flag) in CANDIDATES.items():
            programs["+ " + name] = build(directory, name, base_flags + [flag])
        programs["+ all three"] = build(directory, "all",
                                        base_flags + [f for _, f in CANDIDATES.values()])
        programs["qor_shell's own set"] = build(directory, "own",
                                                [link_flag(s) for s in sonames])

        samples = {label: {"cycles": [], "relocations": [], "relative": [], "ms": []}
                   for label in programs}
        for _ in range(rounds):
            for label, program in programs.items():
                stats = loader_statistics(program)
                for key, value in stats.items():
                    samples[label][key].append(value)
                samples[label]["ms"].append(cpu_ms(program))

        base = {key: statistics.median(values)
                for key, values in samples["without the three"].items()}
        base_objects = objects(programs["without the three"])
        print(f"{'program':22} {'objects':>8} {'relocs':>8} {'relative':>9} "
              f"{'loader Mcyc':>12} {'cpu ms':>8} {'+Mcyc':>7} {'+ms':>6}")
        for label, program in programs.items():
            m = {key: statistics.median(values) for key, values in samples[label].items()}
            loaded = objects(program)
            print(f"{label:22} {len(loaded):8d} {m['relocations']:8.0f} {m['relative']:9.0f} "
                  f"{m['cycles'] / 1e6:12.2f} {m['ms']:8.2f} "
                  f"{(m['cycles'] - base['cycles']) / 1e6:7.2f} {m['ms'] - base['ms']:6.2f}")
        print(f"medians of {rounds} alternating rounds")
        for name, (_, flag) in CANDIDATES.items():
            brought = sorted(objects(programs["+ " + name]) - base_objects)
            print(f"{name} brings {len(brought)}: {' '.join(brought)}")
        # The program itself, for its own relocations: without a display it stops at the first
        # window call, long after the loader has printed its figures.
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update(LD_DEBUG="statistics", WAYLAND_DISPLAY="")
        run = subprocess.run([shell], env=env, capture_output=True, text=True)
        match = re.search(r"total startup time in dynamic loader: (\d+)", run.stderr)
        relocs = re.search(r"\s number of relocations: (\d+)", run.stderr)
        if match and relocs:
            print(f"qor_shell itself: loader {int(match.group(1)) / 1e6:.2f} Mcyc, "
                  f"{relocs.group(1)} relocations (one run)")


if __name__ == "__main__":
    main()
