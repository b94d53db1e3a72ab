#!/usr/bin/python3
"""A power cut for the crash test: the updater and every process it started stop in one instant.

The unpacker runs in a session of its own, so neither the updater's process group nor its session
reaches it. The updater is put in a control group of its own (cgroup v2) before its run starts;
its children are born there whatever session they take. The cut freezes the whole group, notes
what the working folder and the processes show at that instant, and kills the group at once
(cgroup.kill). Without a writable cgroup v2 hierarchy it falls back to stopping the updater and
then each of its descendants with SIGSTOP before any is killed.

  powercut.py join PID
      put process PID in a control group of its own; prints its path (nothing without cgroup v2).
      The group can be removed (rmdir) once its parent has reaped the updater.
  powercut.py watch --pid PID --work DIR [--cgroup PATH] [--at AIM [--bytes B] [--count N] [--after MS]]
                    [--deadline S]
      watch the run of PID in working folder DIR from now on. Phases, as seen from outside:
        download  a partial download in the staging folder (zeltoupdate.novo/*.zupart)
        unpack    a process of the updater's other than itself (the unpacker) alive
        snapshot  a database's snapshot being written (dados/*.zusnap.zutmp)
        copy      the old program being kept aside (zeltoupdate.antigo/Vostrane.exe.zupart)
        rebuild   the program being rebuilt from a patch (zeltoupdate.novo/descompactado/Vostrane.exe
                  beside the patches' folder zeltoupdate.novo/deltas)
        scripts   from the first script the log records to the end of the run (measured: to the
                  last script the log records)
        commit    the journal says the release is being committed (etapa=confirmar)
        putback   the journal says the site is being put back (etapa=restaurar)
      Without --at it only watches until the run ends (the log's "==== Fim" or the process gone)
      and prints "PHASE FIRST-MS LAST-MS" for each phase seen. With --at it cuts the power --after
      MS milliseconds after the aim is reached, or at the deadline or the run's end if it never is,
      and prints one line saying what the cut hit. Aims:
        start     the watch's start
        copy      B bytes of the old program copied aside
        unpack    the unpacker's B bytes written (B = 0: the unpacker started)
        snapshot  B bytes of the snapshot written
        rebuild   B bytes of the program rebuilt
        scripts   N scripts recorded in the log
        commit, putback  the journal showing that step
"""

import argparse
import os
import re
import signal
import sys
import time

PARTIAL = re.compile(r"^.+\.zupart$")
STAGING = "zeltoupdate.novo"
SET_ASIDE_PARTIAL = "zeltoupdate.antigo/Vostrane.exe.zupart"
SNAPSHOT_PARTIAL = re.compile(r"^.+\.zusnap\.zutmp$")
PATCHES = "zeltoupdate.novo/deltas"
REBUILT = "zeltoupdate.novo/descompactado/Vostrane.exe"
JOURNAL = "zeltoupdate.journal"
LOG = "zeltoupdate.log"
PHASES = ("download", "rebuild", "unpack", "snapshot", "copy", "scripts", "commit", "putback")
STAGES = {"commit": "etapa=confirmar", "putback": "etapa=restaurar"}


def cgroup2_root():
    with open("/proc/mounts", encoding="utf-8") as mounts:
        for line in mounts:
            fields = line.split()
            if len(fields) > 2 and fields[2] == "cgroup2":
                return fields[1]
    return None


def join(pid):
    root = cgroup2_root()
    if root is None:
        return ""
    path = os.path.join(root, f"zelto-powercut-{pid}")
    try:
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, "cgroup.procs"), "w", encoding="ascii") as procs:
            procs.write(str(pid))
        # A kernel without cgroup.kill cannot cut the whole group in one instant.
        if not os.path.exists(os.path.join(path, "cgroup.kill")):
            raise OSError("no cgroup.kill")
    except OSError:
        try:
            os.rmdir(path)
        except OSError:
            pass
        return ""
    return path


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            return file.read()
    except OSError:
        return ""


def running(pid):
    """Whether PID is a process that has not ended (a zombie has)."""
    stat = read(f"/proc/{pid}/stat")
    return bool(stat) and stat[stat.rfind(")") + 2:][:1] not in ("Z", "X")


def descendants(pid):
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = read(f"/proc/{entry}/stat")
            # The name in parentheses may hold spaces: the fields after its closing one are fixed.
            tail = stat[stat.rfind(")") + 2:].split()
            if len(tail) > 1:
                parents.setdefault(int(tail[1]), []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


class Run:
    def __init__(self, pid, work, cgroup):
        self.pid = pid
        self.work = work
        self.cgroup = cgroup
        self.log_path = os.path.join(work, LOG)
        self.log_from = os.path.getsize(self.log_path) if os.path.exists(self.log_path) else 0
        self.log_text = ""
        self.start = time.monotonic()
        self.reached = None
        self.late = False

    def now_ms(self):
        return (time.monotonic() - self.start) * 1000.0

    def processes(self):
        if self.cgroup:
            return [int(p) for p in read(os.path.join(self.cgroup, "cgroup.procs")).split()]
        return [self.pid] + descendants(self.pid)

    def others(self):
        return [p for p in self.processes() if p != self.pid and running(p)]

    def unpacker_written(self, unpacker=None):
        """Bytes the unpacker wrote so far (its processes' write calls)."""
        total = 0
        for p in self.others() if unpacker is None else unpacker:
            match = re.search(r"^wchar: (\d+)", read(f"/proc/{p}/io"), re.M)
            total += int(match.group(1)) if match else 0
        return total

    def new_log(self):
        try:
            with open(self.log_path, "rb") as log:
                log.seek(self.log_from + len(self.log_text.encode("utf-8")))
                self.log_text += log.read().decode("utf-8", errors="replace")
        except OSError:
            pass
        return self.log_text

    def listing(self, folder):
        path = os.path.join(self.work, folder)
        return os.listdir(path) if os.path.isdir(path) else []

    def snapshot_written(self):
        """Bytes of the snapshot being written, or None when none is."""
        for name in self.listing("dados"):
            if SNAPSHOT_PARTIAL.match(name):
                try:
                    return os.path.getsize(os.path.join(self.work, "dados", name))
                except OSError:
                    pass
        return None

    def rebuilt(self):
        """Bytes of the program rebuilt from a patch so far, or None when no rebuild is under way."""
        if not os.path.isdir(os.path.join(self.work, PATCHES)):
            return None
        try:
            return os.path.getsize(os.path.join(self.work, REBUILT))
        except OSError:
            return None

    def stage(self):
        return read(os.path.join(self.work, JOURNAL))

    def active(self):
        log = self.new_log()
        seen = set()
        if any(PARTIAL.match(n) for n in self.listing(STAGING)):
            seen.add("download")
        if os.path.exists(os.path.join(self.work, SET_ASIDE_PARTIAL)):
            seen.add("copy")
        if self.others():
            seen.add("unpack")
        if self.snapshot_written() is not None:
            seen.add("snapshot")
        if self.rebuilt() is not None:
            seen.add("rebuild")
        if re.search(r"  Script \S+ em ", log) and "==== Fim" not in log:
            seen.add("scripts")
        journal = self.stage()
        for phase, word in STAGES.items():
            if word in journal:
                seen.add(phase)
        return seen

    def ended(self):
        return not running(self.pid) or "==== Fim" in self.new_log()

    def freeze(self):
        if self.cgroup:
            with open(os.path.join(self.cgroup, "cgroup.freeze"), "w", encoding="ascii") as freeze:
                freeze.write("1")
            deadline = time.monotonic() + 5
            while "frozen 1" not in read(os.path.join(self.cgroup, "cgroup.events")):
                if time.monotonic() > deadline:
                    raise SystemExit("powercut: the control group did not freeze")
                time.sleep(0.0005)
            return self.processes()
        stopped = []
        while True:
            fresh = [p for p in [self.pid] + descendants(self.pid) if p not in stopped]
            if not fresh:
                return stopped
            for p in fresh:
                try:
                    os.kill(p, signal.SIGSTOP)
                except ProcessLookupError:
                    pass
                stopped.append(p)

    def kill(self, frozen):
        if self.cgroup:
            with open(os.path.join(self.cgroup, "cgroup.kill"), "w", encoding="ascii") as kill:
                kill.write("1")
        else:
            for p in frozen:
                try:
                    os.kill(p, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 10
        while any(running(p) for p in frozen):
            if time.monotonic() > deadline:
                raise SystemExit("powercut: a process outlived the cut")
            time.sleep(0.001)
        if self.cgroup:
            try:
                with open(os.path.join(self.cgroup, "cgroup.freeze"), "w", encoding="ascii") as freeze:
                    freeze.write("0")
            except OSError:
                pass

    def picture(self, frozen):
        """What the cut hit, as one line."""

        def size(name):
            path = os.path.join(self.work, name)
            return f"{os.path.getsize(path) / 1048576:.1f} MB" if os.path.exists(path) else "absent"

        unpacker = [read(f"/proc/{p}/comm").strip() or str(p) for p in frozen if p != self.pid]
        if unpacker:
            unpacker.append(f"({self.unpacker_written() / 1048576:.1f} MB written)")
        lines = [l for l in self.new_log().splitlines() if l.strip()]
        last = lines[-1].split("  ", 1)[-1] if lines else "(nothing logged in this run)"
        return (f"Vostrane.exe {size('Vostrane.exe')}, Vostrane.old {size('Vostrane.old')}, "
                f"kept copy {size(SET_ASIDE_PARTIAL)}, Vostrane.rar {size('Vostrane.rar')}, "
                f"unpacker {' '.join(unpacker) or 'not running'}; last logged: {last}")


def aimed(run, args, first):
    """Whether the instant to cut has come: the aim's own condition, then --after ms more. A copy
    or an unpack that ended between two looks without reaching the aim counts as reached, late."""
    if run.reached is None:
        if args.at == "start":
            reached = True
        elif args.at == "copy":
            try:
                reached = os.path.getsize(os.path.join(run.work, SET_ASIDE_PARTIAL)) >= args.bytes
            except OSError:
                reached = run.late = "copy" in first
        elif args.at == "unpack":
            unpacker = run.others()
            reached = bool(unpacker) and run.unpacker_written(unpacker) >= args.bytes
            if not unpacker and "unpack" in first:
                reached = run.late = True
        elif args.at == "snapshot":
            written = run.snapshot_written()
            reached = written is not None and written >= args.bytes
            if written is None and "snapshot" in first:
                reached = run.late = True
        elif args.at == "rebuild":
            written = run.rebuilt()
            reached = written is not None and written >= args.bytes
            if written is None and "rebuild" in first:
                reached = run.late = True
        elif args.at in STAGES:
            reached = STAGES[args.at] in run.stage()
        else:
            reached = len(re.findall(r"  Script \S+ em ", run.new_log())) >= args.count
        if reached:
            run.reached = run.now_ms()
    return run.reached is not None and run.now_ms() >= run.reached + args.after


def watch(args):
    run = Run(args.pid, args.work, args.cgroup)
    first, last = {}, {}
    deadline = run.start + args.deadline
    looked = -1e9
    scripts_logged = 0
    while True:
        now = run.now_ms()
        # A look at every phase costs more than the aim's own test: not at every turn while aiming.
        if not args.at or now - looked >= 5:
            looked = now
            for phase in run.active():
                first.setdefault(phase, now)
                if phase != "scripts":
                    last[phase] = now
            # The scripts end with the last one recorded, not with the run: the time a script takes
            # is what aims a cut inside one.
            logged = len(re.findall(r"  Script \S+ em ", run.new_log()))
            if logged > scripts_logged:
                scripts_logged = logged
                last["scripts"] = now
        if args.at:
            if aimed(run, args, first) or time.monotonic() > deadline or run.ended():
                break
        elif run.ended() or time.monotonic() > deadline:
            for phase in PHASES:
                if phase in first:
                    print(f"{phase} {first[phase]:.0f} {last[phase]:.0f}")
            return 0
        time.sleep(0.0005)

    frozen = run.freeze()
    at = run.now_ms()
    hit = sorted(run.active(), key=PHASES.index)
    picture = run.picture(frozen)
    run.kill(frozen)
    aim = {"start": "", "copy": f" at {args.bytes / 1048576:.1f} MB copied",
           "unpack": f" at {args.bytes / 1048576:.1f} MB unpacked",
           "snapshot": f" at {args.bytes / 1048576:.1f} MB of the snapshot", "scripts": f" after {args.count} scripts",
           "rebuild": f" at {args.bytes / 1048576:.1f} MB rebuilt",
           "commit": "", "putback": ""}[args.at]
    if run.reached is None:
        aim = f"{args.at}{aim}: never came"
    else:
        aim = f"{args.at}{aim} +{args.after:.0f} ms{': ended before it, cut just after' if run.late else ''}"
    print(f"cut at {at:.0f} ms (aimed: {aim}); hit: {' '.join(hit) or 'none of the watched phases'}; {picture}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    joining = commands.add_parser("join")
    joining.add_argument("pid", type=int)
    watching = commands.add_parser("watch")
    watching.add_argument("--pid", type=int, required=True)
    watching.add_argument("--work", required=True)
    watching.add_argument("--cgroup", default="")
    watching.add_argument("--at", choices=("start",) + PHASES)
    watching.add_argument("--after", type=float, default=0.0)
    watching.add_argument("--bytes", type=int, default=0)
    watching.add_argument("--count", type=int, default=1)
    watching.add_argument("--deadline", type=float, default=300.0)
    args = parser.parse_args()
    if args.command == "join":
        print(join(args.pid))
        return 0
    return watch(args)


if __name__ == "__main__":
    sys.exit(main())
