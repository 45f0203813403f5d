# Shared by the fake commands: the state folder and the call log.
#
# Every call is one line of "$VORABAY_FAKE_STATE/calls": the command's name and
# then each argument after a tab; a backslash, tab, line feed or carriage
# return inside an argument is written as \\, \t, \n or \r.

if [ -z "${VORABAY_FAKE_STATE:-}" ]; then
  echo "${0##*/}: VORABAY_FAKE_STATE is not set" >&2
  exit 70
fi
fake_state=$VORABAY_FAKE_STATE
[ -d "$fake_state" ] || mkdir -p "$fake_state" || exit 70

fake_tab=$(printf '\t')
fake_cr=$(printf '\r')
fake_nl='
'

fake_escape() {
  case $1 in
    *\\* | *"$fake_tab"* | *"$fake_nl"* | *"$fake_cr"*)
      # The "." keeps a final line feed, which the command substitution
      # would otherwise drop.
      fake_escaped=$(printf '%s.' "$1" |
        sed -e 's/\\/\\\\/g' -e 's/\t/\\t/g' -e 's/\r/\\r/g' |
        awk 'BEGIN { ORS = "" } NR > 1 { print "\\n" } { print }')
      printf '%s' "${fake_escaped%.}"
      ;;
    *) printf '%s' "$1" ;;
  esac
}

# fake_record NAME ARG...: appends one call line in a single write.
fake_record() {
  fake_line=$1
  shift
  for fake_arg in "$@"; do
    fake_line="$fake_line$fake_tab$(fake_escape "$fake_arg")"
  done
  printf '%s\n' "$fake_line" >>"$fake_state/calls"
}
