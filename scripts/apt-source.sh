# Sourced by the Windows build scripts: source packages of this machine's Debian
# release, downloaded with apt's own tools and checked against pinned SHA-256.
# shellcheck shell=bash

# apt's options for a private configuration whose source entries are derived
# from this machine's own package sources ("deb" turned into "deb-src"): its
# own source lists, index and cache folders, so the system's apt files are
# read but never changed. Made, and its index read, once, at the first
# download; removed when the script ends.
APT_OPTIONS=()
apt_private_sources() {
    [ "${#APT_OPTIONS[@]}" -eq 0 ] || return 0
    local apt_dir list
    apt_dir="$(mktemp -d)"
    trap "rm -rf '$apt_dir'" EXIT
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    : >"$apt_dir/sources.list"
    for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        if [ -f "$list" ]; then sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list"; fi
    done >"$apt_dir/sources.list.d/machine.list"
    for list in /etc/apt/sources.list.d/*.sources; do
        if [ -f "$list" ]; then sed 's/^Types:.*/Types: deb-src/' "$list" >"$apt_dir/sources.list.d/${list##*/}"; fi
    done
    APT_OPTIONS=(-q -o Dir::Etc::SourceList="$apt_dir/sources.list"
        -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" -o Dir::State::Lists="$apt_dir/lists"
        -o Dir::Cache="$apt_dir/cache")
    # As root apt downloads as its own user, who cannot write into a private folder.
    [ "$(id -u)" -ne 0 ] || APT_OPTIONS+=(-o APT::Sandbox::User=root)
    apt-get "${APT_OPTIONS[@]}" update >/dev/null
}

# Downloads one file of a source package with apt's own tools, through the
# private configuration above. Each PACKAGE=VERSION is asked in turn for FILE
# (a security update's pool may lack an unchanged upstream tarball that the
# release's pool has); the file must have the pinned SHA256.
#   apt_source_file FOLDER FILE SHA256 PACKAGE=VERSION...
apt_source_file() {
    local into="$1" file="$2" sha256="$3" wanted uri
    shift 3
    if echo "$sha256  $into/$file" | sha256sum -c --status 2>/dev/null; then return 0; fi
    apt_private_sources
    for wanted in "$@"; do
        # A version this machine's sources do not hold is passed over.
        uri="$(apt-get "${APT_OPTIONS[@]}" source --print-uris "$wanted" 2>/dev/null |
            awk -v f="$file" '$2 == f { gsub("\047", "", $1); print $1 }')" || true
        [ -n "$uri" ] || continue
        if /usr/lib/apt/apt-helper "${APT_OPTIONS[@]}" download-file "$uri" "$into/$file" \
            "SHA256:$sha256" >/dev/null 2>&1; then
            return 0
        fi
    done
    echo "source of $*: $file not downloaded with checksum $sha256" >&2
    return 1
}
