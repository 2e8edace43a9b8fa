#!/usr/bin/env python3
"""Writes a stand-in appliance's user collection and the matching keep list.

    gen.py N DIR

DIR/users.json     the collection: N user objects with every key an appliance sends, compact
                   JSON; 90 % are remote and not kept, 5 % remote and kept (the first of them
                   Administrateur, kept without being listed), 5 % local
DIR/keep.txt       the keep list, CR LF lines: the kept remote names, the local ones, and a few
                   names the appliance does not have
DIR/deletions.txt  the request path of each deletion the job needs, in collection order
DIR/names.txt      the name of each user to delete, in the same order

Deterministic: the same N gives the same files.
"""

import json
import os
import random
import sys

FIRST = ["jean", "marie", "pierre", "sophie", "luc", "claire", "paul", "anne", "marc", "julie",
         "louis", "emma", "hugo", "lea", "nicolas", "camille", "thomas", "chloe", "antoine", "ines"]
LAST = ["dupont", "martin", "bernard", "durand", "lefebvre", "moreau", "laurent", "simon",
        "michel", "garcia", "david", "bertrand", "roux", "vincent", "fournier", "morel",
        "girard", "andre", "mercier", "blanc"]


def user(i, rng, authentication, name):
    first, last = rng.choice(FIRST), rng.choice(LAST)
    ref = "REF_AaaUse%s%06d" % (last[:5].capitalize(), i)
    remote = authentication == "remote"
    return {
        "_locked": "",
        "_ref": ref,
        "_type": "aaa/user",
        "acc_managed": False,
        "allowed_networks": [],
        "authentication": authentication,
        "backend_update": remote,
        "clearpass": "",
        "comment": "Synchronised from the directory" if remote else "",
        "email_primary": "%s.%s%d@example.lan" % (first, last, i),
        "email_secondary": [],
        "enabled": True,
        "lastauth_backend": "adirectory" if remote else "",
        "lastauth_facility": rng.choice(["webadmin", "userportal", "ssl_vpn", "ipsec"]),
        "lastauth_time": 1_700_000_000 + rng.randrange(30_000_000),
        "loc": "",
        "md4hash": "" if remote else "%032X" % rng.getrandbits(128),
        "name": name,
        "network": "REF_NetHos%s%06d" % (last[:5].capitalize(), i),
        "pop3_accounts": [],
        "ras_ip": "0.0.0.0",
        "ras_online": False,
        "realname": "%s %s" % (first.capitalize(), last.capitalize()),
        "sender_blacklist": [],
        "sender_whitelist": [],
        "status": True,
        "use_ras_ip": False,
        "user_preferences": "REF_AaaUsePref%06d" % i,
        "x509_cert": "",
        "x509_cert_gost": "",
    }


def main():
    n, out = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(n)
    users, keep, deletions, names = [], [], [], []
    for i in range(n):
        slot = i % 20
        if i == 0:
            users.append(user(i, rng, "remote", "Administrateur"))
        elif slot == 10:
            users.append(user(i, rng, "local", "local%06d" % i))
            keep.append(users[-1]["name"])
        elif slot == 0:
            users.append(user(i, rng, "remote", "kept%06d" % i))
            keep.append(users[-1]["name"])
        else:
            u = user(i, rng, "remote", "%s.%s%06d" % (rng.choice(FIRST), rng.choice(LAST), i))
            users.append(u)
            deletions.append("/api/objects/aaa/user/" + u["_ref"])
            names.append(u["name"])
    keep += ["absent%d" % k for k in range(5)]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "users.json"), "w") as f:
        # One object a line: compact, yet readable when looked at.
        f.write("[\n" + ",\n".join(json.dumps(u, separators=(",", ":")) for u in users) + "\n]\n")
    with open(os.path.join(out, "keep.txt"), "w", newline="") as f:
        f.write("".join(name + "\r\n" for name in keep))
    with open(os.path.join(out, "deletions.txt"), "w") as f:
        f.write("".join(p + "\n" for p in deletions))
    with open(os.path.join(out, "names.txt"), "w") as f:
        f.write("".join(name + "\n" for name in names))


if __name__ == "__main__":
    main()
