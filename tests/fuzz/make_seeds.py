#!/usr/bin/env python3
"""Writes the lifecycle fuzzers' seed corpora, corpus/pixel and corpus/gl: for each
plug-in slot of the family, an ordinary life (identify, check, create, play, runs of
frames with keys, release), and lives that break the calling order, inject failures,
use odd surfaces, change the registry or jump the clock. And the hosting-layer
fuzzer's, corpus/hosting: an ordinary life of an instance of each plug-in, and
sessions with size changes, odd times, injected failures and two instances."""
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


# The hosting fuzzer's operations (low nibble; the top bit picks one of two instances).
(H_CREATE, H_DESTROY, H_PLAY, H_STOP, H_KEY, H_RGB555, H_RESUME, H_FAULT, H_FRAMES) = range(9)
SECOND = 0x80


def h_create(plugin, slot=0, size=(0x00,), rate=(0x3D, 0)):
    """An instance of plug-in `plugin` with its row's size rule, frames of `size`
    (0x00: 320x240), its clock at a known rate (0x3D, 0: 30 frames a second) or measured."""
    return [H_CREATE | slot, plugin, 0x00, *size, *rate]


def h_frames(count, slot=0, size=None, pad=None, times=(40,)):
    """`count` frames; a new size and row padding when given; one time byte each
    (below 0xA0: a steady step of 1 + b % 60 ms)."""
    shape = (1 if size else 0) | (2 if pad is not None else 0)
    b = [H_FRAMES | slot, count - 1, shape, *(size or ()), *(() if pad is None else (pad,)), 0x11, 0x22]
    return b + [times[i % len(times)] for i in range(count)]


def hosting_seeds():
    out = {}
    for plugin in range(15):
        out[f"life-{plugin:02d}"] = bytes(
            h_create(plugin) + h_frames(4, times=(39,)) + [H_KEY, 1, 1, 0] + [H_KEY, 1, 0, 1]
            + [H_PLAY, 1] + h_frames(6, times=(33, 34)) + [H_RGB555, 1] + h_frames(3) + [H_STOP, 1]
            + h_frames(2) + [H_DESTROY])
    out["sizes"] = bytes(h_create(11, size=(0x80, 7, 5)) + h_frames(2) + h_frames(2, size=(0xA0, 0x41, 0x01, 0x21, 0x01))
                         + h_frames(2, size=(0x80, 0, 0), pad=3) + h_frames(1, size=(0xE5, 4, 9))
                         + h_frames(1, size=(0xF5, 0xFF, 0xFF, 1, 0)) + h_frames(3, size=(0xD0,), pad=5)
                         + h_create(5, size=(0xD0,)) + h_frames(2) + h_frames(2, size=(0x10,)))
    out["times"] = bytes(h_create(12, rate=(0x00,)) + h_frames(8, times=(0xA5, 0xB5, 0x00, 0xC4, 0xC9, 0xD3, 0x30, 0x20))
                         + [H_RESUME] + h_frames(2) + h_create(0) + h_frames(6, times=(0xB1, 0, 0, 0xC1, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8)))
    out["faults"] = bytes(h_create(3) + [H_FAULT, 0, 0, 0] + h_frames(2) + [H_FAULT, 1, 0, 1, H_RGB555, 1] + h_frames(2)
                          + [H_FAULT, 3, 0, 0, H_RGB555, 0] + h_frames(3) + [H_FAULT, 0xFF] + h_frames(2, size=(0x80, 9, 9))
                          + [H_FAULT, 2, 2, 0] + h_create(13) + h_frames(2))
    out["two"] = bytes(h_create(11) + h_create(7, slot=SECOND) + h_frames(2) + h_frames(2, slot=SECOND)
                       + [H_KEY | SECOND, 0, 0, 0, 0, 0, 0xFF] + h_frames(1, slot=SECOND) + [H_DESTROY]
                       + h_frames(2) + h_frames(2, slot=SECOND) + h_create(14) + h_frames(3, size=(0x80, 20, 30)))
    return out


def main():
    out = os.path.join(HERE, "corpus", "hosting")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for name, data in hosting_seeds().items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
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
