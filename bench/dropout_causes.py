#!/usr/bin/env python3
"""Who was late when a note had a dropout: the player's render thread, or the
sound server's own thread that runs the graph.

    perf record -k mono -a -o DIR/perf.data \
        -e sched:sched_switch --filter 'next_prio < 100 || prev_prio < 100' \
        -e sched:sched_wakeup --filter 'prio < 100' &
    SINK_LATENCY_KEEP=DIR ROWS=... LOADS=... bench/sink_latency.sh build 60
    kill -INT %1
    bench/dropout_causes.py DIR

For each row sink_latency.sh kept in DIR (its `play` output, with the render
thread's id, and the verbose analysis, with each dropout's time at the sink),
this prints how long the render thread waited to run after each wake-up
(woken -> on a CPU), the longest waits and which process held the CPU
meanwhile (a kernel without preemption lets a thread in a system call keep
the CPU from a real-time thread until it returns), whether any of them was
the player's own process, and the same for the server thread that wakes the
render thread every cycle. Then, for each dropout, which of the two waited
more than 1.5 ms around it ("neither": both ran on time, as far as the
guest kernel saw). Times are CLOCK_MONOTONIC, as steady_clock's.
"""
import collections
import glob
import re
import subprocess
import sys

LATE = 1.5e-3  # seconds: a wait this long leaves too little of a 5.3 ms cycle


def events(perf_data):
    out = subprocess.run(['perf', 'script', '-F', 'pid,tid,cpu,time,event,trace', '-i', perf_data],
                         capture_output=True, text=True, check=True).stdout
    evs, tgid = [], {}
    for line in out.splitlines():
        m = re.match(r'\s*(\d+)/(\d+)\s+\[(\d+)\]\s+([\d.]+):\s+sched:(\w+):\s+(.*)', line)
        if not m:
            continue
        pid, tid, cpu, t, kind, rest = m.groups()
        tgid[int(tid)] = int(pid)
        evs.append((float(t), kind, rest, int(tid)))
    return evs, tgid


def waits(evs, tid):
    """(wait, running_at, holder_comm, holder_tid) per wake-up of `tid`."""
    woken, out = None, []
    for t, kind, rest, _ in evs:
        if kind == 'sched_wakeup':
            if re.search(r'\bpid=%d\b' % tid, rest) and woken is None:
                woken = t
        else:
            m = re.search(r'prev_comm=(.*) prev_pid=(\d+) .*next_pid=(\d+)', rest)
            if int(m.group(3)) == tid:
                if woken is not None:
                    out.append((t - woken, t, m.group(1), int(m.group(2))))
                woken = None
    return out


def summary(name, ws, tgid, own):
    ds = sorted(w[0] for w in ws)
    n = len(ds)
    late = [w for w in ws if w[0] > 1e-3]
    mine = [w for w in late if tgid.get(w[3]) == own]
    holders = collections.Counter(w[2] for w in late)
    print('  %s: %d wake-ups; wait median %.3f ms, p99 %.3f, max %.3f; over 1 ms %d (CPU held by the player\'s '
          'own process: %d), over 2 ms %d; held by %s' % (
              name, n, ds[n // 2] * 1e3, ds[int(n * .99)] * 1e3, ds[-1] * 1e3, len(late), len(mine),
              sum(d > 2e-3 for d in ds), ', '.join('%s %d' % kv for kv in holders.most_common(4))))


def worst_around(ws, g):
    near = [w for w in ws if w[1] - w[0] < g + 0.008 and w[1] > g - 0.012]
    return max(near) if near else None


def main(d):
    evs, tgid = events(d + '/perf.data')
    for play in sorted(glob.glob(d + '/*.play')):
        base = play[:-len('.play')]
        tid = next(int(l.split()[-1]) for l in open(play) if l.startswith('render_cost'))
        gaps = [int(l.split()[-2]) / 1e9 for l in open(base + '.figures') if 'gap of' in l]
        ws = waits(evs, tid)
        if not ws:
            print(base.split('/')[-1], ': no scheduling events for thread', tid)
            continue
        print(base.split('/')[-1], '(%d notes with a dropout)' % len({l.split(':')[0] for l in open(base + '.figures')
                                                                      if 'gap of' in l}))
        own = tgid.get(tid)
        summary('render thread %d' % tid, ws, tgid, own)
        wakers = collections.Counter(cur for t, kind, rest, cur in evs
                                     if kind == 'sched_wakeup' and re.search(r'\bpid=%d\b' % tid, rest))
        server = wakers.most_common(1)[0][0]
        sw = [w for w in waits(evs, server) if ws[0][1] < w[1] < ws[-1][1]]
        summary('server thread %d' % server, sw, tgid, own)
        for g in gaps:
            r, s = worst_around(ws, g), worst_around(sw, g)
            who = 'server late' if s and s[0] > LATE else 'player late' if r and r[0] > LATE else 'neither'
            fmt = lambda w: '%.3f ms (CPU held by %s)' % (w[0] * 1e3, w[2]) if w else 'not woken'
            print('    dropout at %.4f s: %-11s render thread waited %s, server thread %s' % (g, who, fmt(r), fmt(s)))


if __name__ == '__main__':
    main(sys.argv[1])
