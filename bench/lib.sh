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

# Times commands side by side in one hyperfine run (no shell in between)
# and appends one line per command to the file TABLE:
#   LABEL<TAB>mean seconds
# Usage: bench_hyperfine TABLE RUNS LABEL1 CMD1 [LABEL2 CMD2 ...]
bench_hyperfine() {
  local table=$1 runs=$2
  shift 2
  local labels=() cmds=() csv
  while [ $# -gt 0 ]; do
    labels+=("$1")
    cmds+=("$2")
    shift 2
  done
  csv=$(mktemp "$VELL_BENCH_TMP/hf-XXXXXX")
  if ! hyperfine -N --style none --warmup 3 --runs "$runs" --export-csv "$csv" "${cmds[@]}" >/dev/null 2>"$csv.err"; then
    cat "$csv.err" >&2
    return 1
  fi
  rm -f "$csv.err"
  local i=0
  while IFS=, read -r _ mean _; do
    printf '%s\t%s\n' "${labels[$i]}" "$mean" >>"$table"
    i=$((i + 1))
  done < <(tail -n +2 "$csv")
  rm -f "$csv"
}

# The mean of LABEL in TABLE, in seconds.
bench_mean() { awk -F'\t' -v l="$2" '$1 == l { print $2; exit }' "$1"; }

# Prints a markdown table of TABLE's rows: label, time in ms and the ratio
# to the row REF (and, with a fourth column name, a second ratio against
# REF2). Usage: bench_print TABLE REF [REF_NAME]
bench_print() {
  local table=$1 ref=$2 refname=${3:-$2}
  local base
  base=$(bench_mean "$table" "$ref")
  printf '| case | ms | ratio to %s |\n|---|---:|---:|\n' "$refname"
  awk -F'\t' -v b="$base" '{ printf "| %s | %.3f | %.2f |\n", $1, $2 * 1000, $2 / b }' "$table"
}
