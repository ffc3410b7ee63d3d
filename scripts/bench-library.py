"""The example's library at scale, for scripts/bench-library.sh (which builds,
sets up and runs this inside a private network, a display of its own and a
session bus). Prints each figure beside its goal.

Libraries of 100, 1,000, 5,000 and 20,000 tagged files are made once (copies
of a few small encoded tones, retagged with mutagen: 200 artists, 2,000
albums) and kept in the cache folder."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

import mutagen
from mutagen.easyid3 import EasyID3
from mutagen.easymp4 import EasyMP4

TOKEN = "5f1d3c9a0b7e4d2c8a6f1e3b9d7c5a40"
PORT = 3213
SIZES = [100, 1000, 5000, 20000]
HOST, RUNTIME, BACKEND, CACHE = sys.argv[1:5]
RUNS = int(os.environ.get("TAVRO_BENCH_RUNS", "3"))

# Two-second tones, small at a low rate: a few kB each.
SEEDS = {
    "mp3": "audioconvert ! lamemp3enc target=bitrate bitrate=32 cbr=true ! xingmux",
    "ogg": "audioconvert ! vorbisenc quality=0 ! oggmux",
    "m4a": "audioconvert ! voaacenc bitrate=16000 ! mp4mux",
    "flac": "audioconvert ! audioresample ! audio/x-raw,rate=8000 ! flacenc",
}


def seeds():
    folder = os.path.join(CACHE, "seeds")
    os.makedirs(folder, exist_ok=True)
    made = {}
    for ext, chain in SEEDS.items():
        file = os.path.join(folder, "seed." + ext)
        if not os.path.exists(file):
            subprocess.run(["gst-launch-1.0", "-q", "audiotestsrc", "wave=sine", "num-buffers=86", "samplesperbuffer=1024",
                            "!", "audio/x-raw,channels=1", "!"] + chain.split() +
                           ["!", "filesink", "location=" + file], check=True)
        made[ext] = file
    return made


def tag(file, i):
    ext = file.rsplit(".", 1)[1]
    tags = {"title": "Song %05d" % i, "artist": "Artist %03d" % (i % 200), "album": "Album %04d" % (i % 2000),
            "tracknumber": str(i % 12 + 1)}
    if ext == "mp3":
        audio = EasyID3()
        audio.update({k: [v] for k, v in tags.items()})
        audio.save(file)
    elif ext == "m4a":
        audio = EasyMP4(file)
        audio.update({k: [v] for k, v in tags.items()})
        audio.save()
    else:
        audio = mutagen.File(file)
        audio.update({k: [v] for k, v in tags.items()})
        audio.save()


def library(size):
    folder = os.path.join(CACHE, "library-%d" % size)
    if os.path.exists(os.path.join(folder, ".complete")):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    made = seeds()
    exts = list(made)
    for i in range(size):
        sub = os.path.join(folder, "Artist %03d" % (i % 200), "Album %04d" % (i % 2000))
        os.makedirs(sub, exist_ok=True)
        ext = exts[i % len(exts)]
        file = os.path.join(sub, "%05d.%s" % (i, ext))
        shutil.copyfile(made[ext], file)
        tag(file, i)
    open(os.path.join(folder, ".complete"), "w").close()
    return folder


def get(path, timeout=5):
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (PORT, path), headers={"X-Tavro-Token": TOKEN})
    with urllib.request.urlopen(request, timeout=timeout) as response:
        return json.loads(response.read())


def wait(check, seconds, pause=0.01):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            value = check()
            if value:
                return value
        except OSError:
            pass
        time.sleep(pause)
    raise RuntimeError("timed out")


def backend_env(music, data):
    env = dict(os.environ, TAVRO_BACKEND_TOKEN=TOKEN, TAVRO_MUSIC_DIR=music, TAVRO_DATA_DIR=data)
    env.pop("TAVRO_BACKEND_PORT", None)
    return env


def start_backend(music, data):
    return subprocess.Popen([RUNTIME, BACKEND], env=backend_env(music, data), cwd=os.path.dirname(BACKEND),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def first_scan(music, data, size):
    """Seconds from the backend's start to its first scan's end."""
    shutil.rmtree(data, ignore_errors=True)
    began = time.monotonic()
    process = start_backend(music, data)
    try:
        status = wait(lambda: (lambda s: not s["scanning"] and s["total"] > 0 and s)(get("/api/library/status")), 600)
        assert status["total"] == size and status["skipped"] == 0, status
        return time.monotonic() - began
    finally:
        stop(process)


def first_page_after_restart(music, data, size):
    """Seconds from the backend's start to its first page of the stored list."""
    began = time.monotonic()
    process = start_backend(music, data)
    try:
        page = wait(lambda: get("/api/tracks?offset=0&limit=200"), 30, pause=0.002)
        elapsed = time.monotonic() - began
        assert page["total"] == size, page["total"]
        wait(lambda: not get("/api/library/status")["scanning"], 120)
        return elapsed
    finally:
        stop(process)


def backend_memory_kb(music, data):
    """PSS of the backend alone, its stored index listed and the whole list
    asked for once, a few seconds after its scan ended (its workers gone)."""
    process = start_backend(music, data)
    try:
        wait(lambda: get("/api/tracks?offset=0&limit=1"), 30)
        wait(lambda: not get("/api/library/status")["scanning"], 120)
        get("/api/tracks", timeout=60)
        time.sleep(5)
        with open("/proc/%d/smaps_rollup" % process.pid) as f:
            return sum(int(line.split()[1]) for line in f if line.startswith("Pss:"))
    finally:
        stop(process)


def files_of(folder):
    for top, dirs, names in os.walk(folder):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in names:
            if not name.startswith("."):
                yield os.path.join(top, name)


def mutagen_scan(folder):
    began = time.monotonic()
    count = 0
    for file in files_of(folder):
        audio = mutagen.File(file, easy=True)
        if audio is not None:
            _ = (audio.get("title"), audio.get("artist"), audio.get("album"), audio.info.length)
            count += 1
    return time.monotonic() - began


def read_64k(folder):
    began = time.monotonic()
    for file in files_of(folder):
        with open(file, "rb") as f:
            f.read(65536)
    return time.monotonic() - began


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


class Host:
    """tavro-host --gui --console on the display and bus this runs under."""

    def __init__(self, music, home, pulse):
        # The host gives its backend a data folder in its own home: a second
        # run on the same home starts from the index the first one wrote.
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/.local/share", XDG_CONFIG_HOME=home + "/.config",
                   TAVRO_MUSIC_DIR=music, PULSE_SERVER=pulse)
        for name in ("TAVRO_BACKEND_TOKEN", "TAVRO_DATA_DIR"):
            env.pop(name, None)
        self.began = time.monotonic()
        self.process = subprocess.Popen([HOST, "--gui", "--console"], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1,
                                        start_new_session=True)

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        lines = []
        while True:
            got = self.process.stdout.readline()
            if not got:
                raise RuntimeError("the host ended")
            got = got.rstrip("\n")
            if got == "ok":
                return lines
            if got.startswith("error: "):
                raise RuntimeError(got)
            lines.append(got)

    def eval(self, script):
        lines = self.command("web eval " + script)
        return None if not lines or lines[-1] == "undefined" else json.loads(lines[-1])

    def tree(self):
        children = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                    children.setdefault(ppid, []).append(int(entry))
                except (OSError, IndexError, ValueError):
                    pass
        seen, queue = set(), [self.process.pid]
        while queue:
            p = queue.pop()
            if p not in seen:
                seen.add(p)
                queue.extend(children.get(p, []))
        return seen

    def memory_kb(self):
        """USS and PSS of the host's process tree."""
        uss = pss = 0
        for p in self.tree():
            try:
                with open("/proc/%d/smaps_rollup" % p) as f:
                    for line in f:
                        key, value = line.split()[:2]
                        if key == "Pss:":
                            pss += int(value)
                        elif key in ("Private_Clean:", "Private_Dirty:"):
                            uss += int(value)
            except OSError:
                pass
        return uss, pss

    def stop(self):
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


# How many tracks the page shows: the page API where it has one, else its rows.
SHOWN = ("(window.tavrum && tavrum.library) ? tavrum.library.tracks().length : "
         "document.querySelectorAll('#tracks > li').length")
HAS_LIBRARY_API = "Boolean(window.tavrum && window.tavrum.library)"


SCANNED = "(window.tavrum && tavrum.library) ? !tavrum.library.status().scanning : true"


def host_figures(music, size, pulse):
    """(seconds from the page's navigation start to the whole list shown
    after a restart, whether that is the page's own library API, USS kB,
    PSS kB, play to sound). A first run on a fresh home scans the folder and
    leaves its index; the second is measured."""
    home = tempfile.mkdtemp(prefix="tavro-bench-home-")
    first = Host(music, home, pulse)
    try:
        wait(lambda: first.eval(SHOWN) == size and first.eval(SCANNED), 600, pause=0.2)
    finally:
        first.stop()
    host = Host(music, home, pulse)
    try:
        wait(lambda: host.eval("document.readyState") == "complete", 60, pause=0.05)
        wait(lambda: host.eval(SHOWN) == size, 120, pause=0.02)
        shown_at = host.eval("performance.now()") / 1000
        # The goal counts from the page's load event, as a listener sees the
        # page there; the navigation's start is printed beside it.
        loaded_at = host.eval("performance.getEntriesByType('navigation')[0].loadEventEnd") / 1000
        api = host.eval(HAS_LIBRARY_API)
        time.sleep(5)  # the scan after the start has ended, the page drawn
        early = host.memory_kb()
        # The engines give back what the start left unused after a while of
        # rest: the steady state is the figure a listener lives with.
        time.sleep(35)
        uss, pss = host.memory_kb()
        play = play_to_sound(host)
        return shown_at, api, uss, pss, play, early, shown_at - loaded_at
    finally:
        host.stop()
        shutil.rmtree(home, ignore_errors=True)


PLAY = ("(() => { const p = window.__bench = { t0: performance.now() };"
        " const id = setInterval(() => { const s = tavrum.playback.state();"
        " if (s.position > 0.05) { p.t1 = performance.now(); clearInterval(id); } }, 5);"
        " tavrum.playback.play(); return true; })()")


def play_to_sound(host):
    """Seconds from tavrum.playback.play() to the position advancing."""
    host.eval(PLAY)
    took = wait(lambda: host.eval("window.__bench.t1 ? window.__bench.t1 - window.__bench.t0 : null"), 20, pause=0.05)
    return took / 1000


def line(what, value, goal, met):
    print("%-58s %12s   goal %-12s %s" % (what, value, goal, "met" if met else "NOT MET"))


def main():
    folders = {size: library(size) for size in SIZES}
    work = tempfile.mkdtemp(prefix="tavro-bench-library-")
    data = {size: os.path.join(work, "data-%d" % size) for size in SIZES}
    print("first scan (backend alone, no index):")
    scans = {}
    for size in SIZES:
        scans[size] = median([first_scan(folders[size], data[size], size) for _ in range(RUNS)])
        print("  %6d files  %8.3f s  %6.3f ms a file" % (size, scans[size], scans[size] / size * 1000))
    big = folders[20000]
    read_64k(big)  # the folder in the page cache for every reader alike
    reference = median([mutagen_scan(big) for _ in range(RUNS)])
    floor = median([read_64k(big) for _ in range(RUNS)])
    print("  python mutagen scan of the 20,000: %.3f s; the first 64 KiB of each: %.3f s" % (reference, floor))
    restart = median([first_page_after_restart(big, data[20000], 20000) for _ in range(RUNS)])
    backend_small = backend_memory_kb(folders[100], data[100])
    backend_large = backend_memory_kb(big, data[20000])

    pulse_dir = tempfile.mkdtemp(prefix="tavro-bench-pulse-")
    socket = os.path.join(pulse_dir, "native")
    pulse = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                              "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % socket,
                              "-L", "module-null-sink sink_name=speakers", "-L", "module-always-sink"],
                             env=dict(os.environ, HOME=pulse_dir, XDG_RUNTIME_DIR=pulse_dir,
                                      XDG_CONFIG_HOME=pulse_dir + "/config"),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait(lambda: os.path.exists(socket), 10)
        small = host_figures(folders[100], 100, "unix:" + socket)
        large = host_figures(big, 20000, "unix:" + socket)
    finally:
        pulse.terminate()
        pulse.wait()
        shutil.rmtree(pulse_dir, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)

    print()
    line("first scan of 20,000 / python mutagen scan", "%.2f x" % (scans[20000] / reference), "<= 1.0 x",
         scans[20000] <= reference)
    print("%-58s %12s" % ("first scan of 20,000 / first 64 KiB of each (floor)", "%.1f x" % (scans[20000] / floor)))
    line("backend alone: start to first page, 20,000 indexed", "%.3f s" % restart, "(no goal)", True)
    print("%-58s %12s" % ("backend alone PSS, 20,000 / 100 tracks (MB)", "%.0f / %.0f" % (
        backend_large / 1024, backend_small / 1024)))
    print("%-58s %12s" % ("host: page's navigation start to whole list, 20,000 indexed", "%.3f s" % large[0]))
    line("host: page's load to whole list shown, 20,000 indexed%s" % ("" if large[1] else " (old page: rows)"),
         "%.3f s" % large[6], "<= 1.0 s", large[6] <= 1.0)
    line("host tree PSS 5 s after the list, 20,000 / 100 tracks", "%.2f x" % (large[5][1] / small[5][1]), "<= 1.3 x",
         large[5][1] <= 1.3 * small[5][1])
    line("host tree PSS 40 s after the list, 20,000 / 100 tracks", "%.2f x" % (large[3] / small[3]), "<= 1.3 x",
         large[3] <= 1.3 * small[3])
    print("%-58s %12s" % ("  (40 s: PSS MB at 100 / 20,000; USS MB at 100 / 20,000)", "%.0f / %.0f; %.0f / %.0f" % (
        small[3] / 1024, large[3] / 1024, small[2] / 1024, large[2] / 1024)))
    line("play() to position advancing (100-track library)", "%.3f s" % small[4], "<= 0.5 s", small[4] <= 0.5)
    line("play() to position advancing (20,000-track library)", "%.3f s" % large[4], "<= 0.5 s", large[4] <= 0.5)


main()
