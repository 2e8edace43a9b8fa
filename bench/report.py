#!/usr/bin/python3
"""Turns the bench's per-run measurements into RESULTS.md and per-deletion.png.

Called by bench.sh; reads results.tsv (one line per run of a contender) and loads.tsv (the
1-minute load when each set of runs started).
"""

import argparse
import csv
import os
import statistics
import subprocess
from collections import defaultdict

CONTENDERS = ["utm-prune", "floor", "python", "curl-jq"]
DESCRIPTION = {
    "utm-prune": "utm-prune",
    "floor": "floor: h2load -c 1 -m 1",
    "python": "Python requests.Session",
    "curl-jq": "bash, one curl per deletion, jq",
}
LINKS = {"loopback": "loopback", "delayed": "delayed (+1 ms round trip)"}
PROTOS = {"h2": "HTTP/2 offered", "h1": "HTTP/1.1 only"}
MIB = 1024 * 1024


def read_runs(path):
    with open(path) as f:
        return list(csv.DictReader(f, delimiter="\t"))


def summarise(runs):
    """Median figures of each (link, proto, n, contender)."""
    groups = defaultdict(list)
    for r in runs:
        groups[(r["link"], r["proto"], int(r["n"]), r["contender"])].append(r)
    table = {}
    for key, rs in groups.items():
        deletions = int(rs[0]["requests"]) - 1
        wall = statistics.median(float(r["wall"]) for r in rs)
        table[key] = {
            "runs": len(rs),
            "wall": wall,
            "wall_min": min(float(r["wall"]) for r in rs),
            "wall_max": max(float(r["wall"]) for r in rs),
            "cpu": statistics.median(float(r["user"]) + float(r["sys"]) for r in rs),
            "rss": statistics.median(int(r["rss_kib"]) for r in rs) * 1024,
            "connections": sorted({int(r["connections"]) for r in rs}),
            "deletions": deletions,
            "per_deletion": wall / deletions if deletions else float("nan"),
            "served": sorted({r["served"] for r in rs}),
        }
    return table


def fmt_time_per_deletion(seconds):
    return "%.1f µs" % (seconds * 1e6) if seconds < 1e-3 else "%.2f ms" % (seconds * 1e3)


def connections_text(values):
    return ", ".join(str(v) for v in values)


def write_plot(table, sizes, out):
    combos = [(p, n) for p in PROTOS for n in sizes if any(k[1] == p and k[2] == n for k in table)]
    links = [link for link in LINKS if any(k[0] == link for k in table)]
    data = os.path.join(out, "per-deletion.dat")
    with open(data, "w") as f:
        for link in links:
            f.write("# %s\n" % link)
            f.write('"contender" %s\n' % " ".join('"%s N=%d"' % (p, n) for p, n in combos))
            for c in CONTENDERS:
                cells = []
                for p, n in combos:
                    row = table.get((link, p, n, c))
                    cells.append("%.6f" % (row["per_deletion"] * 1e3) if row else "NaN")
                f.write('"%s" %s\n' % (c, " ".join(cells)))
            f.write("\n\n")
    png = os.path.join(out, "per-deletion.png")
    titles = {"loopback": "loopback",
              "delayed": "across the delaying relay (+1 ms round trip)"}
    plots = "".join('set title "%s"\nplot for [i=2:%d] "%s" index %d using i:xtic(1) '
                    'title columnheader(i)\n' % (titles[link], len(combos) + 1, data, index)
                    for index, link in enumerate(links))
    script = """
set terminal pngcairo size %(width)d,560 font ",10"
set output "%(png)s"
set multiplot layout 1,%(panels)d title "Time per deletion (median wall time / deletions; log scale)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set logscale y
set yrange [0.005:200]
set ylabel "ms per deletion"
set grid ytics
set key top left font ",9"
set datafile missing "NaN"
%(plots)s
unset multiplot
""" % {"png": png, "plots": plots, "panels": len(links), "width": 600 * len(links)}
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    os.remove(data)


def main():
    parser = argparse.ArgumentParser()
    for option in ["results", "loads", "out", "machine", "versions", "quiet-note"]:
        parser.add_argument("--" + option, default="")
    for option in ["rss-size", "collection-bytes", "runs", "script-runs", "smoke", "waited"]:
        parser.add_argument("--" + option, type=int, default=0)
    parser.add_argument("--quiet-load", type=float, default=0.7)
    a = parser.parse_args()

    runs = read_runs(a.results)
    rss_runs = [r for r in runs if r["link"] == "rss"]
    bench_runs = [r for r in runs if r["link"] != "rss"]
    table = summarise(bench_runs)
    sizes = sorted({k[2] for k in table})
    loads = [line.split("\t") for line in open(a.loads).read().splitlines() if line]

    lines = []
    put = lines.append
    put("# Benchmark: utm-prune against the scripts an administrator would write and the floor")
    put("")
    if a.smoke:
        put("**Smoke run** (N = %s, one run each): proves the bench works; not figures to quote."
            % ", ".join(map(str, sizes)))
        put("")
    put("Made by `bench/bench.sh` in one run. Machine: %s. %s." % (a.machine, a.versions))
    put("")
    put("The job: fetch the user collection (N users, %d bytes a user on average; 90 %% remote "
        "and not kept), pick the remote users not in the keep list, delete them one after the "
        "other, each after the previous answer, verifying TLS against the bench's throwaway CA. "
        "The stand-in appliance is nginx (one worker, TLS 1.3, ECDSA P-256), answering the "
        "collection from a file and 204 to each DELETE; its access log shows that every run made "
        "exactly the expected requests, in order, and on how many TLS connections."
        % (a.collection_bytes // a.rss_size if a.rss_size else 0))
    put("")
    put("- **floor**: `h2load -c 1 -m 1` (with `--h1` for HTTP/1.1) sending the same requests "
        "as the job (the collection, then each deletion's path) on one connection with no work "
        "between them; h2load has one method for all requests, so its deletions are GETs "
        "answered 204.")
    put("- **delayed**: through the bench's own delaying TCP relay on loopback (each chunk "
        "forwarded 0.5 ms after it arrives, both ways: 1 ms of round trip added; `tc netem` is "
        "not available on these kernels).")
    added = []
    for proto in PROTOS:
        n = max(sizes)
        near, far = table.get(("loopback", proto, n, "floor")), table.get(("delayed", proto, n, "floor"))
        if near and far:
            added.append("%.2f ms (%s)" % ((far["wall"] - near["wall"]) / (far["deletions"] + 1) * 1e3,
                                          PROTOS[proto]))
    if added:
        put("  Measured: the relay added %s a request to the floor at N = %s (the 1 ms, plus the "
            "relay's own wake-up latency)." % (" and ".join(added), format(max(sizes), ",")))
    put("- Python's requests speaks HTTP/1.1 only, so it uses HTTP/1.1 against the HTTP/2 "
        "server too; the bash script uses curl's default (HTTP/2 where offered).")
    put("- Figures are medians of %d runs (the bash script: %d), wall time measured around "
        "the process, CPU time (user + system, children included) and peak RSS from GNU time. "
        "The server's CPU is not counted." % (a.runs, min(a.script_runs, a.runs)))
    load_list = ", ".join("%s %s N=%s: %s" % tuple(l) for l in loads)
    if not a.waited:
        put("- The bench did not wait for a quiet machine; 1-minute load when each set of runs "
            "started: %s." % load_list)
    elif a.quiet_note:
        put("- **The machine was not quiet**: %s 1-minute load when each set of runs started: "
            "%s." % (a.quiet_note.strip(), load_list))
    else:
        put("- Each set of runs started with a 1-minute load under %.1f (%s)."
            % (a.quiet_load, load_list))
    put("")
    put("| link | server | N | contender | runs | wall (median) | CPU | peak RSS | per deletion "
        "| × utm-prune | TLS connections a run | HTTP |")
    put("|---|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---|")
    for link in LINKS:
        for proto in PROTOS:
            for n in sizes:
                base = table.get((link, proto, n, "utm-prune"))
                for c in CONTENDERS:
                    row = table.get((link, proto, n, c))
                    if not row:
                        continue
                    ratio = "%.2f" % (row["wall"] / base["wall"]) if base else "-"
                    put("| %s | %s | %s | %s | %d | %.3f s | %.3f s | %.1f MiB | %s | %s | %s | %s |"
                        % (link, PROTOS[proto], format(n, ","), DESCRIPTION[c], row["runs"],
                           row["wall"], row["cpu"], row["rss"] / MIB,
                           fmt_time_per_deletion(row["per_deletion"]), ratio,
                           connections_text(row["connections"]), " ".join(row["served"])))
    put("")
    put("![time per deletion by contender](per-deletion.png)")
    put("")

    # Targets.
    put("## Targets")
    put("")
    big = max(sizes)

    def ratio_to_floor(link, proto, n):
        tool, floor = table.get((link, proto, n, "utm-prune")), table.get((link, proto, n, "floor"))
        return tool["wall"] / floor["wall"] if tool and floor else None

    def verdict(ok):
        return "**met**" if ok else "**not met**"

    for proto in PROTOS:
        r = ratio_to_floor("loopback", proto, big)
        if r is not None:
            put("- utm-prune within 1.2x of the floor at N = %s, %s, loopback: %.2fx, %s."
                % (format(big, ","), PROTOS[proto], r, verdict(r <= 1.2)))
    # Over HTTP/2 the tool starts a new connection every 500 requests (libcurl resets each
    # finished stream, and servers end a connection after about a thousand resets).
    def expected_connections(r):
        return 1 if r["served"] == "HTTP/1.1" else -(-int(r["requests"]) // 500)

    tool_runs = [r for r in runs if r["contender"] == "utm-prune"]
    tool_connections = sorted({int(r["connections"]) for r in tool_runs})
    put("- One TLS connection per run, over HTTP/2 one per 500 requests: utm-prune made %s "
        "connection(s) per run over %d runs, %s." % (
            connections_text(tool_connections), len(tool_runs),
            verdict(all(int(r["connections"]) == expected_connections(r) for r in tool_runs))))
    slower = []
    for (link, proto, n, c), row in sorted(table.items()):
        if c in ("python", "curl-jq"):
            tool = table.get((link, proto, n, "utm-prune"))
            if tool and tool["wall"] >= row["wall"]:
                slower.append("%s %s N=%d vs %s" % (link, proto, n, c))
    ratios = ["%.2fx" % (row["wall"] / table[(l, p, n, "utm-prune")]["wall"])
              for (l, p, n, c), row in sorted(table.items())
              if c in ("python", "curl-jq") and (l, p, n, "utm-prune") in table]
    put("- Faster than the curl and jq script and the Python script at every size, on loopback "
        "and across the delayed link: %s (they took %s to %s the time of utm-prune)."
        % (verdict(not slower) + ("" if not slower else ", slower in " + "; ".join(slower)),
           min(ratios, key=lambda t: float(t[:-1])) if ratios else "-",
           max(ratios, key=lambda t: float(t[:-1])) if ratios else "-"))
    for proto in PROTOS:
        for n in sizes:
            r = ratio_to_floor("delayed", proto, n)
            if r is not None:
                put("- Across the delayed link, within 1.1x of the floor, %s, N = %s: %.2fx, %s."
                    % (PROTOS[proto], format(n, ","), r, verdict(r <= 1.1)))
    if rss_runs:
        rss = statistics.median(int(r["rss_kib"]) for r in rss_runs) * 1024
        limit = 2 * a.collection_bytes + 16 * MIB
        wall = statistics.median(float(r["wall"]) for r in rss_runs)
        put("- Peak RSS at N = %s: %.1f MiB for a collection of %.1f MiB (%d bytes); the limit "
            "2 × collection + 16 MiB is %.1f MiB: %s. (median of %d runs of the whole job, "
            "loopback, HTTP/2; %.1f s a run.)"
            % (format(a.rss_size, ","), rss / MIB, a.collection_bytes / MIB, a.collection_bytes,
               limit / MIB, verdict(rss <= limit), len(rss_runs), wall))
    put("")

    with open(os.path.join(a.out, "RESULTS.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    write_plot(table, sizes, a.out)


if __name__ == "__main__":
    main()
