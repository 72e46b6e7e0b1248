#!/usr/bin/env python3
"""Dropouts in a capture of desktop_stress.sh against the reference decode.

Both files are raw 16-bit little-endian stereo at the same rate. A dropout is
a run of exact digital silence (every sample 0) of at least --min-ms inside
the music, that is between the capture's first and last sound, where the
reference has no such run (the fixture has none). The capture is also lined
up with the reference to say how much of it is bit-exact (the share of
the reference's blocks found unchanged in it).

Prints: dropouts=N dropout_ms=T captured_s=S exact_percent=P
"""

import argparse
import array
import sys


def read_frames(path):
    samples = array.array("h")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def silent_runs(samples, first, last, min_frames):
    """Runs of all-zero frames of at least min_frames, frame indices."""
    runs = []
    start = None
    for frame in range(first, last + 1):
        zero = samples[2 * frame] == 0 and samples[2 * frame + 1] == 0
        if zero and start is None:
            start = frame
        elif not zero and start is not None:
            if frame - start >= min_frames:
                runs.append((start, frame - start))
            start = None
    return runs


def sounding_span(samples):
    frames = len(samples) // 2
    first = next((i for i in range(frames) if samples[2 * i] or samples[2 * i + 1]), None)
    if first is None:
        return None
    last = next(i for i in range(frames - 1, -1, -1) if samples[2 * i] or samples[2 * i + 1])
    return first, last


def exact_percent(capture, cap_first, reference, ref_first, frames, block_frames=1024):
    """Share of the reference's blocks of block_frames frames, from its first
    sound on, found unchanged in the capture, in order, each within 2 s of
    where the previous one ended."""
    cap = capture.tobytes()
    ref = reference.tobytes()
    block = 4 * block_frames
    reach = 4 * 88200
    pos = 4 * cap_first
    end = min(len(ref), 4 * (ref_first + frames))
    found = total = 0
    for start in range(4 * ref_first, end - block + 1, block):
        total += 1
        at = cap.find(ref[start : start + block], pos, pos + block + reach)
        if at >= 0:
            found += 1
            pos = at + block
        else:
            pos += block
    return 100.0 * found / max(total, 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("capture")
    parser.add_argument("reference")
    parser.add_argument("--rate", type=int, default=44100)
    parser.add_argument("--min-ms", type=float, default=1.0)
    args = parser.parse_args()
    capture = read_frames(args.capture)
    reference = read_frames(args.reference)
    span = sounding_span(capture)
    if span is None:
        print("dropouts=- dropout_ms=- captured_s=0 exact_percent=0 (no sound captured)")
        return
    ref_span = sounding_span(reference)
    min_frames = max(1, int(args.rate * args.min_ms / 1000))
    runs = silent_runs(capture, span[0], span[1], min_frames)
    lost = sum(length for _, length in runs)
    sounding = span[1] - span[0] + 1
    exact = exact_percent(capture, span[0], reference, ref_span[0], sounding)
    print(
        "dropouts=%d dropout_ms=%.1f captured_s=%.1f exact_percent=%.2f"
        % (len(runs), 1000.0 * lost / args.rate, sounding / args.rate, exact)
    )


if __name__ == "__main__":
    main()
