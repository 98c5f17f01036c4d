#!/usr/bin/env python3
"""Writes the lifecycle fuzzers' seed corpora, corpus/pixel and corpus/gl: for each
plug-in slot of the family, an ordinary life (identify, check, create, play, runs of
frames with keys, release), and lives that break the calling order, inject failures,
use odd surfaces, change the registry or jump the clock."""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
(IDENT, CHECK, CREATE, RELEASE, KEY, PLAY, PAUSE, FRAME, FAULT, CLOCK, REGISTRY, NULLS,
 RUN) = range(13)
SLOTS = {"pixel": 7, "gl": 8}

HOST_SIZE = 0x00  # 320 by 240
TINY = 0xB0  # followed by two sides below 48
LARGE = 0xFF  # followed by two 16-bit sides


def run(frames, size=(HOST_SIZE,), step=0, key_every=2, keys=(1, 2)):
    """A run of frames: size, the second surface's size the same, packed pitch, the
    clock step (0: 40 ms), a key every 2^key_every frames, the count, the fill seed,
    then one key byte per key due (1: up, 2: down)."""
    b = [RUN, *size, 1, 1, step, key_every, frames - 1, 0x34, 0x12]
    due = frames // (1 << key_every)
    b += [keys[i % len(keys)] for i in range(due)]
    return b


def frame(size=(HOST_SIZE,), effect=True):
    # size, same second size, packed pitch, fill seed, the call
    return [FRAME, *size, 1, 1, 0x34, 0x12, 1 if effect else 0]


def start(slot, flags=0):
    return [slot, flags, 0x10, 0x00]


def life(slot, extra=()):
    b = start(slot, slot & 1) + [IDENT] + [0] * 12 + [CHECK, CREATE] + [0] * 8 + [PLAY]
    b += run(25)
    b += list(extra)
    b += run(8, step=0xC0 + 17) + [CLOCK, 3, 2] + run(4) + [RELEASE]
    return bytes(b)


def seeds(slot):
    return {
        "life": life(slot),
        "order": bytes(start(slot) + frame() + frame(effect=False) + [PLAY, RELEASE, RELEASE, KEY, 2]
                       + run(3) + [CREATE] + [0] * 8 + [CREATE] + [0] * 8 + run(3) + [RELEASE] + run(2)),
        "faults": life(slot, [FAULT, 0, 2, 0] + run(2) + [FAULT, 1, 1, 0, RELEASE, CREATE] + [0] * 8
                       + run(2) + [FAULT, 7, 1, 0, CREATE] + [0] * 8 + run(2)),
        "odd": life(slot, frame((TINY, 5, 0)) + frame((LARGE, 0x00, 0x04, 0x03, 0x00))
                    + run(6, size=(0xA1,)) + run(3, size=(TINY, 1, 47))),
        "registry": bytes(start(slot, 1) + [REGISTRY, 0, CHECK, CREATE] + [0] * 8 + run(3)
                          + [REGISTRY, 7, CREATE] + [0] * 8 + run(3) + [REGISTRY, 6, 1, 0xFF, 0xFF, 0, 0]
                          + [CREATE] + [0] * 8 + run(2) + [NULLS]),
        "clock": life(slot, [CLOCK, 2, 3] + run(6) + [CLOCK, 4, 0, 0, 0, 0, KEY, 0, 7, 0, 0, 0]
                      + run(3, step=0xC0) + [PAUSE, 0, PAUSE, 1, PLAY] + run(3)),
    }


def main():
    for family, slots in SLOTS.items():
        out = os.path.join(HERE, "corpus", family)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        for slot in range(slots):
            for name, data in seeds(slot).items():
                with open(os.path.join(out, f"{name}-{slot:02d}"), "wb") as f:
                    f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
