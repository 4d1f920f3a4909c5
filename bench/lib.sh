# Helpers for bench/*.bench scripts (sourced: . "$VELL_BENCH_LIB").
# bench/run sets VELL_NOSQL, VELL_SQL (the Release programs), VELL_BENCH_TMP
# (a scratch directory of the script's own) and QUICK (1 for a smoke run).

# Runs of each command: fewer in a smoke run.
bench_runs() { if [ "${QUICK:-0}" = 1 ]; then echo 5; else echo "${1:-200}"; fi; }

# Makes a site tree in DIR for PROGRAM: cgi-bin/vell.cgi (a link to the
# program) with its map file, web/ and global/ with empty site hooks.
bench_site() {
  local dir=$1 program=$2
  mkdir -p "$dir/cgi-bin" "$dir/web" "$dir/global/data/logs"
  printf 'webroot %s/web\nglobal %s/global\n' "$dir" "$dir" >"$dir/cgi-bin/vell.cgi.map"
  printf '{define! init-config}{define! init-finish}{define! init-restart}{define! make_body_top}{define! make_body_end}\n' \
    >"$dir/global/master30.lib"
  ln -sf "$program" "$dir/cgi-bin/vell.cgi"
}

# Exports the CGI environment of a GET request for PATH_INFO.
bench_cgi_env() {
  export GATEWAY_INTERFACE=CGI/1.1 SERVER_NAME=bench.local SERVER_PORT=80 REQUEST_METHOD=GET
  export SCRIPT_NAME=/cgi-bin/vell.cgi PATH_INFO=$1 QUERY_STRING=
}

# Times commands side by side (no shell in between) and appends one line per
# command to the file TABLE:
#   LABEL<TAB>median seconds<TAB>fastest run in seconds
# The runs are taken in rounds (5, or 1 in a smoke run), each a hyperfine
# run of all the commands, so that a change of load on the machine hits all
# of them alike. Ratios are taken from the fastest runs, which load from
# other programs disturbs least; the median (of the rounds' medians) shows
# how steady the runs were.
# Usage: bench_hyperfine TABLE RUNS LABEL1 CMD1 [LABEL2 CMD2 ...]
bench_hyperfine() {
  local table=$1 runs=$2
  shift 2
  local labels=() cmds=() csv rounds=5 round
  [ "${QUICK:-0}" = 1 ] && rounds=1
  while [ $# -gt 0 ]; do
    labels+=("$1")
    cmds+=("$2")
    shift 2
  done
  csv=$(mktemp "$VELL_BENCH_TMP/hf-XXXXXX")
  for round in $(seq "$rounds"); do
    if ! hyperfine -N --style none --warmup 3 --runs $(( (runs + rounds - 1) / rounds )) \
        --export-csv "$csv.$round" "${cmds[@]}" >/dev/null 2>"$csv.err"; then
      cat "$csv.err" >&2
      return 1
    fi
    # command,mean,stddev,median,user,system,min,max: one line per command
    tail -n +2 "$csv.$round" | awk -F, '{ print NR "\t" $4 "\t" $7 }' >>"$csv"
  done
  local i median fastest
  for i in "${!labels[@]}"; do
    median=$(awk -F'\t' -v n=$((i + 1)) '$1 == n { print $2 }' "$csv" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    fastest=$(awk -F'\t' -v n=$((i + 1)) '$1 == n { print $3 }' "$csv" | sort -g | head -1)
    printf '%s\t%s\t%s\n' "${labels[$i]}" "$median" "$fastest" >>"$table"
  done
  rm -f "$csv" "$csv".*
}

# The fastest run of LABEL in TABLE, in seconds (the value ratios use).
bench_time() { awk -F'\t' -v l="$2" '$1 == l { print $3; exit }' "$1"; }
# The same, by the name that scripts written before used.
bench_mean() { bench_time "$@"; }

# Prints a markdown table of TABLE's rows: label, median and fastest run in
# ms, and the ratio of the fastest runs to that of the row REF.
# Usage: bench_print TABLE REF
bench_print() {
  local table=$1 ref=$2
  local base
  base=$(bench_time "$table" "$ref")
  printf '| case | median ms | fastest ms | ratio to %s |\n|---|---:|---:|---:|\n' "$ref"
  awk -F'\t' -v b="$base" '{ printf "| %s | %.3f | %.3f | %.2f |\n", $1, $2 * 1000, $3 * 1000, $3 / b }' "$table"
}
