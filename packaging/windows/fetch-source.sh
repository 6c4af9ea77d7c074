# Sourced by the Windows build scripts. fetch_debian_source PACKAGE DIR downloads the Debian source
# package PACKAGE (.dsc, orig and debian tarballs, signatures checked against the .dsc by apt) into
# DIR through a private apt state: a deb-src twin of the machine's first Debian entry. The machine's
# own apt sources and lists stay as they are.
fetch_debian_source() {
  local package=$1 dir=$2 state
  state=$(mktemp -d)
  mkdir -p "$state/lists/partial" "$state/parts" "$dir"
  awk 'BEGIN{RS=""; ORS="\n\n"} NR==1{sub(/Types: deb/, "Types: deb-src"); print}' \
    /etc/apt/sources.list.d/debian.sources > "$state/parts/src.sources"
  local apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$state/parts"
                  -o "Dir::State::Lists=$state/lists")
  apt-get "${apt_opts[@]}" update -q >/dev/null
  (cd "$dir" && apt-get "${apt_opts[@]}" source --download-only "$package" >/dev/null)
  rm -rf "$state"
}
