// The collector script, carried in the program and written into the stall folder of each capture.

#include "qor/diag/collector.h"

namespace qor::diag {

// Kept plain ASCII with line feeds: it is written out byte for byte and run by /bin/sh.
std::string_view collector_script() {
  // The script lists the processes twice, three seconds apart, and works from those two lists: 150
  // more CPU ticks at 100 ticks a second give 150 / 100 / 3 * 100 = 50 percent of a core. A
  // process name may hold spaces or brackets, so proc_list searches for the last closing bracket
  // before it splits the fields. Linux cuts these names at 15 characters, which is why the
  // patterns stop at WebProces and NetworkPr. The columns are tab-separated up to table, so the
  // literal tabs in the stat format must stay tabs. A closing bracket followed by SH and a quote
  // would end the literal.
  static constexpr std::string_view kScript = R"SH(
#!/bin/sh
# qor-stall-capture.sh: a picture of this machine while a Scrivlet window is stuck, appended to
# a report. Scrivlet runs it by itself when a window stops answering; to run it by hand while a
# window is stalled:
#   sh collect.sh [--out-dir DIR] [--report FILE] [--dump]
# It reads /proc and Scrivlet's own folders only; it changes nothing and kills nothing.
# --dump also writes a core file of each window with gcore, when gcore is installed.

app_id=com.scrivlet.desktop
dump=0
out_dir=
report=
while [ $# -gt 0 ]; do
  case "$1" in
    --dump) dump=1 ;;
    --out-dir) shift; out_dir=${1-} ;;
    --report) shift; report=${1-} ;;
  esac
  [ $# -gt 0 ] && shift
done

stamp=$(date +%Y%m%d-%H%M%S)
if [ -z "$out_dir" ]; then
  desk=$HOME/Desktop
  [ -d "$desk" ] || desk=$HOME
  out_dir=$desk/qor-stall-$stamp
fi
mkdir -p "$out_dir" 2>/dev/null
[ -n "$report" ] || report=$out_dir/report.txt

config_dir=${XDG_CONFIG_HOME:-$HOME/.config}/$app_id
data_dir=${XDG_DATA_HOME:-$HOME/.local/share}/$app_id
tick=$(getconf CLK_TCK 2>/dev/null || echo 100)
boot=$(awk '/^btime/ { print $2 }' /proc/stat)
work=$(mktemp -d 2>/dev/null || echo "$out_dir/.collect.$$")
mkdir -p "$work"

out() { printf '%s\n' "$*" >>"$report"; }
section() { out ""; out "$1"; }
# Tab-separated rows on standard input, the header first, as aligned columns cut at 300.
table() {
  awk -F '\t' '
    { rows[NR] = $0; for (i = 1; i <= NF; i++) if (length($i) > w[i]) w[i] = length($i)
      if (NF > cols) cols = NF }
    END { for (r = 1; r <= NR; r++) { n = split(rows[r], f, "\t"); line = ""
            for (i = 1; i <= n; i++) line = line sprintf(i < n ? "%-" w[i] "s  " : "%s", f[i])
            print substr(line, 1, 300) } }' >>"$report"
}

# One line per process, read in one pass so that the whole list is one moment:
# pid ppid state cpu_ticks start_ticks rss_kb threads name
page_kb=$(($(getconf PAGESIZE 2>/dev/null || echo 4096) / 1024))
proc_list() {
  cat /proc/[0-9]*/stat 2>/dev/null | awk -v kb="$page_kb" '
    { o = index($0, "("); c = 0
      for (i = length($0); i > o; i--) if (substr($0, i, 1) == ")") { c = i; break }
      if (!o || !c) next
      name = substr($0, o + 1, c - o - 1)
      gsub(/\t/, " ", name)
      split(substr($0, c + 2), f, " ")
      printf "%s\t%s\t%s\t%d\t%s\t%d\t%s\t%s\n", $1, f[2], f[1], f[12] + f[13], f[20],
        f[22] * kb, f[18], name }'
}

out "Scrivlet stall capture $stamp"
version=$(readlink "$data_dir/current" 2>/dev/null)
out "version: ${version##*/}"

proc_list >"$work/procs"
awk -F '\t' '$8 == "qor_shell" { print $1 }' "$work/procs" >"$work/windows"

section "== windows (qor_shell) =="
{
  printf 'Id\tState\tCPU_s\tRSS_MB\tThreads\tFDs\tStartTime\n'
  while read -r pid; do
    fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
    line=$(awk -F '\t' -v p="$pid" '$1 == p' "$work/procs")
    start=$(printf '%s\n' "$line" | awk -F '\t' -v b="$boot" -v t="$tick" '{ print int(b + $5 / t) }')
    when=$(date -d "@$start" '+%Y-%m-%d %H:%M:%S' 2>/dev/null || echo "$start")
    printf '%s\n' "$line" | awk -F '\t' -v t="$tick" -v f="$fds" -v w="$when" \
      '{ printf "%s\t%s\t%d\t%d\t%s\t%s\t%s\n", $1, $3, $4 / t, $6 / 1024, $7, f, w }'
  done <"$work/windows"
} | table

section "== busiest processes over 3 s (percent of one core) =="
sleep 3
proc_list >"$work/procs2"
{
  printf 'Id\tName\tPct\tRSS_MB\n'
  awk -F '\t' -v t="$tick" 'NR == FNR { before[$1] = $4; next }
    ($1 in before) { printf "%s\t%s\t%d\t%d\n", $1, $8, (($4 - before[$1]) / t / 3 * 100) + 0.5, $6 / 1024 }' \
    "$work/procs" "$work/procs2" | sort -t "$(printf '\t')" -k3,3nr | head -n 12
} | table

section "== web engine processes by owning app =="
# WebKit's web and network processes, each with the app that started it: the first ancestor that
# is not a WebKit process.
awk -F '\t' '
  { parent[$1] = $2; name[$1] = $8; rss[$1] = $6 }
  END {
    for (p in name) {
      if (name[p] !~ /^WebKit(WebProces|NetworkPr)/) continue
      a = parent[p]
      while (a in name && name[a] ~ /^WebKit/) a = parent[a]
      type = name[p] ~ /^WebKitWeb/ ? "web" : "network"
      app = (a in name) ? name[a] : "?"
      printf "%s\t%s\t%s\t%s\t%d\n", app, a, p, type, rss[p] / 1024
    }
  }' "$work/procs2" | sort -t "$(printf '\t')" -k1,1 -k2,2n -k4,4 >"$work/web"
{ printf 'App\tOwner\tId\tType\tRSS_MB\n'; cat "$work/web"; } | table
out "-- totals per app (processes, MB) --"
{
  printf 'App\tProcs\tWebProcs\tMB\n'
  awk -F '\t' '{ n[$1]++; if ($4 == "web") w[$1]++; mb[$1] += $5 }
    END { for (a in n) printf "%s\t%d\t%d\t%d\n", a, n[a], w[a], mb[a] }' "$work/web" | sort
} | table

section "== children of the windows =="
{
  printf 'ProcessId\tParentProcessId\tName\tCmd\n'
  awk -F '\t' 'NR == FNR { win[$1] = 1; next }
    ($2 in win) && $8 !~ /^WebKit/ { print $1 "\t" $2 "\t" $8 }' "$work/windows" "$work/procs2" |
    while IFS="$(printf '\t')" read -r pid ppid name; do
      cmd=$(tr '\000' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c 1-120)
      printf '%s\t%s\t%s\t%s\n' "$pid" "$ppid" "$name" "$cmd"
    done
} | table

section "== memory =="
awk '/^MemTotal:/ { t = $2 } /^MemAvailable:/ { a = $2 } /^CommitLimit:/ { l = $2 }
  /^Committed_AS:/ { c = $2 }
  END { f = l - c; if (f < 0) f = 0
        printf "RAM free %d MB of %d MB; commit free %d MB of %d MB\n", a / 1024, t / 1024, f / 1024, l / 1024 }' \
  /proc/meminfo >>"$report"

section "== app state files =="
{
  printf 'Name\tLength\tLastWriteTime\n'
  for f in "$config_dir"/*; do
    [ -f "$f" ] && [ ! -L "$f" ] || continue
    case "${f##*/}" in *desk*|*session*|*settings*) ;; *) continue ;; esac
    stat -c '%n	%s	%y' "$f" 2>/dev/null | sed 's|^.*/||'
  done
} | table
out "-- desk-host.json (port only) --"
# Only the port: the file also holds the link secret, which never goes into a report.
port=$(sed -n 's/.*"port"[[:space:]]*:[[:space:]]*\([0-9][0-9]*\).*/\1/p' "$config_dir/desk-host.json" 2>/dev/null)
out "${port:-unreadable}"
out "-- newest incident files --"
{
  printf 'Name\tLastWriteTime\n'
  ls -t "$config_dir/incidents" 2>/dev/null | head -n 5 | while read -r name; do
    printf '%s\t%s\n' "$name" "$(stat -c '%y' "$config_dir/incidents/$name" 2>/dev/null)"
  done
} | table

if [ "$dump" = 1 ]; then
  if command -v gcore >/dev/null 2>&1; then
    while read -r pid; do
      out "dumping $pid -> $out_dir/qor_shell.$pid"
      gcore -o "$out_dir/qor_shell" "$pid" >/dev/null 2>&1
    done <"$work/windows"
  else
    out "no core files: gcore is not installed"
  fi
fi

rm -rf "$work"
out ""
out "Done. Send report.txt (and any core files) - nothing was killed or changed."
echo "Captured: $report"
)SH";
  // The literal opens with a line feed so that the script can start on its own source line;
  // skipping that one byte makes #! the first two bytes of the file, which the kernel needs if the
  // file is executed directly. The view points into static storage and stays valid while the
  // program runs. Since run_collector passes --out-dir and --report but not --dump, the core-file
  // branch runs only when someone starts the script by hand with that option.
  return kScript.substr(1);
}

}  // namespace qor::diag
