"""The Windows DLLs: their PE structure (every i686 and x86_64 DLL), and the behaviour of
one build (LW_WINDOWS_ARCH: x86_64 under wine64, or i686 under Wine's 32-bit loader, to
which wine64 hands a 32-bit program), driven by that build's lwhost.exe and compared with
the Linux build driven by fxhost on the same raw frames, keys, play and frame rate.

Run by `bash scripts/windows.sh test` (inside Xvfb with a 16-bit screen, WINEPREFIX under
build-windows/), once for each build. Figures (frames compared, identical counts, GL
differences, time per frame) are printed at the end and written to
build-windows/test/summary-<arch>.txt.
"""
import os
import re
import struct
import subprocess
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
import pe  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LINUX = os.path.join(ROOT, "build")
WINDOWS = os.path.join(ROOT, "build-windows")
OUT = os.path.join(WINDOWS, "test")
WINE64 = "/usr/lib/wine/wine64"
# The build whose behaviour is tested.
ARCH = os.environ.get("LW_WINDOWS_ARCH", "x86_64")
# Seconds a run of lwhost.exe may take: a start through qemu-i386 costs minutes.
START_TIMEOUT = int(os.environ.get("LW_WINDOWS_START_TIMEOUT", "300"))

W, H = 320, 240
FRAMES = 20
FPS = 25
KEYS = "200@3,200@6,208@11,456@14"
PLAY_AT = "0,9"

ENTRY_POINTS = sorted("""GetPluginName GetPluginType GetPluginVersion GetCapabilitySurfaceSize
CheckDll CeateDll ReleaseDll EffectOut CompositionOut GenerateOut OnKeyTrigered
OnKeyUntrigered OnForcus OnUnforcus StreamOutPlay StreamOutPause StreamOutStop""".split())
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "gdi32.dll", "user32.dll",
               "opengl32.dll", "glu32.dll", "winmm.dll", "ddraw.dll"}

# The GL plug-ins render through Wine's OSMesa into a 16-bit DIB section, with Wine's
# glu32 building the camera, where the Linux build renders RGBA8 through EGL with Mesa's
# GLU and converts: a channel may land up to two steps of its 5 or 6 bits apart, and a few
# pixels on polygon edges rasterise on the other side.
GL_CHANNEL_TOLERANCE = 2
GL_EDGE_PIXELS = W * H // 1000  # per 320x240 frame (in proportion at other sizes), beyond the channel tolerance


def slurp(path):
    with open(path, "rb") as f:
        return f.read()


def read_identities():
    """(deliverable, family, composition, keeps a WorkSurface) of each row of the plug-in table."""
    rows = []
    for line in slurp(os.path.join(ROOT, "plugins/plugins.table")).decode().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("|")
        deliverable, _, kind, family = fields[:4]
        rows.append((deliverable, family.capitalize(), kind == "composition", fields[8] == "yes"))
    return rows


PLUGINS = read_identities()
# The plug-ins the every-plug-in cases run (LW_WINDOWS_PLUGINS="gl_room mosaic": those).
SELECTED = os.environ.get("LW_WINDOWS_PLUGINS", "").split() or [d for d, _, _, _ in PLUGINS]
GL = [d for d, family, _, _ in PLUGINS if family == "Gl"]
PIXEL = [d for d, family, _, _ in PLUGINS if family == "Pixel"]
# The pixel plug-ins whose rows say they keep a WorkSurface (they build their output in it).
WORK_SURFACE = [d for d, family, _, work in PLUGINS if family == "Pixel" and work]
REGISTRY_FREE = [d for d in PIXEL if d not in WORK_SURFACE]

summary = []


def note(line):
    summary.append(line)


# --- Frames ---

def pattern(path, frames, shift, rgb555=False, width=W, height=H):
    """Moving checkerboard gradients, deterministic; near-black areas included."""
    rows = []
    for f in range(frames):
        buf = bytearray()
        for y in range(height):
            for x in range(width):
                r = (x + f * 7 + shift) & 31
                g = (y * 2 + f * 3) & 63
                b = ((x ^ y) >> 3) & 31
                if (x // 40 + y // 40 + shift) % 2 == 0:
                    r = 31 - r
                if (x // 80 + y // 60) % 3 == 2:
                    r, g, b = r >> 3, g >> 3, b >> 3
                v = (r << 10) | ((g >> 1) << 5) | b if rgb555 else (r << 11) | (g << 5) | b
                buf += struct.pack("<H", v)
        rows.append(bytes(buf))
    with open(path, "wb") as f:
        f.write(b"".join(rows))


def pattern888(path, frames, shift, width=W, height=H):
    """Full colour (bytes red, green, blue, unused): smooth 8-bit ramps a 16-bit surface
    cannot hold, moving, with near-black areas."""
    rows = []
    for f in range(frames):
        buf = bytearray()
        for y in range(height):
            for x in range(width):
                r = (x * 255 // (width - 1) + f * 5 + shift * 40) & 255
                g = y * 255 // (height - 1)
                b = ((x ^ y) + f) & 255
                if (x // 80 + y // 60) % 3 == 2:
                    r, g, b = r >> 3, g >> 3, b >> 3
                buf += bytes((r, g, b, 0))
        rows.append(bytes(buf))
    with open(path, "wb") as f:
        f.write(b"".join(rows))


def frames_of(path, width=W, height=H, bytes_per_pixel=2):
    data = slurp(path)
    size = width * height * bytes_per_pixel
    return [data[i:i + size] for i in range(0, len(data), size)]


def channels565(v):
    return (v >> 11) & 31, (v >> 5) & 63, v & 31


def gl_difference888(a, b):
    """Of two full-colour frames: the pixels whose colour differs, and those beyond the
    channel tolerance (in 16-bit steps: 8 levels each)."""
    differing, beyond = 0, 0
    for i in range(0, len(a), 4):
        if a[i:i + 3] != b[i:i + 3]:
            differing += 1
            beyond += max(abs(a[i + c] - b[i + c]) for c in range(3)) > GL_CHANNEL_TOLERANCE * 8
    return differing, beyond


def gl_difference(a, b):
    """Of two RGB565 frames: the pixels that differ, and those beyond the channel tolerance."""
    va = struct.unpack("<%dH" % (len(a) // 2), a)
    vb = struct.unpack("<%dH" % (len(b) // 2), b)
    differing, beyond = 0, 0
    for p, q in zip(va, vb):
        if p != q:
            differing += 1
            step = max(abs(x - y) for x, y in zip(channels565(p), channels565(q)))
            beyond += step > GL_CHANNEL_TOLERANCE
    return differing, beyond


def write_png(path, frame, width=W, height=H, rgb555=False):
    """One 16-bit frame as an 8-bit RGB PNG, to look at."""
    raw = bytearray()
    values = struct.unpack("<%dH" % (width * height), frame)
    for y in range(height):
        raw.append(0)
        for v in values[y * width:(y + 1) * width]:
            if rgb555:
                r, g, b = (v >> 10) & 31, ((v >> 5) & 31) << 1, v & 31
            else:
                r, g, b = channels565(v)
            raw += bytes(((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)))

    def chunk(kind, body):
        c = kind + body
        return struct.pack(">I", len(body)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))


# --- Running the two hosts ---

def run_linux(plugin, output, size="320x240", pixel_format="rgb565", inputs=("in.raw", "in2.raw")):
    cmd = [os.path.join(LINUX, "fxhost"), "render", plugin,
           "--input", "raw:" + os.path.join(OUT, inputs[0]),
           "--input2", "raw:" + os.path.join(OUT, inputs[1]),
           "--output", output, "--frames", str(FRAMES), "--fps", str(FPS), "--size", size,
           "--pixel-format", pixel_format, "--keys", KEYS, "--play-at", PLAY_AT, "--no-progress"]
    subprocess.run(cmd, check=True, capture_output=True, env=dict(os.environ, LP_NUM_THREADS="0"))


def run_windows(plugin, output, *extra, size="320x240", pixel_format="rgb565",
                inputs=("in.raw", "in2.raw"), frames=FRAMES):
    """Runs the tested build's lwhost.exe under wine64 (which hands an i686 one to Wine's
    32-bit loader); returns its report as a dict of strings, with the run's seconds."""
    cmd = [WINE64, os.path.join(WINDOWS, ARCH, "lwhost.exe"),
           os.path.join(WINDOWS, ARCH, "plugins", plugin + ".dll"),
           "--input", os.path.join(OUT, inputs[0]), "--input2", os.path.join(OUT, inputs[1]),
           "--output", output, "--frames", str(frames), "--fps", str(FPS), "--size", size,
           "--pixel-format", pixel_format, "--keys", KEYS, "--play-at", PLAY_AT, *extra]
    # Files, not pipes: Wine's helper processes inherit them and outlive the run.
    stdout, stderr = output + ".stdout", output + ".stderr"
    start = time.monotonic()
    with open(stdout, "w") as out, open(stderr, "w") as err:
        done = subprocess.run(cmd, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                              timeout=START_TIMEOUT)
    seconds = time.monotonic() - start
    line = [l for l in slurp(stdout).decode().splitlines() if l.startswith("name=")]
    if done.returncode != 0 or not line:
        raise AssertionError("lwhost %s %s failed (%d): %s" % (
            plugin, " ".join(extra), done.returncode, slurp(stderr).decode()[-2000:]))
    report = dict(re.findall(r"(\w+)=(.*?)(?= \w+=|$)", line[0]))
    report["seconds"] = seconds
    return report


def timing(report):
    return "%.2f ms a frame (fastest %.2f), %.1f s the run" % (
        float(report["ms_per_frame"]), float(report["fastest_ms"]), report["seconds"])


def linux_thumbnail(plugin):
    """The 284 bitmap bytes of the Linux build's resource record."""
    so = os.path.join(LINUX, "plugins", plugin + ".so")
    dump = os.path.join(OUT, plugin + ".lw_resources")
    subprocess.run(["objcopy", "--dump-section", ".lw_resources=" + dump, so, os.devnull],
                   check=True, capture_output=True)
    record = slurp(dump)
    assert record[:7] == b"LWRSRC1", plugin
    size = struct.unpack_from("<I", record, 48)[0]
    return record[52:52 + size]


def wine(args):
    subprocess.run([WINE64] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)


def start_wine():
    """The raw inputs, one wineserver for the whole run and the prefix made ready."""
    os.makedirs(OUT, exist_ok=True)
    for name, shift, rgb555, width, height in (
            ("in.raw", 0, False, W, H), ("in2.raw", 1, False, W, H),
            ("in555.raw", 0, True, W, H), ("in2_555.raw", 1, True, W, H),
            ("in640.raw", 0, False, 640, 480), ("in2_640.raw", 1, False, 640, 480)):
        if not os.path.exists(os.path.join(OUT, name)):
            pattern(os.path.join(OUT, name), FRAMES, shift, rgb555, width, height)
    for name, shift in (("in888.raw", 0), ("in2_888.raw", 1)):
        if not os.path.exists(os.path.join(OUT, name)):
            pattern888(os.path.join(OUT, name), FRAMES, shift)
    # One wineserver for the whole run (it needs the prefix's folder), and Wine's
    # services started before the first test (the first start fills the prefix, ~15 s).
    os.makedirs(os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")), exist_ok=True)
    subprocess.run(["/usr/lib/wine/wineserver64", "-p"], check=False)
    wine(["wineboot"])
    # Wine's DirectDraw hands each Lock to a command-stream thread and waits for it: on a
    # busy machine a frame then waits milliseconds for a thread switch. Without it, the
    # time of a frame is the plug-in's.
    wine(["reg", "add", "HKCU\\Software\\Wine\\Direct3D", "/v", "csmt", "/t", "REG_DWORD",
          "/d", "0", "/f"])


def stop_wine():
    """Ends the run's wineserver; writes and prints the figures noted."""
    subprocess.run(["/usr/lib/wine/wineserver64", "-k"], check=False)
    with open(os.path.join(OUT, "summary-%s.txt" % ARCH), "w") as f:
        f.write("\n".join(summary) + "\n")
    print("\n" + "\n".join(summary), file=sys.stderr)


def setUpModule():
    start_wine()


def tearDownModule():
    stop_wine()


# --- The PE structure of every DLL ---

class PEStructure(unittest.TestCase):
    def test_every_dll_offers_exactly_the_contract(self):
        for arch, machine in (("i686", pe.MACHINE_I386), ("x86_64", pe.MACHINE_AMD64)):
            for plugin, _, _, _ in PLUGINS:
                with self.subTest(arch=arch, plugin=plugin):
                    f = pe.read(os.path.join(WINDOWS, arch, "plugins", plugin + ".dll"))
                    self.assertEqual(f.machine, machine)
                    self.assertTrue(f.is_dll)
                    self.assertEqual(sorted(f.exports), ENTRY_POINTS)
                    self.assertEqual(f.export_dll_name, "LUMAWEAVE_PLUGIN.dll")
                    imports = {i.lower() for i in f.imports}
                    self.assertLessEqual(imports, SYSTEM_DLLS, "imports beyond system DLLs")
                    self.assertEqual(len(f.resources), 1)
                    r = f.resources[0]
                    self.assertEqual((r.type, r.name, r.language), (2, "BITMAP_THUMBNAIL", 1041))
                    self.assertEqual(r.data, linux_thumbnail(plugin))
        note("PE checks: %d DLLs (i686 and x86_64) with 17 exports, DLL name, system imports, "
             "one 284-byte RT_BITMAP equal to the Linux build's" % (2 * len(PLUGINS)))

    def test_wrestool_sees_the_same_resource(self):
        dll = os.path.join(WINDOWS, "i686", "plugins", "mosaic.dll")
        listing = subprocess.run(["wrestool", "-l", dll], check=True, capture_output=True,
                                 text=True).stdout.strip()
        self.assertEqual(listing.split(" [")[0],
                         "--type=2 --name='BITMAP_THUMBNAIL' --language=1041")
        raw = subprocess.run(["wrestool", "-x", "--raw", "--type=2", dll], check=True,
                             capture_output=True).stdout
        self.assertEqual(raw, linux_thumbnail("mosaic"))

    def test_reader_refuses_what_is_not_a_pe_file(self):
        dll = slurp(os.path.join(WINDOWS, "i686", "plugins", "mosaic.dll"))
        for name, data in (("empty", b""), ("not MZ", b"ZM" + dll[2:]),
                           ("no PE signature", dll[:0x3C] + b"\0\0\0\0" + dll[0x40:]),
                           ("cut short", dll[:0x200])):
            with self.subTest(name):
                with self.assertRaises((pe.PEError, struct.error)):
                    pe.parse(data)


# --- Behaviour under wine64, against the Linux build ---

class SameOutputAsLinux(unittest.TestCase):
    def compare(self, plugin, size="320x240", pixel_format="rgb565", inputs=("in.raw", "in2.raw"),
                edge_pixels=None):
        tag = "%s_%s_%s_%s" % (plugin, size, pixel_format, ARCH)
        linux_out = os.path.join(OUT, tag + "_linux.raw")
        windows_out = os.path.join(OUT, tag + "_windows.raw")
        run_linux(plugin, linux_out, size, pixel_format, inputs)
        report = run_windows(plugin, windows_out, size=size, pixel_format=pixel_format, inputs=inputs)
        w, h = (int(v) for v in size.split("x"))
        full = pixel_format == "rgb888"
        depth = 4 if full else 2
        ours, theirs = frames_of(windows_out, w, h, depth), frames_of(linux_out, w, h, depth)
        self.assertEqual(len(ours), FRAMES)
        self.assertEqual(len(theirs), FRAMES)
        identical = sum(a == b for a, b in zip(ours, theirs))
        if plugin in GL:
            differences = [(gl_difference888 if full else gl_difference)(a, b)
                           for a, b in zip(ours, theirs)]
            worst_edges = max(beyond for _, beyond in differences)
            if edge_pixels is None:
                edge_pixels = GL_EDGE_PIXELS * w * h // (W * H)
            self.assertLessEqual(worst_edges, edge_pixels, tag)
            differing = sum(d for d, _ in differences)
            note("  %-26s %-8s %s  %2d/%d frames identical, %5.3f%% of pixels differ, "
                 "at most %d a frame by more than %d steps, %s"
                 % (plugin, size, pixel_format, identical, FRAMES, 100.0 * differing / (FRAMES * w * h),
                    worst_edges, GL_CHANNEL_TOLERANCE, timing(report)))
        elif full:
            # The fourth byte is the surface's unused one: only the colours count.
            same = sum(all(a[i:i + 3] == b[i:i + 3] for i in range(0, len(a), 4))
                       for a, b in zip(ours, theirs))
            self.assertEqual(same, FRAMES, tag)
            note("  %-26s %-8s %s  %2d/%d frames with identical colours, %s"
                 % (plugin, size, pixel_format, same, FRAMES, timing(report)))
        else:
            self.assertEqual(identical, FRAMES, tag)
            note("  %-26s %-8s %s  %2d/%d frames bit-identical, %s"
                 % (plugin, size, pixel_format, identical, FRAMES, timing(report)))
        if size == "320x240" and pixel_format == "rgb565":
            write_png(os.path.join(OUT, "%s_%s_last.png" % (plugin, ARCH)), ours[-1])
        return report

    def test_every_plugin_at_host_size(self):
        note("%s DLLs under Wine against the Linux build (%d frames each, keys %s, play at %s, "
             "%d fps):" % (ARCH, FRAMES, KEYS, PLAY_AT, FPS))
        for plugin in SELECTED:
            with self.subTest(plugin):
                self.compare(plugin)

    def test_host_surfaces_of_another_size(self):
        # Every plug-in draws its picture at the surface's size: GL through the bitmap,
        # WGL context and texture that follow it, the pixel effects with their geometry
        # scaled (the WorkSurface of feedback and the wrapped slides takes the size).
        # Drawn smaller than the texture, the picture is sampled (GL_NEAREST) from a
        # finely detailed frame: texels that lie a rounding apart in the two GL stacks
        # land on either side of a pixel's centre, so up to 2 % of the pixels differ.
        for plugin in ("gl_room", "gl_mulch_cylinder", "mosaic", "feedback", "v_slide",
                       "interlaced_composition"):
            with self.subTest(plugin):
                self.compare(plugin, size="160x120", edge_pixels=160 * 120 // 50)

    def test_gl_plugins_draw_at_640x480(self):
        # The DIB section and the WGL context drawing into it take the host's size.
        for plugin in ("gl_room", "gl_mulch_cylinder", "gl_split_mulch_rotation", "gl_flat_move"):
            with self.subTest(plugin):
                self.compare(plugin, size="640x480", inputs=("in640.raw", "in2_640.raw"))

    def test_pixel_plugins_draw_at_640x480(self):
        # The seven at twice the host's size: the cells, bands and shifts scaled, the
        # WorkSurface remade at the host's size by real DirectDraw, bit-identical.
        for plugin in PIXEL:
            if plugin in SELECTED:
                with self.subTest(plugin):
                    self.compare(plugin, size="640x480", inputs=("in640.raw", "in2_640.raw"))

    def test_full_colour_hosts(self):
        # 32-bit host surfaces, 8 bits a channel, blue first as DirectDraw keeps them (the
        # plug-ins read the masks; lwhost.exe swaps red and blue of fxhost's raw frames): a
        # pixel and a GL plug-in against fxhost's full colour on the same frames. The
        # display stays 16-bit: the GL plug-in's upload follows the host surface's depth,
        # and its picture comes back through the 16-bit DIB section, within the tolerance.
        for plugin in ("mosaic", "gl_room"):
            if plugin in SELECTED:
                with self.subTest(plugin):
                    self.compare(plugin, pixel_format="rgb888", inputs=("in888.raw", "in2_888.raw"))

    def test_rgb555_hosts(self):
        # Plug-ins without a WorkSurface only: Wine's display, which a WorkSurface takes
        # its format from, stays RGB565 (Linux takes the host's mode).
        for plugin in REGISTRY_FREE:
            with self.subTest(plugin):
                self.compare(plugin, pixel_format="rgb555", inputs=("in555.raw", "in2_555.raw"))


# What the host surface holds after the frames of a failure row.
UNTOUCHED, NOTICE, AS_UNBROKEN, BLACK = "untouched", "notice", "as unbroken", "black"
ALL = "all"  # every frame failed
ROW_FRAMES = 4  # play at frame 0, then frames enough to show a path that works on


def expect(check, create, failed, picture):
    return dict(check=check, create=create, failed=failed, picture=picture)


REFUSED_BY_CHECK = expect(0, 0, ALL, UNTOUCHED)
CREATION_REFUSED = expect(1, 0, ALL, UNTOUCHED)
UNBROKEN = expect(1, 1, 0, AS_UNBROKEN)
RENDERER_NOTICE = expect(1, 1, ALL, NOTICE)

# Each Wine run costs seconds, so a path the plug-ins of a family share in plugin_api/
# or gl/ runs on a few of them: the GL plug-ins that render from the host surface and
# from the SmallSurface, two of the three WorkSurface plug-ins.
GL_SAMPLE = ["gl_room", "gl_mulch_cylinder"]
WORK_SAMPLE = ["feedback", "h_wrapped_slide"]
BOTH = GL_SAMPLE + WORK_SAMPLE

# name, plug-ins, lwhost arguments, expected: the registry and surface failure paths of
# the Linux failure catalogue, with the host breaking its own environment.
FAILURE_ROWS = [
    ("DDKeyMissing", GL_SAMPLE, ["--omit", "DD"], REFUSED_BY_CHECK),
    ("DDKeyMissing", WORK_SAMPLE, ["--omit", "DD"], CREATION_REFUSED),
    ("DDKeyMissing", ["mosaic", "v_slide"], ["--omit", "DD"], UNBROKEN),
    ("DDKeyRefused", GL_SAMPLE, ["--fail", "RegCreateKeyExA"], REFUSED_BY_CHECK),
    ("DDKeyRefused", WORK_SAMPLE, ["--fail", "RegCreateKeyExA"], CREATION_REFUSED),
    ("ValuesUnreadable", GL_SAMPLE, ["--fail", "RegQueryValueExA"], REFUSED_BY_CHECK),
    ("ValuesUnreadable", WORK_SAMPLE, ["--fail", "RegQueryValueExA"], CREATION_REFUSED),
    ("Screen2KeyMissing", GL_SAMPLE, ["--omit", "screen2"], REFUSED_BY_CHECK),
    ("Screen2KeyMissing", WORK_SAMPLE, ["--omit", "screen2"], UNBROKEN),
    ("WindowScreenMissing", GL_SAMPLE, ["--omit", "WindowScreen"], REFUSED_BY_CHECK),
    ("WindowScreenZero", GL_SAMPLE, ["--value", "WindowScreen=0"], expect(0, 1, 0, AS_UNBROKEN)),
    ("NeitherDirectDrawValue", BOTH, ["--omit", "ScreenDD2", "--omit", "CommandDD2"],
     CREATION_REFUSED),
    ("DirectDrawValuesZero", BOTH, ["--value", "ScreenDD2=0", "--value", "CommandDD2=0"],
     CREATION_REFUSED),
    ("OnlyCommandDD2", BOTH, ["--omit", "ScreenDD2"], UNBROKEN),
    ("ValueNamesNoObject", BOTH, ["--value", "ScreenDD2=0x12345678"], CREATION_REFUSED),
    ("ValueNamesASurface", ["gl_room", "feedback"], ["--value", "ScreenDD2=surface"],
     CREATION_REFUSED),
    ("CreateSurfaceFails", BOTH, ["--fail", "CreateSurface"], CREATION_REFUSED),
    # The WorkSurface is made, the SmallSurface is not: CeateDll undoes everything.
    ("SmallSurfaceFails", ["gl_mulch_cylinder"], ["--fail", "CreateSurface:1"], CREATION_REFUSED),
    # Never rendered from the SmallSurface / written into the WorkSurface: the host gets
    # the first bitmap / the WorkSurface as play cleared it, black.
    ("SmallSurfaceLockFails", ["gl_mulch_cylinder"], ["--fail", "PrivateLock"], expect(1, 1, 0, BLACK)),
    ("WorkSurfaceLockFails", WORK_SURFACE, ["--fail", "PrivateLock"], expect(1, 1, 0, BLACK)),
    ("NoMemoryDeviceContext", ["gl_room"], ["--fail", "CreateCompatibleDC"], RENDERER_NOTICE),
    ("NoDibSection", ["gl_mulch_cylinder"], ["--fail", "CreateDIBSection"], RENDERER_NOTICE),
    ("NoPixelFormat", GL, ["--fail", "ChoosePixelFormat"], RENDERER_NOTICE),
    ("PixelFormatNotSet", ["gl_planes"], ["--fail", "SetPixelFormat"], RENDERER_NOTICE),
    ("NoRenderingContext", ["gl_flat_move"], ["--fail", "wglCreateContext"], RENDERER_NOTICE),
    ("NoDeviceContextForTheHostSurface", GL_SAMPLE, ["--fail", "GetDC"],
     expect(1, 1, ALL, UNTOUCHED)),
    ("HostLockFails", PIXEL, ["--host-locked"], expect(1, 1, ALL, UNTOUCHED)),
    ("NullHostSurface", GL_SAMPLE + ["mosaic", "feedback", "interlaced_composition"],
     ["--null-surface"], None),
]


class FailurePaths(unittest.TestCase):
    unbroken = {}

    def unbroken_output(self, plugin):
        if plugin not in self.unbroken:
            path = os.path.join(OUT, "%s_%s_unbroken.raw" % (plugin, ARCH))
            run_windows(plugin, path, frames=ROW_FRAMES)
            self.unbroken[plugin] = frames_of(path)
        return self.unbroken[plugin]

    def test_failure_rows(self):
        rows = 0
        inputs = frames_of(os.path.join(OUT, "in.raw"))[:ROW_FRAMES]
        for name, plugins, args, expected in FAILURE_ROWS:
            for plugin in plugins:
                with self.subTest(row=name, plugin=plugin):
                    rows += 1
                    out = os.path.join(OUT, "%s_%s_%s.raw" % (plugin, name, ARCH))
                    report = run_windows(plugin, out, *args, frames=ROW_FRAMES)
                    frames = frames_of(out)
                    if expected is None:  # no crash, no frame, nothing touched
                        self.assertEqual(int(report["failed"]), ROW_FRAMES)
                        self.assertEqual(frames, inputs)
                        continue
                    # The pixel plug-ins' CheckDll reads nothing; four of them read
                    # nothing in CeateDll either.
                    check = 1 if plugin in PIXEL else expected["check"]
                    create = 1 if plugin in REGISTRY_FREE else expected["create"]
                    failed = ROW_FRAMES if expected["failed"] == ALL else expected["failed"]
                    self.assertEqual(int(report["check"]), check)
                    self.assertEqual(int(report["create"]), create)
                    self.assertEqual(int(report["failed"]), failed)
                    picture = expected["picture"]
                    if picture == UNTOUCHED:
                        self.assertEqual(frames, inputs)
                    elif picture == AS_UNBROKEN:
                        self.assertEqual(frames, self.unbroken_output(plugin))
                    elif picture == NOTICE:
                        self.assert_notice(frames, inputs, plugin, name)
                    elif picture == BLACK:
                        self.assertEqual(frames, [bytes(W * H * 2)] * ROW_FRAMES)
        note("Failure paths: %d runs (plug-in and path) gave the Linux catalogue's codes" % rows)

    def assert_notice(self, frames, inputs, plugin, name):
        """The notice at the top-left corner in amber on black; the rest untouched."""
        amber = ((180 >> 3) << 11) | ((132 >> 2) << 5) | (4 >> 3)
        for out, original in zip(frames, inputs):
            o = struct.unpack("<%dH" % (W * H), out)
            i = struct.unpack("<%dH" % (W * H), original)
            changed = [k for k in range(W * H) if o[k] != i[k]]
            self.assertTrue(changed, "no notice")
            self.assertLess(max(k // W for k in changed), 40, "the notice is one line at the top")
            self.assertIn(amber, o[:W * 20], "no amber text")
            self.assertIn(0, o[:W * 20], "no black background")
        write_png(os.path.join(OUT, "%s_%s_%s.png" % (plugin, name, ARCH)), frames[-1])


@unittest.skipUnless(ARCH == "x86_64", "the 32-bit build reads 4-byte values")
class EightByteRegistryValues(unittest.TestCase):
    # Wine places the DirectDraw object below 4 GB, where a pointer cut to 32 bits
    # would still work: here ScreenDD2's upper half is set, so only a reader that keeps
    # all eight bytes sees that it names no object.
    def test_upper_half_of_the_pointer_is_read(self):
        for plugin in ("gl_room", "feedback"):
            with self.subTest(plugin):
                report = run_windows(plugin, os.path.join(OUT, plugin + "_high.raw"), "--high-dd",
                                     frames=1)
                self.assertEqual(int(report["create"]), 0)
                report = run_windows(plugin, os.path.join(OUT, plugin + "_low.raw"), frames=1)
                self.assertEqual(int(report["create"]), 1)


if __name__ == "__main__":
    unittest.main()
