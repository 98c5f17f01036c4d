"""A smoke run of the 32-bit product: every i686 DLL driven by the i686 lwhost.exe under
Wine's 32-bit loader beside wine64 (WoW64), its 32-bit code run by qemu-i386 (or by the
kernel, when scripts/windows.sh is told to and the kernel can). Each plug-in is
identified, created, given the 20 frames, keys and play of the x86_64 tests and released;
its output must equal the x86_64 build's on the same input: bit-identical for the pixel
plug-ins, within the x86_64 tests' GL tolerance for the GL ones (both render through
Wine's OSMesa, but with a 32-bit and a 64-bit Mesa).

Run by `bash scripts/windows.sh test --i386`; the figures go to
build-windows/test/summary-i386.txt.
"""
import os
import time
import unittest

import windows_test as wt

# LW_I386_PLUGINS="gl_room mosaic" runs those only (a start under qemu costs minutes).
SELECTED = os.environ.get("LW_I386_PLUGINS", "").split() or [p for p, _, _ in wt.PLUGINS]

# Under qemu a start of Wine's 32-bit loader takes minutes on a busy machine.
START_TIMEOUT = 900


def setUpModule():
    wt.start_wine()


def tearDownModule():
    wt.stop_wine("summary-i386.txt")


def timed_run(plugin, output, arch, frames=wt.FRAMES):
    start = time.monotonic()
    report = wt.run_windows(plugin, output, arch=arch, frames=frames, timeout=START_TIMEOUT)
    return report, time.monotonic() - start


class ThirtyTwoBitProduct(unittest.TestCase):
    def test_start_of_the_32_bit_host(self):
        # No frame: what a start costs, Wine's 32-bit loader, the DLL's load and release.
        report, seconds = timed_run("mosaic", os.path.join(wt.OUT, "i386_start.raw"), "i686",
                                    frames=0)
        self.assertEqual((report["check"], report["create"]), ("1", "1"))
        wt.note("i686 start (load, identify, create, release, no frame): %.2f s" % seconds)

    def test_every_dll_as_the_64_bit_build(self):
        wt.note("i686 DLLs against the x86_64 build (%d frames each, keys %s, play at %s):"
                % (wt.FRAMES, wt.KEYS, wt.PLAY_AT))
        for plugin in SELECTED:
            with self.subTest(plugin):
                ours_path = os.path.join(wt.OUT, plugin + "_i686.raw")
                theirs_path = os.path.join(wt.OUT, plugin + "_x86_64.raw")
                wt.run_windows(plugin, theirs_path)
                report, seconds = timed_run(plugin, ours_path, "i686")
                self.assertEqual((report["check"], report["create"], report["failed"]),
                                 ("1", "1", "0"))
                self.assertTrue(report["name"])
                ours, theirs = wt.frames_of(ours_path), wt.frames_of(theirs_path)
                self.assertEqual(len(ours), wt.FRAMES)
                self.assertEqual(len(theirs), wt.FRAMES)
                identical = sum(a == b for a, b in zip(ours, theirs))
                figures = "%.2f ms a frame (fastest %.2f), %.1f s the run" % (
                    float(report["ms_per_frame"]), float(report["fastest_ms"]), seconds)
                if plugin in wt.GL:
                    differences = [wt.gl_difference(a, b) for a, b in zip(ours, theirs)]
                    worst = max(beyond for _, beyond in differences)
                    self.assertLessEqual(worst, wt.GL_EDGE_PIXELS)
                    differing = sum(d for d, _ in differences)
                    wt.note("  %-26s %2d/%d frames identical, %5.3f%% of pixels differ, at most "
                            "%d a frame by more than %d steps, %s"
                            % (plugin, identical, wt.FRAMES,
                               100.0 * differing / (wt.FRAMES * wt.W * wt.H), worst,
                               wt.GL_CHANNEL_TOLERANCE, figures))
                else:
                    self.assertEqual(identical, wt.FRAMES)
                    wt.note("  %-26s %2d/%d frames bit-identical, %s"
                            % (plugin, identical, wt.FRAMES, figures))
                wt.write_png(os.path.join(wt.OUT, plugin + "_i686_last.png"), ours[-1])


if __name__ == "__main__":
    unittest.main()
