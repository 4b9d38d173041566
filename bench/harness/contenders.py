"""The programs the benchmarks run and the commands that give each the same work: the unit
through `tessel render -o null`, the floor (`tessel_floor`) and FFmpeg's CPU filters, fed one
still frame or generating every frame."""

import os
import re
import shutil
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

SEPIA_MIXER = "rr=0.393:rg=0.769:rb=0.189:gr=0.349:gg=0.686:gb=0.168:br=0.272:bg=0.534:bb=0.131"
# The unit's nine-tap blur is radius 4, sigma 4/3.
GBLUR = "gblur=sigma=1.3333333"


class Work:
    """One piece of work: the unit's composition and input variant, the floor's effect, and
    FFmpeg's pixel format (one the filter takes as it is, so that it does the same work: no 4:2:0
    shortcut, no conversion inside the filter) and filter."""

    def __init__(self, key, title, composition, variant, effect, ffmpeg_format, ffmpeg_filter):
        self.key = key
        self.title = title
        self.composition = composition
        self.variant = variant
        self.effect = effect
        self.ffmpeg_format = ffmpeg_format
        self.ffmpeg_filter = ffmpeg_filter


WORKS = [
    Work("matrix", "colour matrix", "Compositions/sepia.tessel", "", "sepia", "bgra",
         "colorchannelmixer=" + SEPIA_MIXER),
    Work("blur", "9-tap blur", "bench/blur9.tessel", "", "blur", "gbrap", GBLUR),
    # '2vuy' (uyvy422) to BGRA with the video-range matrix the unit takes for the frame's size.
    Work("2vuy", "'2vuy' unpack", "Compositions/identity.tessel", ":2vuy", "2vuy", "uyvy422",
         "scale=in_color_matrix={matrix}:in_range=tv,format=bgra"),
]


def ffmpeg_filter(work, size):
    """The work's FFmpeg filter; YCbCr in the matrix the unit takes for an image of that size
    without one of its own (BT.709 above 1024x576)."""
    width, height = (int(v) for v in size.split("x"))
    return work.ffmpeg_filter.replace("{matrix}", "bt709" if height > 576 or width > 1024 else "bt601")


def choose_works(text):
    keys = [work.key for work in WORKS]
    chosen = keys if text == "all" else text.split(",")
    unknown = set(chosen) - set(keys)
    if unknown:
        raise SystemExit("unknown work: %s (choose from %s)" % (", ".join(sorted(unknown)), ", ".join(keys)))
    return [work for work in WORKS if work.key in chosen]


def build(build_dir):
    """A Release tree of its own with tessel, the unit and the floor."""
    configure = ["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                 # -O2: g++ 12 at -O3 warns falsely in the standard library (-Wrestrict).
                 "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG", "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG",
                 "-DZELT_BUILD_TESTS=OFF", "-DZELT_BUILD_BENCH=ON", "-DZELT_BUILD_TOOLS=ON"]
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "tessel", "tessel_floor", "-j", "4"], check=True,
                   stdout=subprocess.DEVNULL)


class Commands:
    def __init__(self, build_dir):
        self.tessel = os.path.join(build_dir, "Tools", "tessel", "tessel")
        self.floor = os.path.join(build_dir, "bench", "floor", "tessel_floor")
        self.ffmpeg = shutil.which("ffmpeg")
        # The unit reads no developer's debug preferences.
        self.env = dict(os.environ, ZELT_PREFERENCES_DIR=os.path.join(build_dir, "bench-preferences"))

    def check_present(self, need_floor=True):
        for path in (self.tessel, self.floor) if need_floor else (self.tessel,):
            if not os.access(path, os.X_OK):
                raise SystemExit("missing %s (build it, or leave out --no-build)" % path)
        if not self.ffmpeg:
            raise SystemExit("ffmpeg is not installed")

    def unit(self, work, size, frames, still=True):
        """tessel fed the test pattern: one still frame held, or drawn anew for every frame."""
        return [self.tessel, "render", "-q", "-c", os.path.join(ROOT, work.composition), "-i",
                "testpattern:%s@30:%d%s%s" % (size, frames, ":still" if still else "", work.variant),
                "-o", "null"]

    def floor_command(self, work, size, frames, extra=()):
        return [self.floor, "--effect", work.effect, "--size", size, "--frames", str(frames), "--warmup", "0",
                *extra]

    def ffmpeg_command(self, work, size, frames, still=True):
        """FFmpeg's filter on its test source: one frame of it held (the `loop` filter), or
        generated and converted for every frame."""
        source = "testsrc2=size=%s:rate=30,format=%s" % (size, work.ffmpeg_format)
        if still:
            source += ",loop=loop=-1:size=1:start=0"
        return [self.ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", source,
                "-vf", ffmpeg_filter(work, size), "-frames:v", str(frames), "-f", "null", "-"]

    def renderer_name(self):
        output = subprocess.run(self.floor_command(WORKS[0], "64x36", 1), capture_output=True, text=True)
        found = re.search(r" on (.*): ", output.stdout)
        return found.group(1) if found else "unknown"
