"""The editors' frei0r DLLs against the Linux frei0r modules.

Runs every DLL of the staged editors' folder (build-windows/x86_64/frei0r-1, made by
`scripts/windows.sh editors`) under wine64 with the project's frei0r host
(tests/frei0r_host/frei0r_host.cpp built for Windows), and the matching Linux module
(build/frei0r/lumaweave_*.so) with the same host built for Linux, with the same calls:
sizes, key presses through the up and down parameters, the 16-bit setting, several
instances on several threads. Pixel effects must give the same bytes, GL effects the
same picture within one level a channel (a few pixels on polygon edges aside). Also
the PE structure of the folder: the frei0r DLLs at its top export the frei0r API with
both updates and import system DLLs and opengl32 only; no dots in the names.

Run by `scripts/windows.sh test` under xvfb-run (the GL effects draw through WGL on a
hidden window, which Wine makes on the X server) with WINEPREFIX set.
"""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import pe  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
STAGE = os.path.join(ROOT, "build-windows/x86_64/frei0r-1")
WINDOWS_HOST = os.path.join(ROOT, "build-windows/x86_64-editors/frei0r_host.exe")
LINUX_HOST = os.path.join(ROOT, "build/frei0r_host")
LINUX_MODULES = os.path.join(ROOT, "build/frei0r")
OUT = os.path.join(ROOT, "build-windows/test/frei0r")
WINE64 = "/usr/lib/wine/wine64"

FREI0R_API = sorted("""f0r_init f0r_deinit f0r_get_plugin_info f0r_get_param_info f0r_construct
f0r_destruct f0r_set_param_value f0r_get_param_value f0r_update f0r_update2""".split())
# What a DLL MLT loads may import: the system's own DLLs and opengl32, found by any
# program; what the frei0r DLLs load themselves (from lumaweave-fx/) may import
# lwplatform.dll beside it too.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "gdi32.dll", "user32.dll",
               "opengl32.dll", "glu32.dll", "shell32.dll", "ole32.dll"}
PRIVATE = "lumaweave-fx"
PLATFORM_DLL = "lwplatform.dll"

FRAMES = 12
PRESSES = "up@2,up@5,down@8"
# A GL frame may differ from Linux's by one level a channel (both are Mesa's llvmpipe,
# reached through EGL on Linux and Wine's WGL here, with each system's GLU building the
# camera), and on a few pixels on polygon edges, which rasterise on the other side, by
# more: at most 0.1 % of a frame.
GL_CHANNEL_TOLERANCE = 1
GL_EDGE_SHARE = 0.001


def read_rows():
    """(deliverable, family) of each row of the plug-in table."""
    rows = []
    with open(os.path.join(ROOT, "plugins/plugins.table")) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("|")
            rows.append((fields[0], fields[3]))
    return rows


ROWS = read_rows()
GL = [d for d, family in ROWS if family == "gl"]
PIXEL = [d for d, family in ROWS if family == "pixel"]
summary = []


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def run_both(deliverable, tag, *options):
    """The Linux module's and the DLL's frames with the same calls, and the seconds each took."""
    os.makedirs(OUT, exist_ok=True)
    linux_out = os.path.join(OUT, "%s_%s_linux.raw" % (deliverable, tag))
    windows_out = os.path.join(OUT, "%s_%s_windows.raw" % (deliverable, tag))
    module = os.path.join(LINUX_MODULES, "lumaweave_%s.so" % deliverable)
    start = time.monotonic()
    subprocess.run([LINUX_HOST, module, linux_out] + list(options), check=True,
                   stdout=subprocess.DEVNULL)
    middle = time.monotonic()
    dll = os.path.join(STAGE, "lumaweave_%s.dll" % deliverable)
    report = subprocess.run([WINE64, WINDOWS_HOST, windows_path(dll), windows_path(windows_out)] +
                            list(options), stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, timeout=300)
    if report.returncode != 0:
        raise AssertionError("%s %s under wine64: %s" % (deliverable, tag, report.stderr.strip()))
    with open(linux_out, "rb") as f:
        linux = f.read()
    with open(windows_out, "rb") as f:
        windows = f.read()
    os.remove(linux_out)
    os.remove(windows_out)
    return linux, windows, middle - start, time.monotonic() - middle, report.stdout.strip()


def gl_differences(a, b, width):
    """(largest channel difference, pixels beyond the tolerance) between two RGBA frames."""
    row = width * 4
    largest, beyond = 0, 0
    for top in range(0, len(a), row):
        if a[top:top + row] == b[top:top + row]:
            continue
        for x in range(top, top + row, 4):
            d = max(abs(a[x] - b[x]), abs(a[x + 1] - b[x + 1]), abs(a[x + 2] - b[x + 2]),
                    abs(a[x + 3] - b[x + 3]))
            if d > GL_CHANNEL_TOLERANCE:
                beyond += 1
            largest = max(largest, d)
    return largest, beyond


def start_wine():
    """One wineserver for the whole run, the prefix made ready before the first test."""
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    os.makedirs(prefix, exist_ok=True)
    # A wineserver of an earlier run (the test before, ending) is let go first: a new
    # run started while it shuts down may find it gone under its feet.
    subprocess.run(["/usr/lib/wine/wineserver64", "-k"], check=False, stderr=subprocess.DEVNULL)
    subprocess.run(["/usr/lib/wine/wineserver64", "-w"], check=False)
    subprocess.run(["/usr/lib/wine/wineserver64", "-p"], check=False)
    subprocess.run([WINE64, "wineboot"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)


def setUpModule():
    start_wine()


def tearDownModule():
    subprocess.run(["/usr/lib/wine/wineserver64", "-k"], check=False)
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "summary.txt"), "w") as f:
        f.write("\n".join(summary) + "\n")
    print("\n" + "\n".join(summary), file=sys.stderr)


class StagedFolder(unittest.TestCase):
    """The folder that goes into the editors' lib/frei0r-1, as MLT meets it."""

    def test_frei0r_dlls_at_the_top_what_they_load_below(self):
        top = sorted(os.listdir(STAGE))
        self.assertEqual(top, sorted(["lumaweave_%s.dll" % d for d, _ in ROWS] + [PRIVATE]))
        below = sorted(os.listdir(os.path.join(STAGE, PRIVATE)))
        self.assertEqual(below, sorted(["%s.dll" % d for d, _ in ROWS] + [PLATFORM_DLL]))
        for name in top + below:
            # MLT names a service after the file name up to its first dot.
            self.assertNotIn(".", name[:-len(".dll")] if name.endswith(".dll") else name, name)

    def test_frei0r_dlls_export_the_api_and_import_the_system_only(self):
        for deliverable, _ in ROWS:
            with self.subTest(deliverable):
                dll = pe.read(os.path.join(STAGE, "lumaweave_%s.dll" % deliverable))
                self.assertEqual(dll.machine, pe.MACHINE_AMD64)
                self.assertTrue(dll.is_dll)
                self.assertEqual(sorted(dll.exports), FREI0R_API)
                imports = {name.lower() for name in dll.imports}
                self.assertLessEqual(imports, SYSTEM_DLLS, "imports beyond system DLLs")
                # lwplatform.dll only at its first call, loaded by path before that: a
                # delay import, whose descriptor GNU ld leaves out of the directory
                # table (its helper reads it directly), so its name is looked for.
                with open(os.path.join(STAGE, "lumaweave_%s.dll" % deliverable), "rb") as f:
                    self.assertIn(PLATFORM_DLL.encode(), f.read())

    def test_what_they_load_imports_the_system_and_the_platform_only(self):
        for name in os.listdir(os.path.join(STAGE, PRIVATE)):
            with self.subTest(name):
                dll = pe.read(os.path.join(STAGE, PRIVATE, name))
                self.assertEqual(dll.machine, pe.MACHINE_AMD64)
                imports = {n.lower() for n in dll.imports}
                allowed = SYSTEM_DLLS | ({PLATFORM_DLL} if name != PLATFORM_DLL else set())
                self.assertLessEqual(imports, allowed)


class SameFramesAsLinux(unittest.TestCase):
    """The DLLs under wine64 give the Linux modules' frames."""

    def compare(self, deliverable, tag, width, height, frames, *options):
        options = ["--size", "%dx%d" % (width, height), "--frames", str(frames)] + list(options)
        linux, windows, linux_s, windows_s, report = run_both(deliverable, tag, *options)
        self.assertEqual(len(linux), len(windows), "%s %s: frame count" % (deliverable, tag))
        frame = width * height * 4
        count = len(linux) // frame
        if deliverable in PIXEL:
            same = sum(linux[i:i + frame] == windows[i:i + frame] for i in range(0, len(linux), frame))
            self.assertEqual(same, count, "%s %s: %d of %d frames the same" % (deliverable, tag, same, count))
            detail = "%d/%d frames the same" % (same, count)
        else:
            worst, worst_beyond = 0, 0
            for i in range(0, len(linux), frame):
                largest, beyond = gl_differences(linux[i:i + frame], windows[i:i + frame], width)
                worst, worst_beyond = max(worst, largest), max(worst_beyond, beyond)
            self.assertLessEqual(worst_beyond, GL_EDGE_SHARE * width * height,
                                 "%s %s: pixels beyond %d levels" % (deliverable, tag, GL_CHANNEL_TOLERANCE))
            detail = "largest difference %d, at most %d pixels a frame beyond %d" % (
                worst, worst_beyond, GL_CHANNEL_TOLERANCE)
        # Frames that do not change at all would compare equal whatever the module did.
        self.assertNotEqual(windows[:frame], windows[-frame:], "%s %s: a still picture" % (deliverable, tag))
        summary.append("%-24s %-14s %s; Linux %.1f s, wine64 %.1f s (%s)" % (
            deliverable, tag, detail, linux_s, windows_s, report.replace("\n", ", ")))

    def test_every_module_at_320x240_with_presses(self):
        for deliverable, _ in ROWS:
            with self.subTest(deliverable):
                self.compare(deliverable, "320x240", 320, 240, FRAMES, "--press", PRESSES)

    def test_at_1920x1080(self):
        # Pixel effects are cheap at any size; a GL frame at 1080p under Wine costs a
        # good part of a second, so two of them stand for the rest.
        for deliverable in PIXEL + ["gl_room", "gl_flat_rotation"]:
            with self.subTest(deliverable):
                self.compare(deliverable, "1920x1080", 1920, 1080, 4, "--press", "up@1,down@2")

    def test_sixteen_bit_setting(self):
        for deliverable in ("mosaic", "feedback", "gl_room"):
            with self.subTest(deliverable):
                self.compare(deliverable, "sixteen-bit", 320, 240, FRAMES, "--press", PRESSES,
                             "--sixteen-bit")

    def test_instances_on_threads(self):
        # Three instances at once, each on a thread of its own and pressed at other
        # frames (f0r_update2, MLT's call): any state two shared would show.
        for deliverable in ("feedback", "h_wrapped_slide", "interlaced_composition", "gl_room"):
            with self.subTest(deliverable):
                self.compare(deliverable, "3-threads", 320, 240, FRAMES, "--press", PRESSES,
                             "--instances", "3", "--update2")


if __name__ == "__main__":
    unittest.main()
