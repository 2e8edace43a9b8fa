#!/usr/bin/python3
"""The job as a Python script with requests.Session (one kept-alive connection).

    prune.py KEEP_LIST HOST TOKEN CA_FILE
"""

import sys
from urllib.parse import quote

import requests


def main():
    keep_list, host, token, ca = sys.argv[1:5]
    with open(keep_list, encoding="utf-8-sig", newline="") as f:
        keep = set(f.read().split("\r\n"))
    keep.add("Administrateur")
    base = "https://%s:4444/api/objects/aaa/user/" % host
    session = requests.Session()
    session.verify = ca
    session.auth = ("token", token)
    session.headers["Content-Type"] = "application/json"
    answer = session.get(base)
    answer.raise_for_status()
    for user in answer.json() or []:
        if user.get("authentication") != "remote" or user.get("name") in keep:
            continue
        print("Deleting user:", user["name"], flush=True)
        session.delete(base + quote(user["_ref"], safe=""),
                       headers={"X-Restd-Err-Ack": "all", "X-Restd-Lock-Override": "yes"})
    print("ended !", flush=True)


if __name__ == "__main__":
    main()
