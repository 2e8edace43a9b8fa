#!/usr/bin/python3
"""Turns the bench's per-run measurements into RESULTS.md and per-deletion.png.

Called by bench.sh; reads results.tsv (one line per run of a contender) and loads.tsv (the
1-minute load when each set of runs started).
"""

import argparse
import csv
import json
import os
import statistics
import subprocess
from collections import defaultdict

CONTENDERS = ["utm-prune", "floor", "libcurl", "python", "curl-jq"]
DESCRIPTION = {
    "utm-prune": "utm-prune",
    "floor": "floor: h2load -c 1 -m 1",
    "libcurl": "libcurl alone: curl_easy_perform",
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


FETCH_MODES = {
    "fetch": "fetch alone (GetUsers' request, the body only counted)",
    "fetch+decode": "fetch + decode (GetUsers)",
}
FETCH_PAIRS = [("fetch+decode", "fetch")]


def read_tsv(path, names):
    if not path or not os.path.exists(path):
        return []
    with open(path) as f:
        return [dict(zip(names, line.rstrip("\n").split("\t"))) for line in f if line.strip()]


def put_fetch(put, a, targets):
    rows = read_tsv(a.fetch, ["proto", "mode", "round", "seconds", "bytes", "users"])
    if not rows:
        return
    put("## Fetching against fetching and decoding, N = %s" % format(a.rss_size, ","))
    put("")
    put("`bench/fetch_bench`, linked with the tool's libraries, makes the collection request over "
        "one kept-alive connection, %d rounds, each round one request per way in a rotating "
        "order; medians with the fastest and slowest round." % a.fetch_rounds)
    put("")
    put("| server | way | median | spread | × fetch alone |")
    put("|---|---|---:|---:|---:|")
    medians = {}
    for proto in PROTOS:
        for mode in FETCH_MODES:
            s = sorted(float(r["seconds"]) for r in rows if r["proto"] == proto and r["mode"] == mode)
            if s:
                medians[(proto, mode)] = (statistics.median(s), s[0], s[-1])
        for mode in FETCH_MODES:
            if (proto, mode) not in medians:
                continue
            m, lo, hi = medians[(proto, mode)]
            base = dict(FETCH_PAIRS).get(mode)
            ratio = "%.2f" % (m / medians[(proto, base)][0]) if base and (proto, base) in medians else ""
            put("| %s | %s | %.3f s | %.3f–%.3f s | %s |" % (PROTOS[proto], FETCH_MODES[mode], m, lo, hi, ratio))
        for mode, base in FETCH_PAIRS:
            if (proto, mode) in medians and (proto, base) in medians:
                r = medians[(proto, mode)][0] / medians[(proto, base)][0]
                targets.append("- Fetching and decoding %s users within 1.5x of fetching them alone, "
                               "%s: %.2fx, %s." % (format(a.rss_size, ","), PROTOS[proto], r,
                                                   "**met**" if r <= 1.5 else "**not met**"))
    put("")


def put_rss_modes(put, a):
    rows = read_tsv(a.rss_modes, ["mode", "run", "rss_kib"])
    if not rows:
        return
    put("## Peak RSS of the retrieval alone, N = %s (collection %.1f MiB)"
        % (format(a.rss_size, ","), a.collection_bytes / MIB))
    put("")
    put("One request by `bench/fetch_bench`, peak RSS from GNU time, median of the runs.")
    put("")
    put("| way | peak RSS | × collection |")
    put("|---|---:|---:|")
    for mode in FETCH_MODES:
        s = [int(r["rss_kib"]) * 1024 for r in rows if r["mode"] == mode]
        if s:
            m = statistics.median(s)
            put("| %s | %.1f MiB | %.2f |" % (FETCH_MODES[mode], m / MIB, m / a.collection_bytes))
    put("")


def put_decode(put, a):
    if not a.decode or not os.path.exists(a.decode):
        return
    with open(a.decode) as f:
        benchmarks = json.load(f).get("benchmarks", [])
    if not benchmarks:
        return
    put("## Decoding in memory (`bench/decode_bench`, Google Benchmark)")
    put("")
    put("The body as the transport hands it over: to the streaming reader (UserReader) in pieces "
        "of 16 kB as it arrives; to the reader before it (DecodeUsers) in pieces of 1 MiB, kept "
        "whole until decoded. MB/s of body (10^6 bytes).")
    put("")
    put("| reader | N | body | time | MB/s | a user |")
    put("|---|---:|---:|---:|---:|---:|")
    for b in benchmarks:
        reader, path = b["name"].split("/", 1)
        n = int(b.get("users", 0))
        per_user = b["per_user"] * 1e9 if "per_user" in b else float("nan")
        time_s = b["real_time"] / {"ns": 1e9, "us": 1e6, "ms": 1e3, "s": 1}[b.get("time_unit", "ns")]
        body = b["bytes_per_second"] * time_s
        put("| %s | %s | %.1f MB | %.1f ms | %.0f | %.0f ns |"
            % (reader, format(n, ","), body / 1e6, time_s * 1e3, b["bytes_per_second"] / 1e6,
               per_user))
    put("")


def put_profile(put, a):
    rows = read_tsv(a.profile, ["proto", "part", "instructions"])
    if not rows:
        return
    put("## Instructions a deletion (callgrind), N = %s" % format(a.profile_size, ","))
    put("")
    put("The whole job under `valgrind --tool=callgrind` (`bench/profile.py` splits it along the "
        "call tree), and the floor's whole process. Instruction counts do not depend on the "
        "machine's load.")
    put("")
    protos = [p for p in PROTOS if any(r["proto"] == p for r in rows)]
    put("| part | " + " | ".join(PROTOS[p] for p in protos) + " |")
    put("|---|" + "---:|" * len(protos))
    parts = []
    for r in rows:
        if r["part"] not in parts:
            parts.append(r["part"])
    for part in parts:
        cells = []
        for p in protos:
            v = [r["instructions"] for r in rows if r["proto"] == p and r["part"] == part]
            cells.append(format(int(float(v[0])), ",") if v else "")
        put("| %s | %s |" % (part, " | ".join(cells)))
    put("")


def main():
    parser = argparse.ArgumentParser()
    for option in ["results", "loads", "out", "machine", "versions", "quiet-note", "rss-modes",
                   "fetch", "decode", "profile", "cpus"]:
        parser.add_argument("--" + option, default="")
    for option in ["rss-size", "collection-bytes", "runs", "script-runs", "smoke", "waited",
                   "fetch-rounds", "profile-size"]:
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
    put("- **libcurl alone**: `bench/libcurl_job.cpp`, the job's requests (the collection, then "
        "each DELETE, with the tool's headers) through the libcurl the tool links, one easy "
        "handle, `curl_easy_perform` each, and nothing of the tool's own: no rule, no decoding, "
        "no line printed. What the tool's transport could reach with that libcurl.")
    put("- **delayed**: through the bench's own delaying TCP relay on loopback (each chunk "
        "forwarded 0.5 ms after it arrives, both ways: 1 ms of round trip added; `tc netem` is "
        "not available on these kernels).")
    added = []
    for proto in PROTOS if sizes else []:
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
    put("- Figures are medians of %d runs (the bash script: %d), with the fastest and slowest "
        "run as the spread; wall time measured around the process, CPU time (user + system, "
        "children included) and peak RSS from GNU time. The server's CPU is not counted."
        % (a.runs, min(a.script_runs, a.runs)))
    if a.cpus.strip():
        server, client = a.cpus.split()
        put("- nginx (and the delaying relay) ran on CPU %s, each contender on CPU %s (`taskset`): "
            "unpinned, the two share or swap CPUs and runs spread widely." % (server, client))
    else:
        put("- Nothing was pinned to a CPU.")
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
    put("| link | server | N | contender | runs | wall (median) | spread | CPU | peak RSS "
        "| per deletion | × utm-prune | TLS connections a run | HTTP |")
    put("|---|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    for link in LINKS:
        for proto in PROTOS:
            for n in sizes:
                base = table.get((link, proto, n, "utm-prune"))
                for c in CONTENDERS:
                    row = table.get((link, proto, n, c))
                    if not row:
                        continue
                    ratio = "%.2f" % (row["wall"] / base["wall"]) if base else "-"
                    put("| %s | %s | %s | %s | %d | %.3f s | %.3f–%.3f s | %.3f s | %.1f MiB "
                        "| %s | %s | %s | %s |"
                        % (link, PROTOS[proto], format(n, ","), DESCRIPTION[c], row["runs"],
                           row["wall"], row["wall_min"], row["wall_max"], row["cpu"],
                           row["rss"] / MIB,
                           fmt_time_per_deletion(row["per_deletion"]), ratio,
                           connections_text(row["connections"]), " ".join(row["served"])))
    put("")
    if table:
        put("![time per deletion by contender](per-deletion.png)")
        put("")
    extra_targets = []
    put_fetch(put, a, extra_targets)
    put_rss_modes(put, a)
    put_decode(put, a)
    put_profile(put, a)

    # Targets.
    put("## Targets")
    put("")
    big = max(sizes) if sizes else 0

    def ratio_to_floor(link, proto, n):
        tool, floor = table.get((link, proto, n, "utm-prune")), table.get((link, proto, n, "floor"))
        return tool["wall"] / floor["wall"] if tool and floor else None

    def verdict(ok):
        return "**met**" if ok else "**not met**"

    # The whole job's time over the floor's: most of a request is libcurl's, more of it over
    # HTTP/2 (its frames) than over HTTP/1.1.
    limits = {"h2": 1.30, "h1": 1.25}
    for proto in PROTOS:
        r = ratio_to_floor("loopback", proto, big)
        if r is not None:
            put("- utm-prune within %.2fx of the floor at N = %s, %s, loopback: %.2fx, %s."
                % (limits[proto], format(big, ","), PROTOS[proto], r, verdict(r <= limits[proto])))
            bare, floor = (table.get(("loopback", proto, big, c)) for c in ("libcurl", "floor"))
            if bare:
                put("  - libcurl alone, the same requests and nothing of the tool's: %.2fx of the "
                    "floor; the tool %.2fx of libcurl alone."
                    % (bare["wall"] / floor["wall"], r * floor["wall"] / bare["wall"]))
    tool_runs = [r for r in runs if r["contender"] == "utm-prune"]
    tool_connections = sorted({int(r["connections"]) for r in tool_runs})
    put("- One TLS connection for the whole run, HTTP/2 and HTTP/1.1: utm-prune made %s "
        "connection(s) per run over %d runs, %s." % (
            connections_text(tool_connections), len(tool_runs),
            verdict(all(int(r["connections"]) == 1 for r in tool_runs))))
    for line in extra_targets:
        put(line)
    slower = []
    for (link, proto, n, c), row in sorted(table.items()):
        if c in ("python", "curl-jq"):
            tool = table.get((link, proto, n, "utm-prune"))
            if tool and tool["wall"] >= row["wall"]:
                slower.append("%s %s N=%d vs %s" % (link, proto, n, c))
    ratios = ["%.2fx" % (row["wall"] / table[(l, p, n, "utm-prune")]["wall"])
              for (l, p, n, c), row in sorted(table.items())
              if c in ("python", "curl-jq") and (l, p, n, "utm-prune") in table]
    if ratios:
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
        limit = 1.1 * a.collection_bytes + 16 * MIB
        wall = statistics.median(float(r["wall"]) for r in rss_runs)
        put("- Peak RSS at N = %s: %.1f MiB for a collection of %.1f MiB (%d bytes); the limit "
            "1.1 × collection + 16 MiB is %.1f MiB: %s. (median of %d runs of the whole job, "
            "loopback, HTTP/2; %.1f s a run.)"
            % (format(a.rss_size, ","), rss / MIB, a.collection_bytes / MIB, a.collection_bytes,
               limit / MIB, verdict(rss <= limit), len(rss_runs), wall))
    put("")

    with open(os.path.join(a.out, "RESULTS.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    if table:
        write_plot(table, sizes, a.out)


if __name__ == "__main__":
    main()
