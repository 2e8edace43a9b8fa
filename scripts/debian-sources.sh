# Sourced by the scripts that build libraries from Debian's source packages (linux-libs.sh,
# mingw-libs.sh), and by their test (tests/scripts/debian_sources.sh): each package is taken
# from the Debian release the project names for it, whatever else the machine's apt sources
# list, unpacked with Debian's patches and then the project's own, and built once into a cache.
#
# Reads: apt's listing of source versions (apt-cache madison); the project's deb-src entry,
# /etc/apt/sources.list.d/utm-prune-src.sources (written, and apt updated, when it differs);
# the project's patches, scripts/patches/PACKAGE-*.patch; each fetched package's .dsc,
# debian/patches/series and debian/changelog. From the caller: `cache` (the cache's folder) and
# `offer_key` (a hash of the versions on offer) before enter_cache, a function `log` for
# use_built's message, and TAKE_OFF (optional: Debian's patches to take off again, by name).
#
# Sets, once sourced: `patch_dir` (scripts/patches), `sudo` ("sudo" unless root) and
# `sources_entry`. enter_cache sets `work` (a build folder of its own, with src/ in it, removed
# at exit by the EXIT trap it sets), `prefix` (empty until use_built names the build's folder)
# and `started` (SECONDS then), and holds the cache's lock on descriptor 9. In `work`, SOURCES
# records what went in and each logged step leaves NAME.log.
#
# Defines, for the callers: suite_versions, ensure_sources, fetch_source, dsc_of, unpack,
# patches_of, source_date, run_logged, enter_cache, use_built and complete_build, each described
# where it is defined (suites_of, sources_entry_text, record and cache_found serve them).

patch_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/patches

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# A Debian release's suites: the release itself, its point updates and its security updates.
suites_of() {
  case $1 in
  12) echo "bookworm bookworm-updates bookworm-security" ;;
  13) echo "trixie trixie-updates trixie-security" ;;
  *) return 1 ;;
  esac
}

# The project's own deb-src entry names every suite it takes sources from; another entry on the
# machine may list more, which the choice of versions below ignores.
sources_entry=/etc/apt/sources.list.d/utm-prune-src.sources
sources_entry_text() {
  cat <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates trixie trixie-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security trixie-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
}

# The source versions of PACKAGE that the suites of RELEASE list, newest first.
suite_versions() {
  local package=$1 suites
  suites=" $(suites_of "$2") "
  apt-cache madison "$package" 2>/dev/null |
    awk -F' [|] ' -v suites="$suites" '
      $3 ~ / Sources$/ { split($3, where, " "); sub("/.*", "", where[2])
        if (index(suites, " " where[2] " ")) print $2 }' |
    sed 's/^ *//; s/ *$//' | sort -u | sort -r -V
}

# Makes sure the project's entry is there and apt has read it.
ensure_sources() {
  local log_name=$1
  if [ "$(cat "$sources_entry" 2>/dev/null)" != "$(sources_entry_text)" ]; then
    printf '%s: writing the deb-src entry %s\n' "$log_name" "$sources_entry" >&2
    sources_entry_text | $sudo tee "$sources_entry" >/dev/null
    $sudo apt-get update -qq 2>/dev/null >&2
  elif [ -z "$(suite_versions curl 13)" ] || [ -z "$(suite_versions curl 12)" ]; then
    $sudo apt-get update -qq 2>/dev/null >&2
  fi
}

# Fetches the newest version of PACKAGE that RELEASE's suites list and the archive really
# serves (a mirror may list a security update whose files it does not have yet); prints it.
fetch_source() {
  local package=$1 release=$2 version
  for version in $(suite_versions "$package" "$release"); do
    if (cd "$work/src" && apt-get source -qq --download-only "$package=$version" >/dev/null 2>&1)
    then
      echo "$version"
      return 0
    fi
    printf '%s %s: not served by the archive, trying an older version\n' "$package" "$version" >&2
  done
  printf '%s: no source package of Debian %s could be fetched\n' "$package" "$release" >&2
  return 1
}

# The .dsc file of a fetched PACKAGE VERSION.
dsc_of() {
  echo "$work/src/${1}_${2#*:}.dsc"
}

# What went in, one line each: PACKAGE KIND FILE SHA256 (KIND: dsc, debian, taken-off, project).
record() {
  echo "$1 $2 $3 $(sha256sum <"$4" | cut -c1-64)" >>"$work/SOURCES"
}

# Unpacks with Debian's patches applied, then the project's own; records them. Patches named in
# TAKE_OFF (Debian's, by file name) are taken off again. Prints the source folder.
unpack() {
  local package=$1 version=$2 dir=$work/src/$1 dsc
  dsc=$(dsc_of "$package" "$version")
  (cd "$work/src" && dpkg-source -q -x "$dsc" "$dir" >/dev/null 2>&1)
  record "$package" dsc "$(basename "$dsc")" "$dsc"
  local patch taken_off=()
  if [ -f "$dir/debian/patches/series" ]; then
    for patch in $(sed -e 's/#.*//' -e 's/[[:space:]].*//' "$dir/debian/patches/series"); do
      case " ${TAKE_OFF:-} " in
      *" $patch "*)
        taken_off=("$patch" "${taken_off[@]}") # the last applied comes off first
        record "$package" taken-off "debian/patches/$patch" "$dir/debian/patches/$patch"
        ;;
      *) record "$package" debian "debian/patches/$patch" "$dir/debian/patches/$patch" ;;
      esac
    done
  fi
  for patch in "${taken_off[@]}"; do
    patch -d "$dir" -p1 -R -s <"$dir/debian/patches/$patch"
  done
  for patch in "$patch_dir/$package"-*.patch; do
    [ -f "$patch" ] || continue
    patch -d "$dir" -p1 -s <"$patch" >&2
    record "$package" project "$(basename "$patch")" "$patch"
  done
  echo "$dir"
}

# The project's patches of PACKAGE, in the order they are applied (for a cache key).
patches_of() {
  local patch
  for patch in "$patch_dir/$1"-*.patch; do
    [ -f "$patch" ] && cat "$patch"
  done
  true
}

# The time stamps a package's build may write: its Debian changelog's last entry.
source_date() {
  dpkg-parsechangelog -l "$1/debian/changelog" -STimestamp
}

# Runs a step with its output in $work/NAME.log, shown (its end) only when it fails.
run_logged() {
  local name=$1
  shift
  if ! "$@" >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log" >&2
    printf '%s failed: %s\n' "$name" "$*" >&2
    return 1
  fi
}

# Prints the cache's build that the versions on offer lead to (`cache`, `offer_key`) and ends
# the script, when there is one. Otherwise takes the cache's lock (two runs at once wait for
# each other; the other may have built it meanwhile) and makes a build folder of its own,
# `work`, removed at exit, with `prefix` unless that build was completed (its VERSIONS).
cache_found() {
  [ -f "$cache/$offer_key/VERSIONS" ] || return 1
  readlink -f "$cache/$offer_key"
}
enter_cache() {
  cache_found && exit 0
  $sudo mkdir -p "$cache"
  [ -w "$cache" ] || $sudo chown "$(id -u):$(id -g)" "$cache"
  exec 9>"$cache/.lock"
  flock 9
  cache_found && exit 0
  work=$(mktemp -d "$cache/build.XXXXXX")
  prefix=""
  trap 'rm -rf "$work"; [ -z "$prefix" ] || [ -f "$prefix/VERSIONS" ] || rm -rf "$prefix"' EXIT
  mkdir -p "$work/src"
  started=$SECONDS
}

# Ends the script with the cache's build KEY when it is complete (saying so by the caller's
# `log`), leading the sources on offer to it (`offer_key`), so that a later run fetches
# nothing. Otherwise makes `prefix`, its folder, afresh.
use_built() {
  prefix=$cache/$1
  if [ -f "$prefix/VERSIONS" ]; then
    ln -sfn "$1" "$cache/$offer_key"
    log "the sources on offer make $prefix, already built"
    echo "$prefix"
    exit 0
  fi
  rm -rf "$prefix"
  mkdir -p "$prefix"
}

# Marks the build in `prefix` complete, its VERSIONS read from standard input, written last,
# and leads the sources on offer to it. Builds cut short leave no VERSIONS and are removed;
# complete ones stay for the clones that still use them.
complete_build() {
  local old
  cp "$work/SOURCES" "$prefix/SOURCES"
  cat >"$prefix/VERSIONS"
  ln -sfn "$(basename "$prefix")" "$cache/$offer_key"
  for old in "$cache"/*/; do
    [ -f "$old/VERSIONS" ] || rm -rf "$old"
  done
}
