#!/usr/bin/env python3
"""Frame times and peak memory of the windowed game entering the largest star
system a server may send (hostile_server.py's "manifest_at_bounds": every
manifest list at its bound, 28,673 bodies).

    python3 tools/scene_live_figures.py [--build build] [--busy 4] [--runs 3] [--after 45]

Each run starts its own virtual X server, the hostile server on a port the
system picks, and (with --busy N) N busy shell loops beside the game; then the
game, windowed on the software Vulkan driver, connects, builds the system,
flies in it for --after seconds once it is live, and quits. The frame probe
(tools/frame_probe, preloaded) notes when each frame was presented and the
peak resident memory. Every process started here is ended by its id.

Printed per run: the peak memory (VmHWM), the median frame and the longest
frame after the welcome arrived, the frame that made the system live (the
first frame presented after the "scene: built" log line), the longest frame
in the --after seconds after it, and how many frames there were longer than a
second and longer than three times the median; then the lengths of the
first frames from the live one on.
"""

import argparse
import datetime
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LOG_TIME = re.compile(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) .*?: (scene: [^(]*)")


def first_line(proc, limit):
    """The first line the process prints on standard output, within `limit` s."""
    end = time.time() + limit
    line = b""
    os.set_blocking(proc.stdout.fileno(), False)
    while time.time() < end:
        try:
            chunk = proc.stdout.read(1)
        except BlockingIOError:
            chunk = None
        if chunk:
            if chunk == b"\n":
                return line.decode()
            line += chunk
        else:
            time.sleep(0.01)
    return ""


def end(proc):
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def log_times(err):
    """(unix seconds, message) of the game's scene log lines."""
    out = []
    for m in LOG_TIME.finditer(err):
        t = datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
        out.append((t, m.group(2).strip()))
    return out


def one_run(args, run):
    work = tempfile.mkdtemp(prefix="qiv-scene-live-")
    procs = []
    try:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-noreset", "-nolisten",
                                 "tcp"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        display = first_line(xvfb, 10)
        if not display.isdigit():
            raise RuntimeError("the virtual X server did not start")
        server = subprocess.Popen([sys.executable, os.path.join(HERE, "peers", "hostile_server.py"),
                                   "manifest_at_bounds"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        procs.append(server)
        port = first_line(server, 10)
        if not port.isdigit():
            raise RuntimeError("the hostile server did not start")
        for _ in range(args.busy):
            procs.append(subprocess.Popen(["sh", "-c", "while :; do :; done"]))

        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, ".config"))
        with open(os.path.join(home, ".config", "qiv-talvor.cfg"), "w") as f:
            f.write("fullscreen=false\n")
        # A backstop only: the run is ended once the system has been live long enough.
        script = os.path.join(work, "script.txt")
        with open(script, "w") as f:
            f.write("900 quit\n")
        probe_out = os.path.join(work, "frames.txt")
        env = dict(os.environ, HOME=home, DISPLAY=":" + display, XAUTHORITY="",
                   LD_PRELOAD=os.path.abspath(os.path.join(args.build, "libqiv_frame_probe.so")),
                   QIV_FRAME_PROBE=probe_out)
        err_path = os.path.join(work, "game.err")
        with open(err_path, "wb") as err:
            game = subprocess.Popen(args.wrap.split() + [os.path.join(args.build, "qiv-talvor"), "--windowed", "--gpu=software",
                                     "--connect=127.0.0.1:" + port, "--player=Ann", "--script=" + script],
                                    cwd=args.build, env=env, stdout=subprocess.DEVNULL, stderr=err)
            procs.append(game)
            live_at = None
            deadline = time.time() + args.limit
            while game.poll() is None and time.time() < deadline:
                time.sleep(0.5)
                with open(err_path, "r", errors="replace") as f:
                    text = f.read()
                if live_at is None and "scene: built" in text:
                    live_at = time.time()
                if live_at is not None and time.time() - live_at > args.after + 2:
                    break
            if game.poll() is None:
                game.send_signal(signal.SIGTERM)  # SDL's quit: the probe writes at the end
                try:
                    game.wait(60)
                except subprocess.TimeoutExpired:
                    game.kill()
                    game.wait()
        with open(err_path, "r", errors="replace") as f:
            text = f.read()
        if args.log:
            with open("%s.%d" % (args.log, run), "w") as f:
                f.write(text)
            if os.path.exists(probe_out):
                shutil.copy(probe_out, "%s.%d.frames" % (args.log, run))
        presents, hwm = [], None
        if os.path.exists(probe_out):
            with open(probe_out) as f:
                for line in f:
                    k, v = line.split()
                    if k == "present":
                        presents.append(float(v))
                    elif k == "vmhwm_kb":
                        hwm = int(v)
        return summarise(args, run, presents, hwm, log_times(text), text)
    finally:
        for p in reversed(procs):
            end(p)
        shutil.rmtree(work, ignore_errors=True)


def summarise(args, run, presents, hwm, logs, text):
    manifest_at = next((t for t, m in logs if m.startswith("scene: manifest")), None)
    built_at = next((t for t, m in logs if m.startswith("scene: built")), None)
    frames = [(b, b - a) for a, b in zip(presents, presents[1:])]  # (end, length)
    if manifest_at is None or built_at is None or not frames:
        print("run %d: the system did not go live (%d frames)\n%s" % (run, len(presents), text[-3000:]))
        return None
    after = [f for f in frames if f[0] > manifest_at]
    median = statistics.median(x for _, x in after)
    live = next((x for e, x in frames if e > built_at), None)
    window = [x for e, x in frames if built_at < e <= built_at + args.after]
    longest_after_live = max(window[1:], default=0.0)  # the live frame itself is reported apart
    longest = max(x for _, x in after)
    over_s = sum(1 for _, x in after if x > 1.0)
    over_3m = sum(1 for _, x in after if x > 3 * median)
    print("run %d (%d busy loops): VmHWM %d MB; %d frames after the welcome: median %.3f s, longest %.3f s; "
          "live frame %.3f s (%.1f s after the welcome); longest in the %d s after it %.3f s; "
          "frames > 1 s: %d, > 3 x median: %d" %
          (run, args.busy, (hwm or 0) // 1024, len(after), median, longest, live or 0, built_at - manifest_at,
           args.after, longest_after_live, over_s, over_3m), flush=True)
    print("  the frames from the live one on: " + " ".join("%.2f" % x for x in window[:12]), flush=True)
    return hwm, median, longest, live


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--busy", type=int, default=0, help="busy loops beside the game")
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--after", type=int, default=45, help="seconds flown once the system is live")
    ap.add_argument("--log", help="keeps each run's game output in LOG.<run> and its frame times in LOG.<run>.frames")
    ap.add_argument("--wrap", default="", help="a command the game runs under (such as a profiler)")
    ap.add_argument("--limit", type=int, default=600, help="seconds a run may take at most")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    if not os.path.exists(os.path.join(args.build, "libqiv_frame_probe.so")):
        print("no frame probe in %s (build the target qiv_frame_probe)" % args.build, file=sys.stderr)
        return 2
    ok = True
    for run in range(1, args.runs + 1):
        ok = one_run(args, run) is not None and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
