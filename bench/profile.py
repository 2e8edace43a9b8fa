#!/usr/bin/python3
"""Splits a callgrind profile of the whole job into instructions a deletion, by part.

    profile.py --proto h2 --deletions D --tool callgrind.out --floor callgrind-floor.out

Prints one line a part, tab-separated: proto, part, instructions a deletion. The parts come
from inclusive costs along the call tree (callgrind_annotate --tree=calling); a function that is
not in the profile (an older or newer reader, say) counts 0. Instruction counts do not depend on
what else the machine runs, so these figures compare across runs and machines of one kind.
"""

import argparse
import re
import subprocess
from collections import defaultdict

LINE = re.compile(r"^\s*([\d,]+) \([ \d.%]+\)\s+([*>])\s+(.*?)(?: \(([\d,]+)x\))? \[[^\]]*\]$")


def read_tree(path):
    """{function: inclusive}, {(caller, callee): inclusive}, program total."""
    out = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--tree=calling", path],
                         capture_output=True, text=True, check=True).stdout
    total = 0
    inclusive = {}
    calls = defaultdict(int)
    current = None
    for line in out.splitlines():
        if line.rstrip().endswith("PROGRAM TOTALS"):
            total = int(line.split()[0].replace(",", ""))
            continue
        m = LINE.match(line)
        if not m:
            continue
        cost, mark, name = int(m.group(1).replace(",", "")), m.group(2), m.group(3)
        prefix, _, rest = name.partition(":")
        if prefix == "???" or "/" in prefix:  # the file the function is in
            name = rest
        if mark == "*":
            current = name
            inclusive[name] = cost
        elif current is not None:
            calls[(current, name)] += cost
    return inclusive, calls, total


def cost_of(table, pattern):
    """The summed cost of the entries whose function name matches `pattern` at its start."""
    regex = re.compile(pattern)
    return sum(v for k, v in table.items() if regex.match(k))


def call_cost(calls, caller, callee):
    rc, re_ = re.compile(caller), re.compile(callee)
    return sum(v for (a, b), v in calls.items() if rc.match(a) and re_.match(b))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--proto", required=True)
    parser.add_argument("--deletions", type=int, required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--floor", required=True)
    a = parser.parse_args()

    inc, calls, total = read_tree(a.tool)
    d = a.deletions
    ns = r"(utm_prune::)?"
    run = cost_of(inc, ns + r"Run\(")
    delete = cost_of(inc, ns + r"utm::DeleteUser\(")
    get = cost_of(inc, ns + r"utm::GetUsers[\[(]")
    # The reader: the streaming one (fed inside libcurl's transfer of the collection), or the
    # one of a whole body before it.
    decode = (cost_of(inc, ns + r"utm::DecodeUsers\(")
              + cost_of(inc, ns + r"utm::json::detail::StreamReader::(Feed|Finish)[\[(]"))
    delete_send = call_cost(calls, ns + r"utm::DeleteUser\(", ns + r"utm::UtmClient::Do[\[(]")
    delete_build = call_cost(calls, ns + r"utm::DeleteUser\(", ns + r"utm::UtmClient::NewRequest\(")
    url_check = call_cost(calls, ns + r"utm::UtmClient::NewRequest\(", r"curl_url")
    others = (cost_of(inc, ns + r"(http|utm)::Transport::Create[\[(]")
              + cost_of(inc, ns + r"(http|utm)::Transport::~Transport")
              + cost_of(inc, ns + r"ReadKeepList\("))

    _, _, floor_total = read_tree(a.floor)
    rows = [
        ("the whole process", total / d),
        ("a deletion, all in", delete / d),
        ("  carrying it: the transport and libcurl", delete_send / d),
        ("  building the request", delete_build / d),
        ("    of which the URL check", url_check / d),
        ("  the deletion's own work (escaping, headers)", (delete - delete_send - delete_build) / d),
        ("decoding the collection", decode / d),
        ("fetching the collection (without decoding)", (get - decode) / d),
        ("the run's own work (printing, keep-list look-up, freeing the records)",
         (run - delete - get - others) / d),
        ("start-up and exit (loading, TLS set-up, keep list)", (total - run + others) / d),
        ("floor: h2load, the whole process a request", floor_total / (d + 1)),
    ]
    for part, value in rows:
        print("%s\t%s\t%.0f" % (a.proto, part, value))


if __name__ == "__main__":
    main()
