"""The versions the project pins, as resource.py and bom.py check them against what a built
file names: LIBRARY=VERSION holds when LIBRARY's Debian version is VERSION's release, upstream
(8.14.1: 8.14.1-2+deb13u7) or a release line (3.5: 3.5.10-1~deb13u1)."""


def check_pins(check, where, named, pins):
    versions = dict((name, version) for name, version in named)
    for pin in pins:
        library, wanted = pin.split("=", 1)
        got = versions.get(library, "")
        upstream = got.split(":", 1)[-1].split("-", 1)[0]
        check(upstream == wanted or upstream.startswith(wanted + "."),
              f"{where}: {library} {got or '(none)'}, pinned to {wanted}")
