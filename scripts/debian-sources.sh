# Functions shared by the scripts that build libraries from Debian's
# sources (build-win32-deps.sh, build-jpegli.sh): sourced, never run. The
# caller sets RELEASE and NEWER_RELEASE (bookworm and trixie), newer_entry
# (the deb-src entry file's path without its extension) and HOST_PKGS, and
# defines log and die.

# Installs whatever of HOST_PKGS is missing.
ensure_host_packages() {
  local missing
  missing=$(comm -23 <(printf '%s\n' "${HOST_PKGS[@]}" | sort -u) \
    <(dpkg-query -W -f='${db:Status-Abbrev}${Package}\n' "${HOST_PKGS[@]}" 2>/dev/null \
      | sed -n 's/^ii *//p' | sort -u))
  [ -z "$missing" ] && return 0
  [ "$(id -u)" = 0 ] || die "missing packages (install them as root):" $missing
  log "installing:" $missing
  export DEBIAN_FRONTEND=noninteractive
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null \
    || { apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing >/dev/null; }
}

# Source entries for trixie on the archives apt already uses, as
# scripts/setup.sh writes bookworm's: the release, its updates and its
# security updates. deb-src alone, never deb.
ensure_newer_sources() {
  [ -s "$newer_entry.sources" ] || [ -s "$newer_entry.list" ] && return 0
  [ "$(id -u)" = 0 ] || die "no deb-src entry for $NEWER_RELEASE yet (run this script once as root)"
  local out
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    out=$newer_entry.sources
    awk -v from="$RELEASE" -v to="$NEWER_RELEASE" '
      function flush(  i, s, n, w) {
        if (binary && suites != "") {
          for (i = 1; i <= nl; ++i) print lines[i]
          print ""
        }
        nl = 0; binary = 0; suites = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ {
        binary = (" " $0 " ") ~ / deb /
        lines[++nl] = "Types: deb-src"; next
      }
      /^Suites:/ {
        suites = ""
        for (i = 2; i <= NF; ++i)
          if ($i == from || $i == from "-updates" || $i == from "-security") {
            w = $i; sub("^" from, to, w); suites = suites " " w
          }
        lines[++nl] = "Suites:" suites; next
      }
      { lines[++nl] = $0 }
      END { flush() }' /etc/apt/sources.list.d/debian.sources > "$out.new"
  elif [ -f /etc/apt/sources.list ]; then
    out=$newer_entry.list
    awk -v from="$RELEASE" -v to="$NEWER_RELEASE" '
      $1 != "deb" { next }
      {
        i = 2
        if ($i ~ /^\[/) while ($i !~ /\]$/ && i < NF) ++i
        if ($i ~ /^\[/ || $i ~ /\]$/) ++i
        s = i + 1
        if ($s != from && $s != from "-updates" && $s != from "-security") next
        sub("^" from, to, $s); $1 = "deb-src"; print
      }' /etc/apt/sources.list > "$out.new"
  else
    die "no apt sources to take the archive from"
  fi
  [ -s "$out.new" ] || { rm -f "$out.new"; die "no $RELEASE entries in the apt sources to derive $NEWER_RELEASE's from"; }
  mv -f "$out.new" "$out"
  log "added source entries for $NEWER_RELEASE ($out); running apt-get update"
  apt-get update -qq || log "warning: apt-get update failed; $NEWER_RELEASE's sources may be missing"
}

# The release whose sources a suite holds: the release itself, its updates
# and its security updates; nothing for any other suite (backports).
release_of() {
  local r
  for r in "$RELEASE" "$NEWER_RELEASE"; do
    case $1 in "$r" | "$r"-updates | "$r"-security) echo "$r" ;; esac
  done
}

# Debian version strings from stdin, newest first.
versions_newest_first() {
  local sorted=() v i j
  while read -r v; do
    [ -n "$v" ] || continue
    sorted+=("$v")
    for ((i = ${#sorted[@]} - 1; i > 0; --i)); do
      j=$((i - 1))
      dpkg --compare-versions "${sorted[$i]}" gt "${sorted[$j]}" || break
      v=${sorted[$i]}; sorted[$i]=${sorted[$j]}; sorted[$j]=$v
    done
  done
  [ "${#sorted[@]}" -eq 0 ] || printf '%s\n' "${sorted[@]}"
}

# "STATUS URL" for each URL, from HEAD requests sent all at once: the
# package lists name sources that a partial mirror does not hold.
ask_archive() {
  local args=() u
  for u in "$@"; do args+=(-o /dev/null "$u"); done
  curl -sLI --parallel --parallel-max 32 --connect-timeout 5 --max-time 20 \
    -w '%{http_code} %{url}\n' "${args[@]}" </dev/null 2>/dev/null || true
}
