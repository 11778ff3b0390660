#!/usr/bin/python3
"""The network blocks of `tk bench --benchmark_filter=blocks/` timed in PyTorch.

The same blocks at the same shapes, in float32 on the CPU, with the
operations a PyTorch program uses for them:

  mlp/tokens:T/weights:kn   x @ W1 + b1, gelu, @ W2 + b2 (weights [K, N]);
                            T = 1, 64, 512, d = 768, hidden 3072
  mlp/tokens:T/weights:nk   the same through F.linear (weights [N, K], as
                            nn.Linear stores them)
  attention/heads:12/seq:512
                            q @ k^T * 0.125, exp, divided by its sum over the
                            last axis, @ v; 12 heads, d = 64 (the calls the
                            kernel benchmark issues; the `softmax` row uses
                            torch.softmax instead, which also subtracts the
                            row maximum); `queries:1` is a decode step, one
                            query per head against the 512 keys
  decoder/128x32x32_to_64x64x64
                            F.conv_transpose2d, kernel 4, stride 2, padding 1
  groupnorm/32x256x64x64    F.group_norm(x, 32) on 1 x 256 x 64 x 64
  instancenorm/256x64x64    F.instance_norm on the same tensor

each on one thread and on all (torch.set_num_threads, and the same count
for the OpenBLAS that Debian's PyTorch calls for its products), the median
of many calls. With --tk PATH (the `tk` program of a release build) the script also
runs `tk bench` on the same blocks after each of its own passes, and reports
per block the ratio PyTorch time / tk time (above 1: the kernels are faster),
the median over the passes: the two run one after the other on a shared
machine, so compare ratios from several passes, not single figures.

Needs Debian's PyTorch (`apt-get install python3-torch`), hence the system
interpreter; `.ci/run` does not run it.

    /usr/bin/python3 bench/torch_blocks.py                       # PyTorch alone
    /usr/bin/python3 bench/torch_blocks.py --tk build/release/tools/tk --passes 3
"""

import argparse
import ctypes
import json
import os
import statistics
import subprocess
import time

import torch
import torch.nn.functional as F

MODEL, HIDDEN = 768, 3072
HEADS, SEQ, HEAD_DIM = 12, 512, 64


def values(*shape, low=0.5, high=1.5):
    """Values in [low, high), like the kernel benchmark's buffers."""
    n = 1
    for s in shape:
        n *= s
    i = torch.arange(n, dtype=torch.float32) % 1013
    return (low + (high - low) * i / 1013.0).reshape(shape)


def mlp(tokens, weights_nk):
    x = values(tokens, MODEL)
    b1, b2 = values(HIDDEN), values(MODEL)
    if weights_nk:
        w1, w2 = values(HIDDEN, MODEL, low=-0.05, high=0.05), values(MODEL, HIDDEN, low=-0.05, high=0.05)
        return lambda: F.linear(F.gelu(F.linear(x, w1, b1)), w2, b2)
    w1, w2 = values(MODEL, HIDDEN, low=-0.05, high=0.05), values(HIDDEN, MODEL, low=-0.05, high=0.05)
    return lambda: F.gelu(x @ w1 + b1) @ w2 + b2


def attention(use_softmax, queries=SEQ):
    q = values(HEADS, queries, HEAD_DIM)
    k, v = values(HEADS, SEQ, HEAD_DIM), values(HEADS, SEQ, HEAD_DIM)

    def calls():
        e = torch.exp((q @ k.transpose(-1, -2)) * 0.125)
        return (e / e.sum(-1, keepdim=True)) @ v

    def softmax():
        return torch.softmax((q @ k.transpose(-1, -2)) * 0.125, dim=-1) @ v

    return softmax if use_softmax else calls


def decoder():
    x = values(1, 128, 32, 32)
    w = values(128, 64, 4, 4, low=-0.05, high=0.05)
    b = values(64)
    return lambda: F.conv_transpose2d(x, w, b, stride=2, padding=1)


def norm(groups):
    x = values(1, 256, 64, 64, low=-2.0, high=2.0)
    scale, bias = values(256), values(256)
    if groups is None:
        return lambda: F.instance_norm(x, weight=scale, bias=bias, eps=1e-5)
    return lambda: F.group_norm(x, groups, scale, bias, eps=1e-5)


# name (as in tk bench, without the thread count) -> the block
BLOCKS = {}
for _tokens in (1, 64, 512):
    for _nk in (False, True):
        BLOCKS[f"blocks/mlp/tokens:{_tokens}/weights:{'nk' if _nk else 'kn'}"] = (
            lambda t=_tokens, nk=_nk: mlp(t, nk))
BLOCKS["blocks/attention/heads:12/seq:512"] = lambda: attention(False)
BLOCKS["blocks/attention/heads:12/seq:512/softmax"] = lambda: attention(True)
BLOCKS["blocks/attention/heads:12/seq:512/queries:1"] = lambda: attention(False, 1)
BLOCKS["blocks/decoder/128x32x32_to_64x64x64"] = decoder
BLOCKS["blocks/groupnorm/32x256x64x64"] = lambda: norm(32)
BLOCKS["blocks/instancenorm/256x64x64"] = lambda: norm(None)


def blas_thread_setters():
    """openblas_set_num_threads of the BLAS libraries PyTorch calls.

    Debian's PyTorch hands its matrix products to OpenBLAS (libopenblas and
    the libblas alternative, each with a thread pool of its own, as large as
    the machine): torch.set_num_threads does not reach them."""
    setters = []
    for name in ("libopenblas.so.0", "libblas.so.3"):
        try:
            setters.append(ctypes.CDLL(name).openblas_set_num_threads)
        except (OSError, AttributeError):
            pass
    return setters


def set_threads(threads):
    torch.set_num_threads(threads)
    for setter in blas_thread_setters():
        setter(threads)


def time_block(fn, min_time):
    """Median seconds per call over at least `min_time` seconds of calls."""
    for _ in range(3):
        fn()
    times = []
    start = time.perf_counter()
    while time.perf_counter() - start < min_time or len(times) < 5:
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def torch_pass(thread_counts, min_time):
    """{(block, threads): seconds}"""
    result = {}
    with torch.inference_mode():
        # One thread count at a time, so that no run on one thread follows
        # straight on a parallel region whose idle threads still spin.
        for threads in thread_counts:
            set_threads(threads)
            for name, make in BLOCKS.items():
                result[(name, threads)] = time_block(make(), min_time)
    return result


def tk_pass(tk, min_time):
    """{(block, threads): seconds} from `tk bench` on the same blocks."""
    out = subprocess.run(
        [tk, "bench", "--benchmark_filter=^blocks/.*/threads:[0-9]+/manual_time$",
         f"--benchmark_min_time={min_time}", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    result = {}
    for b in json.loads(out)["benchmarks"]:
        name = b["name"].removesuffix("/manual_time")
        block, _, threads = name.rpartition("/threads:")
        # The median time of the block; the time column is a mean.
        result[(block, int(threads))] = (b["block_ms"] * 1e-3 if "block_ms" in b
                                         else b["real_time"] * scale[b["time_unit"]])
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--threads", type=int, nargs="+", default=[1, os.cpu_count()],
                        help="thread counts (default: 1 and all)")
    parser.add_argument("--min-time", type=float, default=0.5, help="seconds per block and thread count")
    parser.add_argument("--passes", type=int, default=1, help="passes over all blocks; medians are reported")
    parser.add_argument("--tk", help="the tk program: also time the kernels and report ratios")
    args = parser.parse_args()

    torch_times, tk_times = [], []
    for _ in range(args.passes):
        torch_times.append(torch_pass(args.threads, args.min_time))
        if args.tk:
            tk_times.append(tk_pass(args.tk, args.min_time))

    print(f"PyTorch {torch.__version__}, {os.cpu_count()} CPUs; medians over {args.passes} pass(es)")
    header = f"{'block':48} {'threads':>7} {'torch ms':>10}"
    if args.tk:
        header += f" {'tk ms':>10} {'torch/tk':>9}"
    print(header)
    for name in BLOCKS:
        for threads in args.threads:
            key = (name, threads)
            line = f"{name:48} {threads:7d} {statistics.median(p[key] for p in torch_times) * 1e3:10.3f}"
            tk_key = (name.removesuffix("/softmax"), threads)
            if args.tk and all(tk_key in p for p in tk_times):
                ratios = [t[key] / k[tk_key] for t, k in zip(torch_times, tk_times)]
                line += f" {statistics.median(p[tk_key] for p in tk_times) * 1e3:10.3f} {statistics.median(ratios):9.2f}"
            print(line)


if __name__ == "__main__":
    main()
