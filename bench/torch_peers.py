#!/usr/bin/python3
"""PyTorch's CPU kernels on the cases where `tk bench` is compared with a peer.

Times, on 1 thread and on all threads, the PyTorch operations that do the
same work at the same shapes as these `tk bench` cases, and prints one line
per case and thread count: the median wall-clock time of one call in
milliseconds, and the filter that runs the matching `tk bench` case, whose
`Time` column (also milliseconds) is the figure to set beside it:

  sample_categorical  torch.multinomial(256 x 1024 weights, 64, replacement=True)
                      tk bench --benchmark_filter='sample_categorical_i32/256x1024x64/'
  grid_sample         torch.nn.functional.grid_sample, bilinear, zeros padding,
                      align_corners=False, on a rotated, zoomed, shifted lattice
                      of points (as the grid-sampling benchmarks build it):
                      1 x 16 x 512 x 512 at 512 x 512 points, and the
                      1 x 32 x 256 x 256 at 256 x 256 points of
                      tk bench --benchmark_filter='grid_sample_2d_f32/bilinear/zeros/threads'
  scatter_add         out.scatter_add_(1, index, src) on 4096 x 4096, each row's
                      indices a permutation of its columns (unique targets)
                      tk bench --benchmark_filter='scatter_elements_f32/add_4096x4096_axis1_unique/'
                      and, beside it, the same along axis 0 (each
                      column a permutation of the rows) and index_add_ of the
                      4096 rows in a permuted order (scatter_nd by row tuples)
                      tk bench --benchmark_filter='scatter_elements_f32/add_4096x4096_axis0_unique/'
                      tk bench --benchmark_filter='scatter_nd_f32/add_4096_rows_x4096/'
  expand              a 4096 row .expand(4096, 4096).contiguous()
                      tk bench --benchmark_filter='movement/expand_row/'
  transpose           a 4096 x 4096 .t().contiguous(), and a plain copy_ of the
                      same 64 MiB (the transpose's peer)
                      tk bench --benchmark_filter='movement/transpose/'
  add_inner3          torch.add of a (N/3, 3) and a (N/3, 1) tensor, N = 2^24 - 1,
                      and a copy_ of as many bytes (its peer is memcpy)
                      tk bench --benchmark_filter='add_f32/inner3/'
  gather              torch.gather(x, 1, index) on 4096 x 4096, random indices
                      (tk's bench writes a quarter of them in their negative
                      form, which torch does not accept)
                      tk bench --benchmark_filter='gather_elements_b32/elements_16M/'
  remainder           torch.remainder(a, b) on 2^24 elements (the dividends and
                      divisors of the broadcast benchmarks)
                      tk bench --benchmark_filter='mod_f32/dense/'

The `tk bench` cases report the time of one call in the same way (the wall
clock of the whole job on the pool, median over the run); run both on the
same otherwise idle machine, one after the other, and compare the times.
Each `tk bench` case also prints its own same-run reference (memcpy or a
plain loop of the same traffic), which is the figure to use where torch is
not installed.

Usage (Debian: apt-get install python3-torch):

  /usr/bin/python3 bench/torch_peers.py                   # every case, 1 and all threads
  /usr/bin/python3 bench/torch_peers.py gather remainder  # some cases
  /usr/bin/python3 bench/torch_peers.py --threads 1,15 --repeats 30

Not part of the build or of CI.
"""

import argparse
import math
import os
import statistics
import sys
import time

try:
    import torch
except ImportError:
    sys.exit("torch is not installed (Debian: apt-get install python3-torch); "
             "tk bench's own plain-loop and memcpy references stand in for it")

SIDE = 4096
N = 1 << 24


def median_ms(fn, repeats):
    """Median wall-clock milliseconds of fn() over `repeats` calls, after two warm-up calls."""
    fn()
    fn()
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return 1e3 * statistics.median(times)


def case_sample_categorical():
    rows, classes, samples = 256, 1024, 64
    g = torch.Generator().manual_seed(3)
    weights = torch.rand(rows, classes, generator=g) + 0.01
    out = torch.empty(rows, samples, dtype=torch.int64)
    return [("multinomial", lambda: torch.multinomial(weights, samples, replacement=True, generator=g, out=out))]


def rotated_grid(extent, angle=0.2, zoom=1.1):
    """The lattice of `extent` x `extent` points in [-1, 1], rotated, zoomed and shifted."""
    lin = torch.linspace(-1.0, 1.0, extent)
    v, u = torch.meshgrid(lin, lin, indexing="ij")
    cs, sn = math.cos(angle) * zoom, math.sin(angle) * zoom
    x = cs * u - sn * v + 0.05
    y = sn * u + cs * v - 0.03
    return torch.stack((x, y), dim=-1).unsqueeze(0).contiguous()


def case_grid_sample():
    ops = []
    for channels, extent in ((16, 512), (32, 256)):
        count = channels * extent * extent
        data = (torch.arange(count) % 1009).float() * 0.01 - 5.0
        inp = data.reshape(1, channels, extent, extent)
        grid = rotated_grid(extent)
        run = (lambda inp, grid: lambda: torch.nn.functional.grid_sample(
            inp, grid, mode="bilinear", padding_mode="zeros", align_corners=False))(inp, grid)
        ops.append((f"1x{channels}x{extent}x{extent}", run))
    return ops


def case_scatter_add():
    g = torch.Generator().manual_seed(5)
    index = torch.argsort(torch.rand(SIDE, SIDE, generator=g), dim=1)
    rows = torch.randperm(SIDE, generator=g)
    index0 = (rows.unsqueeze(1) + 17 * torch.arange(SIDE).unsqueeze(0)) % SIDE
    src = 1.0 + (torch.arange(SIDE * SIDE) % 1001).float().reshape(SIDE, SIDE)
    out = torch.zeros(SIDE, SIDE)
    return [("scatter_add_ dim 1", lambda: out.scatter_add_(1, index, src)),
            ("scatter_add_ dim 0", lambda: out.scatter_add_(0, index0, src)),
            ("index_add_ rows", lambda: out.index_add_(0, rows, src))]


def case_expand():
    row = torch.arange(SIDE, dtype=torch.float32)
    return [("expand.contiguous", lambda: row.expand(SIDE, SIDE).contiguous())]


def case_transpose():
    x = torch.rand(SIDE, SIDE)
    y = torch.empty(SIDE, SIDE)
    return [("t().contiguous", lambda: x.t().contiguous()), ("copy_ (same bytes)", lambda: y.copy_(x))]


def case_add_inner3():
    n3 = N - 1
    a = torch.rand(n3 // 3, 3)
    b = torch.rand(n3 // 3, 1)
    out = torch.empty(n3 // 3, 3)
    # The add reads a and b and writes out: (a + b + out) bytes, half of
    # them read and half written, as tk bench's memcpy reference counts them.
    src = torch.rand((a.numel() + b.numel() + out.numel()) // 2)
    dst = torch.empty_like(src)
    return [("add", lambda: torch.add(a, b, out=out)), ("copy_ (same bytes)", lambda: dst.copy_(src))]


def case_gather():
    g = torch.Generator().manual_seed(5)
    x = 1.0 + (torch.arange(N) % 1001).float().reshape(SIDE, SIDE)
    index = torch.randint(0, SIDE, (SIDE, SIDE), generator=g)
    out = torch.empty(SIDE, SIDE)
    return [("gather", lambda: torch.gather(x, 1, index, out=out))]


def case_remainder():
    i = torch.arange(N)
    a = 1.0 + (i % 997).float() / 8.0
    b = 1.0 + (i % 101).float() / 128.0
    out = torch.empty(N)
    return [("remainder", lambda: torch.remainder(a, b, out=out))]


CASES = {
    "sample_categorical": case_sample_categorical,
    "grid_sample": case_grid_sample,
    "scatter_add": case_scatter_add,
    "expand": case_expand,
    "transpose": case_transpose,
    "add_inner3": case_add_inner3,
    "gather": case_gather,
    "remainder": case_remainder,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("cases", nargs="*", metavar="case", help="cases to run (default: all): " + ", ".join(CASES))
    parser.add_argument("--threads", default=f"1,{os.cpu_count()}",
                        help="comma-separated thread counts (default: 1 and every hardware thread)")
    parser.add_argument("--repeats", type=int, default=20, help="timed calls per case (default 20)")
    args = parser.parse_args()
    unknown = [c for c in args.cases if c not in CASES]
    if unknown:
        parser.error("unknown case(s): " + ", ".join(unknown))
    threads = [int(t) for t in args.threads.split(",")]
    print(f"torch {torch.__version__}, {os.cpu_count()} hardware threads; median ms per call")
    for name in args.cases or list(CASES):
        ops = CASES[name]()
        for t in threads:
            torch.set_num_threads(t)
            for label, fn in ops:
                print(f"{name:20s} {label:22s} threads:{t:<3d} {median_ms(fn, args.repeats):9.3f} ms", flush=True)


if __name__ == "__main__":
    main()
